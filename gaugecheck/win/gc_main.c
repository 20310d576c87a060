/*
 * gc_main.c - gaugecheck.exe's commands:
 *
 *   gaugecheck.exe run MODULE.gau SCRIPT|- [--fpu "..."] [--away] [--relative]
 *   gaugecheck.exe --dump-image MODULE.gau OUT.bin [--away]
 *   gaugecheck.exe [FOLDER]                      (the self-test)
 *
 * No C runtime: the entry point is gc_entry, output goes through WriteFile,
 * the command line is split as Windows programs split it.
 */
#include <windows.h>

#include "gc_host.h"
#include "gc_num.h"
#include "gc_script.h"
#include "gc_selftest.h"
#include "gc_text.h"

/* ---- output ------------------------------------------------------------------- */

static char out_buf[65536];
static size_t out_len;

static void write_all(HANDLE h, const char *p, size_t n) {
    while (n) {
        DWORD done = 0;
        if (!WriteFile(h, p, (DWORD)n, &done, 0) || done == 0) return;
        p += done;
        n -= done;
    }
}

void gc_out_flush(void) {
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), out_buf, out_len);
    out_len = 0;
}

void gc_out(const char *p, unsigned int n) {
    if (out_len + n > sizeof out_buf) gc_out_flush();
    if (n > sizeof out_buf) {
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), p, n);
        return;
    }
    {
        size_t i;
        for (i = 0; i < n; ++i) out_buf[out_len++] = p[i];
    }
}

void gc_out_text(const char *t) { gc_out(t, gc_strlen(t)); }

/* A sentence on standard error, after the trace so far. */
void gc_err_line(const char *t) {
    gc_out_flush();
    write_all(GetStdHandle(STD_ERROR_HANDLE), t, gc_strlen(t));
    write_all(GetStdHandle(STD_ERROR_HANDLE), "\n", 1);
}

/* The same for a sentence in two parts: what it is about, then the rest. */
static void err_line_about(const char *about, const char *rest) {
    gc_out_flush();
    write_all(GetStdHandle(STD_ERROR_HANDLE), about, gc_strlen(about));
    gc_err_line(rest);
}

static void trace_to_stdout(void *ctx, const char *line, size_t len) {
    (void)ctx;
    gc_out(line, len);
}

/* ---- the command line ---------------------------------------------------------- */

#define MAX_ARGS 64
static char *argv_[MAX_ARGS];
static int argc_;
static char arg_text[32768];

/* Windows' own rule: whitespace separates, "..." groups, 2n backslashes
 * before a quote are n and the quote counts, 2n+1 are n and a quote. */
static void split_command_line(const char *s) {
    size_t o = 0;
    while (*s && argc_ < MAX_ARGS) {
        int quoted = 0;
        while (*s == ' ' || *s == '\t') s++;
        if (!*s) break;
        argv_[argc_++] = arg_text + o;
        while (*s && (quoted || (*s != ' ' && *s != '\t'))) {
            if (*s == '\\') {
                size_t n = 0;
                while (*s == '\\') n++, s++;
                if (*s == '"') {
                    size_t k;
                    for (k = 0; k < n / 2 && o + 1 < sizeof arg_text; ++k) arg_text[o++] = '\\';
                    if (n % 2) {
                        if (o + 1 < sizeof arg_text) arg_text[o++] = '"';
                        s++;
                    }
                } else {
                    size_t k;
                    for (k = 0; k < n && o + 1 < sizeof arg_text; ++k) arg_text[o++] = '\\';
                }
                continue;
            }
            if (*s == '"') {
                quoted = !quoted;
                s++;
                continue;
            }
            if (o + 1 < sizeof arg_text) arg_text[o++] = *s;
            s++;
        }
        if (o + 1 < sizeof arg_text) arg_text[o++] = 0;
    }
}

static const char usage_text[] =
    "usage:\n"
    "  gaugecheck run MODULE.gau [SCRIPT|-] [--fpu \"PRECISION [ROUNDING] [masked|unmasked]\"] [--away] [--relative]\n"
    "  gaugecheck --dump-image MODULE.gau OUT.bin [--away]\n"
    "  gaugecheck [FOLDER]     the self-test of the Wexa gauges beside it (or in FOLDER)\n"
    "  gaugecheck --help\n";

static int usage(const char *problem) {
    gc_out_flush();
    if (problem) {
        static char t[4200];
        gc_str s;
        gc_str_begin(&s, t, sizeof t);
        gc_str_add(&s, "gaugecheck: ");
        s.len += gc_one_line(problem, gc_strlen(problem), t + s.len, sizeof t - s.len);
        gc_err_line(t);
    }
    write_all(GetStdHandle(STD_ERROR_HANDLE), usage_text, sizeof usage_text - 1);
    return 2;
}

/* ---- run ---------------------------------------------------------------------- */

typedef struct file_reader {
    HANDLE h;
} file_reader;

static int read_handle(void *ctx, char *buf, size_t cap, size_t *got) {
    file_reader *r = (file_reader *)ctx;
    DWORD n = 0;
    if (!ReadFile(r->h, buf, (DWORD)cap, &n, 0)) {
        DWORD e = GetLastError();
        *got = 0;
        /* a pipe whose writer closed has simply ended */
        return e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF ? 0 : -1;
    }
    *got = n;
    return 0;
}

static int command_run(int argc, char **argv) {
    static gc_script script;
    static gc_run_options o;
    const char *positional[3];
    int n = 0, i, code;
    file_reader reader;
    static char label[4200];
    o.fpu_control = 0x027f;
    o.sink = trace_to_stdout;
    for (i = 0; i < argc; ++i) {
        const char *a = argv[i];
        if (gc_streq(a, "--fpu")) {
            static char words_text[4200];
            const char *words[8];
            int count = 0;
            size_t k = 0, len;
            static char err[4300];
            if (i + 1 >= argc) return usage("--fpu needs a value");
            len = gc_strlen(argv[++i]);
            if (len >= sizeof words_text) return usage("--fpu: the value is too long");
            for (k = 0; k <= len; ++k) words_text[k] = argv[i][k];
            for (k = 0; k < len && count < 8;) {
                while (k < len && (words_text[k] == ' ' || words_text[k] == '\t')) words_text[k++] = 0;
                if (k == len) break;
                words[count++] = words_text + k;
                while (k < len && words_text[k] != ' ' && words_text[k] != '\t') k++;
            }
            if (gc_fpu_setting(words, count, &o.fpu_control, err, sizeof err)) return usage(err);
        } else if (gc_streq(a, "--away")) {
            o.away = 1;
        } else if (gc_streq(a, "--relative")) {
            o.relative = 1;
        } else if (a[0] == '-' && a[1] == '-') {
            static char t[4200];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, "unknown option ");
            gc_str_add(&s, a);
            return usage(t);
        } else {
            if (n == 2) {
                static char t[4200];
                gc_str s;
                gc_str_begin(&s, t, sizeof t);
                gc_str_add(&s, "unexpected argument ");
                gc_str_add(&s, a);
                return usage(t);
            }
            positional[n++] = a;
        }
    }
    if (n == 0) return usage("run needs a module");
    if (n == 1) positional[n++] = "-"; /* as the bench: no script reads standard input */
    gc_one_line(positional[1], gc_strlen(positional[1]), label, sizeof label);
    if (gc_streq(positional[1], "-")) {
        reader.h = GetStdHandle(STD_INPUT_HANDLE);
    } else {
        DWORD attributes = GetFileAttributesA(positional[1]);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            err_line_about(label, ": it is a folder, not a script");
            return 1;
        }
        reader.h = CreateFileA(positional[1], GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
        if (reader.h == INVALID_HANDLE_VALUE) {
            err_line_about(label, ": cannot open the script");
            return 1;
        }
    }
    if (gc_sound_standin_load()) {
        gc_err_line(gc_failure);
        return 1;
    }
    gc_script_open(&script, read_handle, &reader);
    code = gc_run(positional[0], label, &script, &o);
    gc_out_flush();
    if (code) gc_err_line(gc_failure);
    gc_sound_standin_unload();
    return code ? 1 : 0;
}

/* ---- --dump-image --------------------------------------------------------------- */

static int command_dump(int argc, char **argv) {
    const char *positional[2];
    int n = 0, i, away = 0;
    uint32_t base, size, at;
    HANDLE f;
    static uint8_t zeros[4096];
    char t[64];
    gc_str s;
    for (i = 0; i < argc; ++i) {
        if (gc_streq(argv[i], "--away")) away = 1;
        else if (argv[i][0] == '-' && argv[i][1] == '-') return usage("unknown option for --dump-image");
        else if (n == 2) return usage("--dump-image takes a module and an output file");
        else positional[n++] = argv[i];
    }
    if (n != 2) return usage("--dump-image takes a module and an output file");
    if (gc_sound_standin_load()) {
        gc_err_line(gc_failure);
        return 1;
    }
    if (gc_map_image(positional[0], away, &base, &size)) {
        gc_err_line(gc_failure);
        return 1;
    }
    f = CreateFileA(positional[1], GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (f == INVALID_HANDLE_VALUE) {
        gc_err_line("gaugecheck: cannot write the image file");
        return 1;
    }
    /* page by page: what cannot be read (a gap between sections) as zeros */
    for (at = 0; at < size; at += 4096) {
        uint32_t chunk = size - at < 4096 ? size - at : 4096;
        DWORD done = 0;
        const void *p = gc_readable(base + at, chunk) ? (const void *)(base + at) : zeros;
        if (!WriteFile(f, p, chunk, &done, 0) || done != chunk) {
            CloseHandle(f);
            gc_err_line("gaugecheck: cannot write the image file");
            return 1;
        }
    }
    CloseHandle(f);
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, "base ");
    gc_str_hex32(&s, base);
    gc_str_add(&s, " size ");
    gc_str_hex(&s, size);
    gc_str_add(&s, "\n");
    gc_out_text(t);
    gc_out_flush();
    gc_sound_standin_unload();
    return 0;
}

/* ---- entry ---------------------------------------------------------------------- */

static int start(void) {
    char **argv;
    int argc;
    split_command_line(GetCommandLineA());
    argv = argv_ + 1;
    argc = argc_ > 0 ? argc_ - 1 : 0;
    if (argc >= 1 && (gc_streq(argv[0], "--help") || gc_streq(argv[0], "-h") || gc_streq(argv[0], "/?"))) {
        gc_out(usage_text, sizeof usage_text - 1);
        gc_out_flush();
        return 0;
    }
    if (argc >= 1 && gc_streq(argv[0], "run")) return command_run(argc - 1, argv + 1);
    if (argc >= 1 && gc_streq(argv[0], "--dump-image")) return command_dump(argc - 1, argv + 1);
    if (argc >= 1 && argv[0][0] == '-' && argv[0][1] == '-') return usage("unknown option");
    if (argc > 1) return usage("the self-test takes at most one folder");
    return gc_selftest(argc == 1 ? argv[0] : 0);
}

void __stdcall gc_entry(void) {
    int code;
    /* no message boxes for a module that cannot be loaded: the sentence
     * says it */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    code = start();
    gc_out_flush();
    gc_sound_standin_unload();
    ExitProcess((UINT)code);
}
