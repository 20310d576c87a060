/*
 * gc_selftest.c - the self-test, for people: gaugecheck's own checks, then
 * the self-test's cases (selftest/NAME/CASE.txt, carried in the program; the
 * bench runs the very same scripts in tests/gauges/test_selftest_table.py)
 * on each Wexa gauge in the folder it finds or is given.
 *
 * A case is a script of the bench's language: the module NAME.gau loaded
 * afresh (away from its preferred base when the file's name ends in
 * "-away.txt"), its steps, each of its expect steps answered from the trace,
 * the module unloaded.  Its first line, a comment, says what it shows.  Each
 * expect is one check; a gauge passes when every case runs without a
 * module or script error and every expect holds.  Every gauge with cases
 * is listed: PASS, FAIL with what was expected, what came back and what to
 * do, or MISSING.
 */
#include <windows.h>

#include "gc_host.h"
#include "gc_output.h"
#include "gc_owncheck.h"
#include "gc_script.h"
#include "gc_selftest.h"
#include "gc_sha256.h"
#include "gc_text.h"

/* ---- the cases, from the program's own resources ------------------------------- */

static const char *bundle;
static size_t bundle_len;
static const char case_marker[] = "#! case ";

static int load_cases(void) {
    HRSRC r = FindResourceA(0, "SELFTEST_CASES", (LPCSTR)RT_RCDATA);
    HGLOBAL g = r ? LoadResource(0, r) : 0;
    bundle = g ? (const char *)LockResource(g) : 0;
    bundle_len = r ? SizeofResource(0, r) : 0;
    return bundle ? 0 : -1;
}

/* One case of the bundle: "#! case NAME/FILE", then its script. */
typedef struct gc_case {
    const char *gauge, *file, *title, *script;
    size_t gauge_len, file_len, title_len, script_len;
    int away;
    unsigned expects;
} gc_case;

static size_t line_end(size_t at) {
    while (at < bundle_len && bundle[at] != '\n') at++;
    return at;
}

static int is_marker(size_t at) {
    size_t k;
    for (k = 0; case_marker[k]; ++k)
        if (at + k >= bundle_len || bundle[at + k] != case_marker[k]) return 0;
    return 1;
}

static int bundle_same(const char *a, const char *b, size_t n) {
    size_t k;
    for (k = 0; k < n; ++k)
        if (a[k] != b[k]) return 0;
    return 1;
}

/* The case at *at (a marker line), *at moved to the next one.  0 at the
 * bundle's end. */
static int next_case(size_t *at, gc_case *c) {
    size_t end, k, line;
    static const char away[] = "-away.txt";
    while (*at < bundle_len && !is_marker(*at)) *at = line_end(*at) + 1;
    if (*at >= bundle_len) return 0;
    end = line_end(*at);
    c->gauge = bundle + *at + sizeof case_marker - 1;
    c->file = c->gauge;
    for (k = 0; c->gauge + k < bundle + end && c->gauge[k] != '/'; ++k) {
    }
    c->gauge_len = k;
    c->file = c->gauge + k + (c->gauge + k < bundle + end);
    c->file_len = (size_t)(bundle + end - c->file);
    while (c->file_len && c->file[c->file_len - 1] == '\r') c->file_len--;
    c->away = c->file_len >= sizeof away - 1 &&
              gc_streq_n(c->file + c->file_len - (sizeof away - 1), sizeof away - 1, away);
    c->script = bundle + end + 1;
    c->title = c->file;
    c->title_len = c->file_len;
    c->expects = 0;
    for (line = end + 1; line < bundle_len && !is_marker(line); line = line_end(line) + 1) {
        size_t e = line_end(line), n = e - line;
        while (n && bundle[line + n - 1] == '\r') n--;
        if (line == end + 1 && n > 2 && bundle[line] == '#' && bundle[line + 1] == ' ') {
            c->title = bundle + line + 2; /* the first line, a comment, says what the case shows */
            c->title_len = n - 2;
        }
        if (n >= 7 && gc_streq_n(bundle + line, 7, "expect ")) c->expects++;
    }
    c->script_len = (line < bundle_len ? line : bundle_len) - (end + 1);
    *at = line;
    return 1;
}

/* ---- one case ------------------------------------------------------------------- */

typedef struct memory_reader {
    const char *p;
    size_t len, pos;
} memory_reader;

static int read_memory(void *ctx, char *buf, size_t cap, size_t *got) {
    memory_reader *m = (memory_reader *)ctx;
    size_t n = m->len - m->pos < cap ? m->len - m->pos : cap, i;
    for (i = 0; i < n; ++i) buf[i] = m->p[m->pos + i];
    m->pos += n;
    *got = n;
    return 0;
}

/* the trace itself is not shown: its expect steps are checked as it runs */
static void trace_nowhere(void *ctx, const char *line, size_t len) {
    (void)ctx;
    (void)line;
    (void)len;
}

static char failed_what[9000];
static int failed_ours;

static const char what_to_do_ours[] =
    "What to do: gaugecheck could not set itself up on this PC, which says nothing of the gauge. Make sure the "
    "folder that TEMP names exists and can be written to, and run gaugecheck again.";

static const char what_to_do[] =
    "What to do: copy this gauge again from the Gauges folder of the Wexa archive, and run gaugecheck again. "
    "If it fails again, write a report (gaugecheck --report report.txt) and send it with your question.";

/* Runs one case on the module at `path`.  0, or -1 with the verdict in
 * failed_what. */
static int run_case(const char *path, const gc_case *c) {
    static gc_script script;
    static gc_run_options o;
    memory_reader m;
    gc_str s;
    m.p = c->script;
    m.len = c->script_len;
    m.pos = 0;
    o.fpu_control = 0x027f;
    o.away = c->away;
    o.sink = trace_nowhere;
    gc_script_open(&script, read_memory, &m);
    gc_failure_is_ours = 0;
    if (!gc_run(path, "case", &script, &o)) return 0;
    failed_ours = gc_failure_is_ours;
    gc_str_begin(&s, failed_what, sizeof failed_what);
    gc_str_add(&s, "case \"");
    gc_str_add_n(&s, c->title, c->title_len);
    gc_str_add(&s, "\" (");
    gc_str_add_n(&s, c->file, c->file_len);
    gc_str_add(&s, "): ");
    gc_str_add(&s, gc_failure);
    return -1;
}

/* ---- which folder ------------------------------------------------------------------ */

static int is_file(const char *path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

static int is_folder(const char *path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

static void gauge_path(char *out, size_t cap, const char *dir, const char *gauge, size_t gauge_len) {
    gc_str s;
    gc_str_begin(&s, out, cap);
    gc_str_add(&s, dir);
    if (s.len && out[s.len - 1] != '\\') gc_str_add(&s, "\\");
    gc_str_add_n(&s, gauge, gauge_len);
    gc_str_add(&s, ".gau");
}

/* Does `dir` hold any gauge that has cases? */
static int holds_a_gauge(const char *dir) {
    static char path[MAX_PATH * 3];
    size_t at = 0;
    gc_case c;
    while (next_case(&at, &c)) {
        gauge_path(path, sizeof path, dir, c.gauge, c.gauge_len);
        if (is_file(path)) return 1;
    }
    return 0;
}

/* A folder as the user meant it: "C:\My Gauges\" reaches a program as
 * C:\My Gauges" (Windows' quoting rule takes \" as a quote), and a
 * trailing backslash is dropped but for a drive's root. */
static void folder_as_meant(const char *given, char *out, size_t cap) {
    gc_str s;
    size_t n;
    gc_str_begin(&s, out, cap);
    gc_str_add(&s, given);
    n = s.len;
    if (n && out[n - 1] == '"') out[--n] = 0;
    while (n > 1 && (out[n - 1] == '\\' || out[n - 1] == '/') && !(n == 3 && out[1] == ':')) out[--n] = 0;
}

/* Where to look with no folder given: beside gaugecheck.exe, ..\Gauges,
 * and the Gauges folder of every folder above it (a simulator's, where
 * gaugecheck.exe sits deeper).  The first holding a Wexa gauge wins. */
static int find_folder(char *dir, size_t cap, char *how, size_t how_cap) {
    static char own[MAX_PATH * 2], candidate[MAX_PATH * 3];
    size_t n = GetModuleFileNameA(0, own, MAX_PATH), k;
    gc_str s, h;
    int first = 1;
    for (k = n; k > 0 && own[k - 1] != '\\' && own[k - 1] != '/' && own[k - 1] != ':'; --k) {
        }
    own[k] = 0;
    if (k > 1 && (own[k - 1] == '\\' || own[k - 1] == '/') && own[k - 2] != ':') own[--k] = 0;
    gc_str_begin(&h, how, how_cap);
    if (holds_a_gauge(own)) {
        gc_str_begin(&s, dir, cap);
        gc_str_add(&s, own);
        gc_str_add(&h, "beside gaugecheck.exe");
        return 1;
    }
    /* up from the program's folder: each parent's Gauges */
    while (k > 0) {
        while (k > 0 && own[k - 1] != '\\' && own[k - 1] != '/') --k;
        if (k == 0) break;
        own[--k] = 0;
        gc_str_begin(&s, candidate, sizeof candidate);
        gc_str_add(&s, own);
        gc_str_add(&s, "\\Gauges");
        if (is_folder(candidate) && holds_a_gauge(candidate)) {
            gc_str_begin(&s, dir, cap);
            gc_str_add(&s, candidate);
            gc_str_add(&h, first ? "the Gauges folder beside gaugecheck.exe's own"
                                 : "the Gauges folder of a folder above gaugecheck.exe");
            return 1;
        }
        first = 0;
    }
    return 0;
}

/* ---- the gauges ------------------------------------------------------------------- */

static char text[20000];

static void say_sum(const char *path, const char *file, size_t file_len) {
    unsigned long len = 0;
    uint8_t *data = gc_read_file(path, 256ul << 20, &len);
    gc_sha256 h;
    char hex[65];
    gc_str s;
    gc_str_begin(&s, text, sizeof text);
    if (!data) {
        gc_str_add(&s, "(cannot be read)  ");
    } else {
        gc_sha256_begin(&h);
        gc_sha256_add(&h, data, len);
        gc_sha256_hex(&h, hex);
        gc_free(data);
        gc_str_add(&s, hex);
        gc_str_add(&s, "  ");
    }
    gc_str_add_n(&s, file, file_len);
    gc_str_add(&s, "\n");
    gc_say(text);
}

/* One gauge's line, and what to do about it. */
static void say_verdict(const char *gauge, size_t gauge_len, int present, int failed, unsigned checks,
                        const char *dir, int only_present) {
    gc_str s;
    gc_str_begin(&s, text, sizeof text);
    gc_str_add_n(&s, gauge, gauge_len);
    gc_str_add(&s, ".gau: ");
    if (!present) {
        gc_str_add(&s, only_present ? "not checked: not in " : "MISSING: not in ");
        gc_str_add(&s, dir);
        gc_say_wrapped(text, 2);
    } else if (failed) {
        gc_str_add(&s, "FAIL: ");
        gc_str_add(&s, failed_what);
        gc_say_wrapped(text, 2);
        gc_say_wrapped(failed_ours ? what_to_do_ours : what_to_do, 2);
    } else {
        gc_str_add(&s, "PASS (");
        gc_str_int(&s, checks);
        gc_str_add(&s, checks == 1 ? " check)" : " checks)");
        gc_say_wrapped(text, 2);
    }
}

int gc_selftest(const gc_selftest_options *options) {
    static char dir[MAX_PATH * 2], path[MAX_PATH * 3], how[200], why[9000];
    unsigned passed = 0, failed = 0, missing = 0, own = 0;
    gc_str s;
    size_t at = 0;
    gc_case c;
    gc_output_for_people();
    if (load_cases()) {
        gc_err_line("gaugecheck: its self-test's cases are missing from the program");
        return 1;
    }
    gc_say("gaugecheck " GC_VERSION ": the self-test of the Wexa gauges\n");
    if (options->folder) {
        folder_as_meant(options->folder, dir, sizeof dir);
        gc_str_begin(&s, how, sizeof how);
        gc_str_add(&s, "as given");
        if (!is_folder(dir)) {
            gc_str_begin(&s, text, sizeof text);
            gc_str_add(&s, "gaugecheck: there is no folder ");
            gc_str_add(&s, dir);
            gc_say_wrapped(text, 2);
            return 1;
        }
    } else if (!find_folder(dir, sizeof dir, how, sizeof how)) {
        gc_say_wrapped("gaugecheck found no Wexa gauges (Wexa_*.gau) beside it, in the Gauges folder beside its own, "
                       "or in the Gauges folder of a folder above it. Put gaugecheck.exe in the simulator's "
                       "Gauges folder, or name the folder: gaugecheck \"C:\\Program Files\\...\\Gauges\"",
                       2);
        return 1;
    }
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, "Checking the gauges in ");
    gc_str_add(&s, dir);
    gc_str_add(&s, " (");
    gc_str_add(&s, how);
    gc_str_add(&s, "). The switch's FSSound.dll is gaugecheck's own stand-in: no FSSound.dll is needed or used.");
    gc_say_wrapped(text, 2);

    /* gaugecheck's own checks first: a PC where they do not hold cannot
     * judge the gauges */
    if (gc_own_checks(&own, why, sizeof why, 0)) {
        gc_str_begin(&s, text, sizeof text);
        gc_str_add(&s, "gaugecheck's own checks: FAIL: ");
        gc_str_add(&s, why);
        gc_say_wrapped(text, 2);
        gc_say_wrapped("What to do: gaugecheck cannot judge the gauges on this PC. Write a report (gaugecheck "
                       "--report report.txt) and send it with your question.",
                       2);
        return 1;
    }
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, "gaugecheck's own checks: PASS (");
    gc_str_int(&s, own);
    gc_str_add(&s, ")\n");
    gc_say(text);

    /* the cases come grouped by gauge; a gauge stops at its first failed case */
    if (next_case(&at, &c)) {
        gc_case first = c;
        for (;;) {
            unsigned checks = 0;
            int present, gauge_failed = 0, more;
            gauge_path(path, sizeof path, dir, first.gauge, first.gauge_len);
            present = is_file(path);
            c = first;
            do {
                if (present && !gauge_failed) {
                    if (run_case(path, &c)) gauge_failed = 1;
                    else checks += c.expects;
                }
                more = next_case(&at, &c);
            } while (more && c.gauge_len == first.gauge_len &&
                     bundle_same(c.gauge, first.gauge, first.gauge_len));
            say_verdict(first.gauge, first.gauge_len, present, gauge_failed, checks, dir, options->only_present);
            if (!present) missing += !options->only_present;
            else if (gauge_failed) failed++;
            else passed++;
            if (!more) break;
            first = c;
        }
    }
    gc_sound_standin_unload();

    gc_str_begin(&s, text, sizeof text);
    gc_str_int(&s, passed);
    gc_str_add(&s, " passed, ");
    gc_str_int(&s, failed);
    gc_str_add(&s, " failed, ");
    gc_str_int(&s, missing);
    gc_str_add(&s, " missing\n");
    gc_say(text);
    if (missing)
        gc_say_wrapped("What to do about a missing gauge: copy it from the Gauges folder of the Wexa archive into "
                       "the folder above.",
                       2);

    if (options->sums) {
        const char *last = 0;
        size_t last_len = 0;
        gc_say("SHA-256 sums of the gauges here (compare them with SHA256SUMS in the archive):\n");
        at = 0;
        while (next_case(&at, &c)) {
            if (last && c.gauge_len == last_len && bundle_same(c.gauge, last, last_len)) continue;
            last = c.gauge;
            last_len = c.gauge_len;
            gauge_path(path, sizeof path, dir, c.gauge, c.gauge_len);
            if (!is_file(path)) continue;
            gc_str_begin(&s, why, sizeof why);
            gc_str_add_n(&s, c.gauge, c.gauge_len);
            gc_str_add(&s, ".gau");
            say_sum(path, why, s.len);
        }
    }
    return passed > 0 && failed == 0 && missing == 0 ? 0 : 1;
}

int gc_print_sums(const char *const *paths, int count) {
    int i, bad = 0;
    gc_output_for_people();
    for (i = 0; i < count; ++i) {
        const char *name = paths[i], *p;
        for (p = paths[i]; *p; ++p)
            if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
        if (!is_file(paths[i])) {
            gc_str s;
            gc_str_begin(&s, text, sizeof text);
            gc_str_add(&s, "gaugecheck: ");
            gc_str_add(&s, paths[i]);
            gc_str_add(&s, " is not a file");
            gc_err_line(text);
            bad = 1;
            continue;
        }
        say_sum(paths[i], name, gc_strlen(name));
    }
    return bad;
}
