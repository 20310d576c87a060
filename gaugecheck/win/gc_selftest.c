/*
 * gc_selftest.c - the self-test, for people: the cases of selftest.txt
 * (built into the program; tests/gauges/test_selftest_table.py runs the
 * very same cases through the bench) on each Wexa gauge in the folder it
 * finds or is given, after gaugecheck's own checks:
 *
 *   gauge NAME       the module NAME.gau; its cases follow
 *   case TITLE       a case: the module loaded afresh, its steps, unloaded
 *   away             (in a case) the module loaded away from its preferred
 *                    base, which gaugecheck keeps taken
 *   expect LINE      a trace line the case must write, after the one the
 *                    expect before it matched
 *   anything else    a step of the bench's script language
 *
 * Each expect is one check.  A gauge passes when every case runs without a
 * module or script error and writes every expected line in order.  Every
 * gauge of the table is listed: PASS, FAIL with what was expected, what came
 * back and what to do, or MISSING.
 */
#include <windows.h>

#include "gc_host.h"
#include "gc_output.h"
#include "gc_owncheck.h"
#include "gc_script.h"
#include "gc_selftest.h"
#include "gc_sha256.h"
#include "gc_text.h"

/* ---- the table, from the program's own resources ------------------------------- */

static const char *table;
static size_t table_len;

static int load_table(void) {
    HRSRC r = FindResourceA(0, "SELFTEST_TABLE", (LPCSTR)RT_RCDATA);
    HGLOBAL g = r ? LoadResource(0, r) : 0;
    table = g ? (const char *)LockResource(g) : 0;
    table_len = r ? SizeofResource(0, r) : 0;
    return table ? 0 : -1;
}

/* The table's lines, one at a time, CR and blanks at either end dropped. */
typedef struct cursor {
    size_t pos;
    const char *line;
    size_t len;
} cursor;

static int next_line(cursor *c) {
    size_t start;
    if (c->pos >= table_len) return 0;
    start = c->pos;
    while (c->pos < table_len && table[c->pos] != '\n') c->pos++;
    c->line = table + start;
    c->len = c->pos - start;
    if (c->pos < table_len) c->pos++;
    while (c->len && (c->line[c->len - 1] == '\r' || c->line[c->len - 1] == ' ' || c->line[c->len - 1] == '\t')) c->len--;
    while (c->len && (c->line[0] == ' ' || c->line[0] == '\t')) c->line++, c->len--;
    return 1;
}

/* Is the line `word`, alone or followed by a space?  Then *rest and
 * *rest_len are what follows the space (nothing for a bare word). */
static int starts(const cursor *c, const char *word, const char **rest, size_t *rest_len) {
    size_t n = gc_strlen(word);
    if (c->len < n || !gc_streq_n(c->line, n, word) || (c->len > n && c->line[n] != ' ')) return 0;
    if (rest) {
        *rest = c->len > n ? c->line + n + 1 : c->line + n;
        *rest_len = c->len > n ? c->len - n - 1 : 0;
    }
    return 1;
}

static int is_word(const cursor *c, const char *word) { return starts(c, word, 0, 0); }

/* ---- one case ------------------------------------------------------------------- */

static char script_text[65536];
static size_t script_len;
static char trace_text[1 << 20];
static size_t trace_len;
static int trace_full;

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

static void trace_to_memory(void *ctx, const char *line, size_t len) {
    size_t i;
    (void)ctx;
    if (trace_len + len > sizeof trace_text) {
        trace_full = 1;
        return;
    }
    for (i = 0; i < len; ++i) trace_text[trace_len++] = line[i];
}

/* The trace line at `at` and its length. */
static size_t line_at(size_t at) {
    size_t end = at;
    while (end < trace_len && trace_text[end] != '\n') end++;
    return end - at;
}

/* Is `want` a whole line of the trace at or after *from?  Moves *from past it. */
static int find_line(const char *want, size_t want_len, size_t *from) {
    size_t at = *from;
    while (at < trace_len) {
        size_t n = line_at(at);
        if (n == want_len) {
            size_t k;
            for (k = 0; k < want_len && trace_text[at + k] == want[k]; ++k) {
            }
            if (k == want_len) {
                *from = at + n + 1;
                return 1;
            }
        }
        at += n + 1;
    }
    return 0;
}

/* What came back in place of an expected line: the first line after `from`
 * of the same kind (the same first key and, for a call, the same call). */
static int came_instead(const char *want, size_t want_len, size_t from, const char **line, size_t *len) {
    size_t kind = 0, at = from;
    /* {"key":"value" for a call or a model line, {"key": otherwise */
    while (kind < want_len && want[kind] != ':') kind++;
    if (kind + 1 < want_len && want[kind + 1] == '"') {
        kind += 2;
        while (kind < want_len && want[kind] != '"') kind++;
    }
    while (at < trace_len) {
        size_t n = line_at(at), k;
        for (k = 0; k < kind && k < n && trace_text[at + k] == want[k]; ++k) {
        }
        if (k == kind) {
            *line = trace_text + at;
            *len = n;
            return 1;
        }
        at += n + 1;
    }
    return 0;
}

/* The verdict of a failed case, in three parts: what failed, what came
 * back, what to do. */
static char failed_what[9000], failed_got[9000];

static const char what_to_do[] =
    "What to do: copy this gauge again from the Gauges folder of the Wexa archive, and run gaugecheck again. "
    "If it fails again, write a report (gaugecheck --report report.txt) and send it with your question.";

/* Runs the case whose steps are in script_text, then checks its expects
 * (the lines from `expects` to the next case or gauge).  0 or -1 with the
 * verdict; *checks counts the expects that held. */
static int run_case(const char *module, const char *title, size_t title_len, int away, cursor expects,
                    unsigned *checks) {
    static gc_script script;
    static gc_run_options o;
    memory_reader m;
    gc_str s, g;
    size_t from = 0;
    m.p = script_text;
    m.len = script_len;
    m.pos = 0;
    o.fpu_control = 0x027f;
    o.away = away;
    o.sink = trace_to_memory;
    trace_len = 0;
    trace_full = 0;
    gc_script_open(&script, read_memory, &m);
    gc_str_begin(&s, failed_what, sizeof failed_what);
    gc_str_begin(&g, failed_got, sizeof failed_got);
    gc_str_add(&s, "case \"");
    gc_str_add_n(&s, title, title_len);
    gc_str_add(&s, "\": ");
    if (gc_run(module, "case", &script, &o)) {
        gc_str_add(&s, gc_failure);
        return -1;
    }
    for (;;) {
        const char *want;
        size_t want_len;
        if (!next_line(&expects) || is_word(&expects, "case") || is_word(&expects, "gauge")) break;
        if (!starts(&expects, "expect", &want, &want_len)) continue;
        if (!find_line(want, want_len, &from)) {
            const char *got;
            size_t got_len;
            gc_str_add(&s, "expected ");
            gc_str_add_n(&s, want, want_len);
            if (trace_full) gc_str_add(&g, "Came back: more than gaugecheck keeps of a case's trace.");
            else if (came_instead(want, want_len, from, &got, &got_len)) {
                gc_str_add(&g, "Came back instead: ");
                gc_str_add_n(&g, got, got_len);
            } else {
                gc_str_add(&g, "Came back: nothing of that kind.");
            }
            return -1;
        }
        (*checks)++;
    }
    return 0;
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

/* Does `dir` hold any gauge the table names? */
static int holds_a_gauge(const char *dir) {
    static char path[MAX_PATH * 3];
    cursor c = {0, 0, 0};
    const char *name;
    size_t len;
    while (next_line(&c))
        if (starts(&c, "gauge", &name, &len) && len) {
            gauge_path(path, sizeof path, dir, name, len);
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

int gc_selftest(const gc_selftest_options *options) {
    static char dir[MAX_PATH * 2], path[MAX_PATH * 3], how[200], why[9000];
    cursor c = {0, 0, 0};
    unsigned passed = 0, failed = 0, missing = 0, own = 0, checks = 0;
    gc_str s;
    int in_gauge = 0, present = 0, gauge_failed = 0;
    const char *gauge = 0;
    size_t gauge_len = 0;
    gc_output_for_people();
    if (load_table()) {
        gc_err_line("gaugecheck: its self-test table is missing from the program");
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

#define FINISH_GAUGE()                                                                         \
    do {                                                                                       \
        if (in_gauge) {                                                                        \
            gc_str_begin(&s, text, sizeof text);                                               \
            gc_str_add_n(&s, gauge, gauge_len);                                                \
            gc_str_add(&s, ".gau: ");                                                          \
            if (!present) {                                                                    \
                gc_str_add(&s, options->only_present ? "not checked: not in " : "MISSING: not in "); \
                gc_str_add(&s, dir);                                                           \
                if (!options->only_present) missing++;                                         \
                gc_say_wrapped(text, 2);                                                       \
            } else if (gauge_failed) {                                                         \
                gc_str_add(&s, "FAIL: ");                                                      \
                gc_str_add(&s, failed_what);                                                   \
                gc_say_wrapped(text, 2);                                                       \
                if (failed_got[0]) gc_say_wrapped(failed_got, 2);                              \
                gc_say_wrapped(what_to_do, 2);                                                 \
                failed++;                                                                      \
            } else {                                                                           \
                gc_str_add(&s, "PASS (");                                                      \
                gc_str_int(&s, checks);                                                        \
                gc_str_add(&s, checks == 1 ? " check)" : " checks)");                          \
                gc_say_wrapped(text, 2);                                                       \
                passed++;                                                                      \
            }                                                                                  \
        }                                                                                      \
        in_gauge = 0;                                                                          \
    } while (0)

    while (next_line(&c)) {
        const char *title, *next_gauge;
        size_t title_len, next_len;
        if (starts(&c, "gauge", &next_gauge, &next_len)) {
            FINISH_GAUGE();
            gauge = next_gauge;
            gauge_len = next_len;
            if (!gauge_len) continue;
            gauge_path(path, sizeof path, dir, gauge, gauge_len);
            in_gauge = 1;
            present = is_file(path);
            gauge_failed = 0;
            checks = 0;
            continue;
        }
        if (!in_gauge || !present || gauge_failed || !starts(&c, "case", &title, &title_len)) continue;
        {
            cursor k = c;
            int away = 0;
            /* the case's steps: every line up to the next case or gauge
             * that is not an expect */
            script_len = 0;
            while (next_line(&k) && !is_word(&k, "case") && !is_word(&k, "gauge")) {
                size_t i;
                if (is_word(&k, "expect")) continue;
                if (is_word(&k, "away")) {
                    away = 1;
                    continue;
                }
                if (script_len + k.len + 1 > sizeof script_text) break;
                for (i = 0; i < k.len; ++i) script_text[script_len++] = k.line[i];
                script_text[script_len++] = '\n';
            }
            if (run_case(path, title, title_len, away, c, &checks)) gauge_failed = 1;
        }
    }
    FINISH_GAUGE();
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
        cursor k = {0, 0, 0};
        gc_say("SHA-256 sums of the gauges here (compare them with SHA256SUMS in the archive):\n");
        while (next_line(&k))
            if (starts(&k, "gauge", &gauge, &gauge_len) && gauge_len) {
                gauge_path(path, sizeof path, dir, gauge, gauge_len);
                if (!is_file(path)) continue;
                gc_str_begin(&s, why, sizeof why);
                gc_str_add_n(&s, gauge, gauge_len);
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
