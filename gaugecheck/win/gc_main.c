/*
 * gc_main.c - gaugecheck.exe's commands:
 *
 *   gaugecheck [FOLDER] [--only-present] [--sums] [--report FILE]   the self-test
 *                                      (gc_selftest.c; gc_simulator.c for
 *                                      a simulator's folders)
 *   gaugecheck --fssound PATH          does a FSSound.dll have the switch's entries
 *   gaugecheck --version | --help | /?
 * and for developers:
 *   gaugecheck run MODULE.gau [SCRIPT|-]... [--fpu "..."] [--away] [--relative]
 *   gaugecheck --dump-image MODULE.gau OUT.bin [--away]
 *
 * No C runtime: the entry point is gc_entry, output goes through
 * gc_output.c, the command line is split as Windows programs split it.
 */
#include <windows.h>

#include "gc_host.h"
#include "gc_num.h"
#include "gc_output.h"
#include "gc_owncheck.h"
#include "gc_pe.h"
#include "gc_script.h"
#include "gc_selftest.h"
#include "gc_simulator.h"
#include "gc_text.h"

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
    "gaugecheck " GC_VERSION ", the self-test of the Wexa gauges\n"
    "\n"
    "  gaugecheck                  test the Wexa gauges beside gaugecheck.exe, in\n"
    "                              the Gauges folder in its folder or beside it,\n"
    "                              or in the Gauges folder of a folder above it\n"
    "                              (the first that has any); in a simulator's\n"
    "                              Gauges folder, also the FSSound.dll it will use\n"
    "  gaugecheck FOLDER           test the Wexa gauges in FOLDER\n"
    "      --only-present          test only the gauges that are there\n"
    "      --sums                  also print each gauge's SHA-256 sum and whether\n"
    "                              it is this pack's\n"
    "      --report FILE           also write all that is shown to FILE, to send\n"
    "                              with a question to where you got the pack\n"
    "  gaugecheck --fssound PATH   say whether that FSSound.dll has the entries the\n"
    "                              boost pump switch uses (7, 9 and 14)\n"
    "  gaugecheck --version        the version\n"
    "  gaugecheck /?               this help\n"
    "\n"
    "For gauge developers (the bench's script language and trace):\n"
    "\n"
    "  gaugecheck run MODULE.gau [SCRIPT|-]... [--away] [--relative]\n"
    "             [--fpu \"PRECISION [ROUNDING] [masked|unmasked]\"]\n"
    "  gaugecheck --dump-image MODULE.gau OUT.bin [--away]\n"
    "  gaugecheck --own-checks     each of gaugecheck's own checks and its sentence\n"
    "  gaugecheck --time MODULE.gau [CALLS]   the frame routines' cost on this PC\n"
    "  --pause                     wait for Enter before closing (as when started\n"
    "                              from Explorer)\n";

static int usage(const char *problem) {
    if (problem) {
        static char t[4200];
        gc_str s;
        gc_str_begin(&s, t, sizeof t);
        gc_str_add(&s, "gaugecheck: ");
        s.len += gc_one_line(problem, gc_strlen(problem), t + s.len, sizeof t - s.len);
        gc_err_line(t);
    }
    gc_err_line("(gaugecheck /? shows how to use it)");
    return 2;
}

static int problem_with(const char *what, const char *word) {
    static char t[4200];
    gc_str s;
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, what);
    gc_str_add(&s, word);
    return usage(t);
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

static void trace_to_stdout(void *ctx, const char *line, size_t len) {
    (void)ctx;
    gc_out(line, len);
}

static int fpu_option(const char *value, uint16_t *control) {
    static char words_text[4200], err[4300];
    const char *words[8];
    int count = 0;
    size_t k = 0, len = gc_strlen(value);
    if (len >= sizeof words_text) return usage("--fpu: the value is too long");
    for (k = 0; k <= len; ++k) words_text[k] = value[k];
    for (k = 0; k < len && count < 8;) {
        while (k < len && (words_text[k] == ' ' || words_text[k] == '\t')) words_text[k++] = 0;
        if (k == len) break;
        words[count++] = words_text + k;
        while (k < len && words_text[k] != ' ' && words_text[k] != '\t') k++;
    }
    if (gc_fpu_setting(words, count, control, err, sizeof err)) return usage(err);
    return 0;
}

/* One script of a run: 0, or 1 when it failed (its sentence said).  One
 * of several has its trace after a {"script":"SCRIPT"} line. */
static int run_script(const char *module, const char *path, int one_of_several, const gc_run_options *o) {
    static gc_script script;
    static char label[4200], line[8600];
    file_reader reader;
    int code;
    gc_one_line(path, gc_strlen(path), label, sizeof label);
    if (one_of_several) {
        gc_json j;
        gc_json_begin(&j, line, sizeof line);
        gc_json_text(&j, "script", label);
        gc_out(line, gc_json_end(&j));
    }
    if (gc_streq(path, "-")) {
        reader.h = GetStdHandle(STD_INPUT_HANDLE);
    } else {
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            gc_out_flush();
            gc_err_about(label, ": it is a folder, not a script");
            return 1;
        }
        reader.h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
        if (reader.h == INVALID_HANDLE_VALUE) {
            gc_out_flush();
            gc_err_about(label, ": cannot open the script");
            return 1;
        }
    }
    gc_script_open(&script, read_handle, &reader);
    code = gc_run(module, label, &script, o);
    if (!gc_streq(path, "-")) CloseHandle(reader.h);
    gc_out_flush();
    if (code) gc_err_line(gc_failure);
    return code ? 1 : 0;
}

/* Several scripts are run one after another in this one process, each as a
 * run of its own (the module loaded afresh, the control word from --fpu),
 * as the self-test runs its cases: a Windows process costs most of a
 * second in an emulated PC, where the tests run a script under each of the
 * 24 control words.  Each one's trace follows a {"script":"SCRIPT"} line;
 * a failing one's sentence goes to standard error and the next still runs. */
#define GC_MAX_SCRIPTS 256

static int command_run(int argc, char **argv) {
    static gc_run_options o;
    static const char *scripts[GC_MAX_SCRIPTS];
    const char *module = 0;
    int n = 0, i, code, failed = 0, from_stdin = 0;
    o.fpu_control = 0x027f;
    o.sink = trace_to_stdout;
    for (i = 0; i < argc; ++i) {
        const char *a = argv[i];
        if (gc_streq(a, "--fpu")) {
            if (i + 1 >= argc) return usage("--fpu needs a value");
            if ((code = fpu_option(argv[++i], &o.fpu_control)) != 0) return code;
        } else if (gc_streq(a, "--away")) {
            o.away = 1;
        } else if (gc_streq(a, "--relative")) {
            o.relative = 1;
        } else if (a[0] == '-' && a[1] == '-') {
            return problem_with("unknown option ", a);
        } else if (!module) {
            module = a;
        } else {
            if (n == GC_MAX_SCRIPTS) return problem_with("too many scripts (256 at most), from ", a);
            if (gc_streq(a, "-") && from_stdin++) return usage("standard input (-) can be read by one script only");
            scripts[n++] = a;
        }
    }
    if (!module) return usage("run needs a module");
    if (n == 0) scripts[n++] = "-"; /* as the bench: no script reads standard input */
    for (i = 0; i < n; ++i) failed |= run_script(module, scripts[i], n > 1, &o);
    return failed;
}

/* ---- --dump-image --------------------------------------------------------------- */

typedef struct dump {
    const char *out;
    HANDLE f;
} dump;

static int cannot_write(const char *path) {
    static char t[MAX_PATH + 100];
    gc_str s;
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, "gaugecheck: cannot write the image file ");
    gc_str_add(&s, path);
    gc_fail_text(t, 0, 0);
    return 1;
}

/* Writes SizeOfImage bytes from the base as mapped, page by page (what
 * cannot be read, a gap between sections, as zeros). */
static int write_image(void *ctx, uint32_t base, uint32_t size) {
    static uint8_t zeros[4096];
    dump *d = (dump *)ctx;
    uint32_t at;
    char t[64];
    gc_str s;
    HANDLE f = CreateFileA(d->out, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (f == INVALID_HANDLE_VALUE) return cannot_write(d->out);
    for (at = 0; at < size; at += 4096) {
        uint32_t chunk = size - at < 4096 ? size - at : 4096;
        DWORD done = 0;
        const void *p = gc_readable(base + at, chunk) ? (const void *)(base + at) : zeros;
        if (!WriteFile(f, p, chunk, &done, 0) || done != chunk) {
            CloseHandle(f);
            return cannot_write(d->out);
        }
    }
    if (!CloseHandle(f)) return cannot_write(d->out);
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, "base ");
    gc_str_hex32(&s, base);
    gc_str_add(&s, " size ");
    gc_str_hex(&s, size);
    gc_str_add(&s, "\n");
    gc_out(t, s.len);
    return 0;
}

static int command_dump(int argc, char **argv) {
    const char *positional[2];
    int n = 0, i, away = 0;
    dump d;
    for (i = 0; i < argc; ++i) {
        if (gc_streq(argv[i], "--away")) away = 1;
        else if (argv[i][0] == '-' && argv[i][1] == '-') return problem_with("unknown option for --dump-image: ", argv[i]);
        else if (n == 2) return usage("--dump-image takes a module and an output file");
        else positional[n++] = argv[i];
    }
    if (n != 2) return usage("--dump-image takes a module and an output file");
    d.out = positional[1];
    if (gc_with_image(positional[0], away, write_image, &d)) {
        gc_err_line(gc_failure);
        return 1;
    }
    return 0;
}

/* ---- --fssound -------------------------------------------------------------------- */

static int command_fssound(const char *path) {
    static char t[MAX_PATH + 400], words[300];
    char lacking[16];
    gc_fssound_state state = gc_fssound_entries(path, lacking);
    gc_str s;
    gc_output_for_people();
    gc_fssound_words(state, lacking, words, sizeof words);
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, path);
    gc_str_add(&s, ": ");
    gc_str_add(&s, words);
    gc_say_wrapped(t, 2);
    return state == GC_FSSOUND_HAS_ALL ? 0 : 1;
}

/* ---- --time ------------------------------------------------------------------------ */

static void say_time(const char *routine, unsigned calls, uint64_t nanoseconds) {
    static char t[200];
    char n[24];
    gc_str s;
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, routine);
    gc_str_add(&s, ": ");
    gc_u64_text(nanoseconds / calls, n);
    gc_str_add(&s, n);
    gc_str_add(&s, " ns a call (");
    gc_str_int(&s, calls);
    gc_str_add(&s, " calls, the thunk's checks included)\n");
    gc_say(t);
}

/* The gauge's frame routines timed on this PC. */
static int command_time(int argc, char **argv) {
    int64_t calls = 10000;
    gc_output_for_people();
    if (argc < 1 || argc > 2) return usage("--time takes a module and, if wanted, a number of calls");
    if (argc == 2 && gc_parse_int(argv[1], gc_strlen(argv[1]), 1, 100000000, &calls) != GC_NUM_OK)
        return problem_with("--time: not a number of calls from 1 to 100000000: ", argv[1]);
    if (gc_time_routines(argv[0], (unsigned)calls, say_time)) {
        gc_err_line(gc_failure);
        return 1;
    }
    return 0;
}

/* ---- --own-checks ------------------------------------------------------------------ */

static void say_own_check(const char *what, const char *sentence) {
    static char t[9000];
    gc_str s;
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, what);
    gc_str_add(&s, ": ");
    gc_str_add(&s, sentence);
    gc_str_add(&s, "\n");
    gc_say(t);
}

/* Each of gaugecheck's own checks with the sentence it ended with. */
static int command_own_checks(void) {
    static char why[9000];
    unsigned count = 0;
    gc_output_for_people();
    if (gc_own_checks(&count, why, sizeof why, say_own_check)) {
        gc_err_line(why);
        return 1;
    }
    return 0;
}

/* ---- the self-test's options ------------------------------------------------------- */

static char report_full[MAX_PATH * 3];

/* Why Windows would not write a file, in words: what follows "because". */
static const char *file_error_words(DWORD err) {
    switch (err) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return "its folder does not exist";
    case ERROR_ACCESS_DENIED:
        return "Windows refused access (a folder of that name, a read-only file, or a folder this user may not "
               "write to)";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "another program has the file open";
    case ERROR_WRITE_PROTECT:
        return "the disk is write-protected";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "the disk is full";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return "the name is not one Windows allows";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the path is longer than Windows takes";
    case ERROR_NOT_READY:
        return "the drive is not ready";
    default:
        return 0;
    }
}

/* "gaugecheck: WHAT FULL-PATH because REASON (Windows error N)REST" on
 * standard error, the path in full so the user finds where it was meant
 * to go. */
static void cannot_report(const char *what, DWORD err, const char *rest) {
    static char t[MAX_PATH * 3 + 600];
    const char *words = file_error_words(err);
    char number[24];
    gc_str s;
    gc_i64_text(err, number);
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, "gaugecheck: ");
    gc_str_add(&s, what);
    gc_str_add(&s, report_full);
    gc_str_add(&s, words ? " because " : " (Windows error ");
    if (words) {
        gc_str_add(&s, words);
        gc_str_add(&s, " (Windows error ");
    }
    gc_str_add(&s, number);
    gc_str_add(&s, ")");
    gc_str_add(&s, rest);
    gc_err_wrapped(t);
}

static int command_selftest(int argc, char **argv) {
    gc_selftest_options o = {0, 0, 0};
    const char *report = 0;
    int i, code, report_failed = 0;
    for (i = 0; i < argc; ++i) {
        const char *a = argv[i];
        if (gc_streq(a, "--only-present")) o.only_present = 1;
        else if (gc_streq(a, "--sums")) o.sums = 1;
        else if (gc_streq(a, "--report")) {
            if (i + 1 >= argc) return usage("--report needs a file");
            report = argv[++i];
        } else if (a[0] == '-' && a[1] == '-') {
            return problem_with("unknown option ", a);
        } else if (o.folder) {
            return usage("the self-test takes at most one folder");
        } else {
            o.folder = a;
        }
    }
    gc_output_for_people();
    if (report && !gc_full_path(report, report_full, sizeof report_full)) {
        gc_str s;
        gc_str_begin(&s, report_full, sizeof report_full);
        gc_str_add(&s, report);
    }
    if (report && gc_report_open(report)) {
        /* said, and the test runs all the same: what it finds is on the
         * screen, and the exit code tells that the report is not there */
        cannot_report("cannot write the report ", GetLastError(), "; the self-test runs without it.");
        report_failed = 1;
        report = 0;
    }
    code = gc_selftest(&o);
    if (report) {
        static char t[MAX_PATH * 3 + 100];
        gc_str s;
        if (gc_report_close()) {
            cannot_report("the report ", GetLastError(), " could not be written whole");
            return 1;
        }
        gc_str_begin(&s, t, sizeof t);
        gc_str_add(&s, "The report is in ");
        gc_str_add(&s, report_full);
        gc_say_wrapped(t, 2);
    }
    return code | report_failed;
}

/* ---- entry ---------------------------------------------------------------------- */

/* A library entry that faulted inside Windows' loader: its sentence, and
 * the process ends (gc_calls.c). */
static void fatal(const char *sentence) {
    gc_out_flush();
    gc_err_line(sentence);
}

static int start(int argc, char **argv) {
    if (argc >= 1 && (gc_streq(argv[0], "--help") || gc_streq(argv[0], "-h") || gc_streq(argv[0], "/?"))) {
        gc_output_for_people();
        gc_say(usage_text);
        return 0;
    }
    if (argc >= 1 && gc_streq(argv[0], "--version")) {
        gc_output_for_people();
        gc_say("gaugecheck " GC_VERSION "\n");
        return 0;
    }
    if (argc >= 1 && gc_streq(argv[0], "run")) return command_run(argc - 1, argv + 1);
    if (argc >= 1 && gc_streq(argv[0], "--dump-image")) return command_dump(argc - 1, argv + 1);
    if (argc == 1 && gc_streq(argv[0], "--own-checks")) return command_own_checks();
    if (argc >= 1 && gc_streq(argv[0], "--time")) return command_time(argc - 1, argv + 1);
    if (argc >= 1 && gc_streq(argv[0], "--fssound")) {
        if (argc != 2) return usage("--fssound takes one file");
        return command_fssound(argv[1]);
    }
    return command_selftest(argc, argv);
}

void __stdcall gc_entry(void) {
    int code, argc, pause, i;
    char **argv;
    /* before anything is written: a console of its own is one Explorer
     * made, which closes the moment the program ends */
    pause = gc_console_is_own();
    /* no message boxes for a module that cannot be loaded: the sentence
     * says it */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    gc_on_fatal = fatal;
    gc_remove_stale_folders();
    split_command_line(GetCommandLineA());
    argv = argv_ + 1;
    argc = argc_ > 0 ? argc_ - 1 : 0;
    /* --pause may stand anywhere; the commands do not see it */
    for (i = 0; i < argc; ++i)
        if (gc_streq(argv[i], "--pause")) {
            int k;
            pause = 1;
            for (k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            argc--;
            i--;
        }
    code = start(argc, argv);
    gc_out_flush();
    gc_sound_standin_unload();
    if (pause) gc_wait_for_enter();
    ExitProcess((UINT)code);
}
