/*
 * ia32_probe.c - can this machine run 32-bit x86 programs on its own CPU?
 *
 *     ia32_probe [ELF32_PROGRAM]
 *
 * Prints one sentence and exits 0 when it can, 1 when it cannot (2: the
 * probe itself could not run).  Wine's 32-bit loader is such a program; the
 * tests that run gaugecheck.exe under Wine, and scripts/setup.sh before it
 * installs 32-bit Wine, ask this first.
 *
 * Running a 32-bit ELF is not proof: a binfmt_misc entry (qemu-user) makes
 * one appear to run, slowly and under emulation.  So the probe is a 64-bit
 * program that far-jumps into the kernel's 32-bit user code segment, makes
 * a 32-bit system call there (int 0x80, getpid) and comes back, in a child
 * process so that a fault only ends the child.  A kernel with its 32-bit
 * emulation off faults on the jump or on the call.  Where that works, the
 * program named (default Wine's loader) must not be caught by an enabled
 * binfmt_misc entry either, or it would run under that entry's emulator.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#define USER32_CS 0x23 /* Linux x86-64's 32-bit user code segment */
#define USER64_CS 0x33
#define BINFMT_DIR "/proc/sys/fs/binfmt_misc"

static void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

/*
 * The round trip, as machine code in one page below 2 GB (every address in
 * it must fit the 32-bit code's 32-bit registers), with a stack page after
 * it.  Returns what the 32-bit getpid gave, in EAX.
 */
static int round_trip_in_child(void)
{
    uint8_t *low = mmap(NULL, 0x3000, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (low == MAP_FAILED)
        return -1;
    uint32_t base = (uint32_t)(uintptr_t)low;
    uint32_t saved_rsp = base + 0x800, stack_top = base + 0x3000;
    uint32_t code32 = base + 0x100, back64 = base + 0x200;
    uint8_t *p = low;

    /* 64-bit: keep the callee-saved registers and RSP, switch to the low
       stack, and far-return into the 32-bit segment. */
    static const uint8_t save[] = {0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57};
    memcpy(p, save, sizeof save), p += sizeof save;
    memcpy(p, "\x48\x89\x24\x25", 4), put32(p + 4, saved_rsp), p += 8;  /* mov [saved_rsp], rsp */
    memcpy(p, "\x48\xc7\xc4", 3), put32(p + 3, stack_top), p += 7;      /* mov rsp, stack_top */
    memcpy(p, "\x6a\x23", 2), p += 2;                                    /* push USER32_CS */
    *p++ = 0x68, put32(p, code32), p += 4;                               /* push code32 */
    memcpy(p, "\x48\xcb", 2);                                            /* retfq */

    /* 32-bit: getpid through the 32-bit system call gate, then far-return
       to the 64-bit segment. */
    p = low + 0x100;
    *p++ = 0xb8, put32(p, 20), p += 4;                                   /* mov eax, 20 (getpid) */
    memcpy(p, "\xcd\x80", 2), p += 2;                                    /* int 0x80 */
    *p++ = 0x6a, *p++ = USER64_CS;                                       /* push USER64_CS */
    *p++ = 0x68, put32(p, back64), p += 4;                               /* push back64 */
    *p = 0xcb;                                                           /* retf */

    /* 64-bit again: the caller's stack and registers back. */
    p = low + 0x200;
    memcpy(p, "\x48\x8b\x24\x25", 4), put32(p + 4, saved_rsp), p += 8;  /* mov rsp, [saved_rsp] */
    static const uint8_t restore[] = {0x41, 0x5f, 0x41, 0x5e, 0x41, 0x5d, 0x41, 0x5c, 0x5d, 0x5b, 0xc3};
    memcpy(p, restore, sizeof restore);

    int (*trip)(void) = (int (*)(void))(void *)low;
    return trip();
}

/* 0: the round trip worked; otherwise *why says what happened. */
static int native_32bit(const char **why)
{
    static char text[160];
    fflush(NULL);
    pid_t child = fork();
    if (child < 0) {
        *why = "the probe could not start a child process";
        return 2;
    }
    if (child == 0) {
        int pid = round_trip_in_child();
        _exit(pid == (int)getpid() ? 0 : pid == -1 ? 3 : 4);
    }
    int status;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) {
            *why = "the probe lost its child process";
            return 2;
        }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (WIFSIGNALED(status))
        snprintf(text, sizeof text, "a 64-bit process's jump into the 32-bit code segment and a 32-bit "
                 "system call there ended in signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else if (WEXITSTATUS(status) == 3)
        snprintf(text, sizeof text, "no memory below 2 GB could be mapped for the 32-bit code");
    else
        snprintf(text, sizeof text, "the 32-bit system call getpid gave a wrong answer");
    *why = text;
    return 1;
}

/* Name of an enabled binfmt_misc entry that catches `program`'s first
   bytes, or NULL.  Only magic entries matter: extension entries never match
   a name without a dot, as Wine's loader's is. */
static const char *binfmt_catching(const char *program)
{
    static char name[256];
    /* Not installed yet: the header of any 32-bit x86 ELF program. */
    uint8_t head[128] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0, [16] = 2, [18] = 3, [20] = 1};
    size_t head_len = 52;
    FILE *f = fopen(program, "rb");
    if (f) {
        head_len = fread(head, 1, sizeof head, f);
        fclose(f);
    }

    char line[1024];
    FILE *status = fopen(BINFMT_DIR "/status", "r");
    if (!status)
        return NULL;
    int on = fgets(line, sizeof line, status) && strncmp(line, "enabled", 7) == 0;
    fclose(status);
    if (!on)
        return NULL;

    DIR *dir = opendir(BINFMT_DIR);
    if (!dir)
        return NULL;
    const char *found = NULL;
    for (struct dirent *e; !found && (e = readdir(dir));) {
        if (e->d_name[0] == '.' || !strcmp(e->d_name, "status") || !strcmp(e->d_name, "register"))
            continue;
        char path[512];
        snprintf(path, sizeof path, BINFMT_DIR "/%s", e->d_name);
        FILE *entry = fopen(path, "r");
        if (!entry)
            continue;
        int enabled = 0;
        long offset = 0;
        uint8_t magic[128], mask[128];
        size_t magic_len = 0, mask_len = 0;
        while (fgets(line, sizeof line, entry)) {
            if (!strncmp(line, "enabled", 7))
                enabled = 1;
            else if (!strncmp(line, "offset ", 7))
                offset = strtol(line + 7, NULL, 10);
            else if (!strncmp(line, "magic ", 6) || !strncmp(line, "mask ", 5)) {
                int is_magic = line[2] == 'g';
                uint8_t *into = is_magic ? magic : mask;
                size_t *len = is_magic ? &magic_len : &mask_len;
                for (const char *h = line + (is_magic ? 6 : 5); *len < sizeof magic && h[0] && h[1] &&
                     h[0] != '\n'; h += 2) {
                    unsigned byte;
                    if (sscanf(h, "%2x", &byte) != 1)
                        break;
                    into[(*len)++] = (uint8_t)byte;
                }
            }
        }
        fclose(entry);
        if (!enabled || !magic_len || offset < 0 || (size_t)offset + magic_len > head_len)
            continue;
        int match = 1;
        for (size_t i = 0; i < magic_len && match; i++) {
            uint8_t m = i < mask_len ? mask[i] : 0xff;
            match = (head[offset + i] & m) == (magic[i] & m);
        }
        if (match) {
            snprintf(name, sizeof name, "%s", e->d_name);
            found = name;
        }
    }
    closedir(dir);
    return found;
}

int main(int argc, char **argv)
{
    const char *program = argc > 1 ? argv[1] : "/usr/lib/wine/wine";
    const char *why = NULL;
    int native = native_32bit(&why);
    if (native == 2) {
        printf("32-bit programs: unknown, %s.\n", why);
        return 2;
    }
    if (native != 0) {
        printf("This machine cannot run 32-bit x86 programs natively: %s.\n", why);
        return 1;
    }
    const char *entry = binfmt_catching(program);
    if (entry) {
        printf("This machine runs 32-bit x86 code, but the binfmt_misc entry %s/%s would run %s under "
               "emulation instead.\n", BINFMT_DIR, entry, program);
        return 1;
    }
    printf("This machine runs 32-bit x86 programs natively.\n");
    return 0;
}
