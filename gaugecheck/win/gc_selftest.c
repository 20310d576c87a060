/*
 * gc_selftest.c - the self-test.  Its cases are gaugecheck/selftest.txt,
 * the same table tests/gauges/test_selftest_table.py runs through the bench:
 *
 *   gauge NAME       the module NAME.gau; its cases follow
 *   case TITLE       a case: the module loaded afresh, its steps, unloaded
 *   expect LINE      a trace line the case must write, after the one the
 *                    expect before it matched
 *   anything else    a step of the bench's script language
 *
 * Each expect is one check.  A gauge passes when every case runs without a
 * module or script error and writes every expected line in order.
 */
#include <windows.h>

#include "gc_host.h"
#include "gc_script.h"
#include "gc_selftest.h"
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

/* The table's lines, one at a time, CR and trailing blanks dropped. */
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

static int starts(const cursor *c, const char *word) {
    size_t n = gc_strlen(word);
    return c->len >= n && gc_streq_n(c->line, n, word) && (c->len == n || c->line[n] == ' ');
}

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

/* Is `want` a whole line of the trace at or after *from?  Moves *from past it. */
static int find_line(const char *want, size_t want_len, size_t *from) {
    size_t at = *from;
    while (at < trace_len) {
        size_t end = at;
        while (end < trace_len && trace_text[end] != '\n') end++;
        if (end - at == want_len) {
            size_t k;
            for (k = 0; k < want_len && trace_text[at + k] == want[k]; ++k) {
            }
            if (k == want_len) {
                *from = end + 1;
                return 1;
            }
        }
        at = end + 1;
    }
    return 0;
}

static char verdict[8192];

/* Runs the case whose steps are in script_text; then checks its expects
 * (the lines from `expects` to the next case or gauge).  0 or -1 with the
 * sentence in verdict; *checks counts the expects that held. */
static int run_case(const char *module, const char *title, size_t title_len, cursor expects, unsigned *checks) {
    static gc_script script;
    static gc_run_options o;
    memory_reader m;
    gc_str s;
    size_t from = 0;
    m.p = script_text;
    m.len = script_len;
    m.pos = 0;
    o.fpu_control = 0x027f;
    o.sink = trace_to_memory;
    trace_len = 0;
    trace_full = 0;
    gc_script_open(&script, read_memory, &m);
    gc_str_begin(&s, verdict, sizeof verdict);
    if (gc_run(module, "case", &script, &o)) {
        gc_str_add(&s, "case \"");
        gc_str_add_n(&s, title, title_len);
        gc_str_add(&s, "\": ");
        gc_str_add(&s, gc_failure);
        return -1;
    }
    while (next_line(&expects) && !starts(&expects, "case") && !starts(&expects, "gauge")) {
        if (!starts(&expects, "expect")) continue;
        if (!find_line(expects.line + 7, expects.len - 7, &from)) {
            gc_str_add(&s, "case \"");
            gc_str_add_n(&s, title, title_len);
            gc_str_add(&s, "\": expected ");
            gc_str_add_n(&s, expects.line + 7, expects.len - 7);
            gc_str_add(&s, trace_full ? " (the trace was longer than gaugecheck keeps)" : ", which did not come");
            return -1;
        }
        (*checks)++;
    }
    return 0;
}

/* ---- the gauges ------------------------------------------------------------------- */

static int exists(const char *path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

int gc_selftest(const char *folder) {
    static char dir[MAX_PATH * 2], path[MAX_PATH * 3], text[9000];
    cursor c = {0, 0, 0};
    unsigned passed = 0, failed = 0;
    gc_str s;
    int in_gauge = 0, gauge_failed = 0, found = 0;
    unsigned checks = 0;
    char gauge[300];
    if (load_table()) {
        gc_err_line("gaugecheck: its self-test table is missing from the program");
        return 1;
    }
    if (folder) {
        gc_str_begin(&s, dir, sizeof dir);
        gc_str_add(&s, folder);
    } else {
        /* the program's own folder, where a user puts it among the gauges */
        size_t n = GetModuleFileNameA(0, dir, MAX_PATH), k;
        for (k = n; k > 0 && dir[k - 1] != '\\' && dir[k - 1] != '/' && dir[k - 1] != ':'; --k) {
        }
        dir[k] = 0;
        if (k && (dir[k - 1] == '\\' || dir[k - 1] == '/')) dir[k - 1] = 0;
    }
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, "gaugecheck: self-test of the Wexa gauges in ");
    gc_str_add(&s, dir[0] ? dir : ".");
    gc_str_add(&s, "\n(the switch's FSSound.dll is gaugecheck's own stand-in, in this program: no FSSound.dll is needed or used)\n");
    gc_out_text(text);
    gc_out_flush();
    if (gc_sound_standin_load()) {
        gc_err_line(gc_failure);
        return 1;
    }

#define FINISH_GAUGE()                                                             \
    do {                                                                           \
        if (in_gauge) {                                                            \
            gc_str_begin(&s, text, sizeof text);                                   \
            gc_str_add(&s, gauge);                                                 \
            gc_str_add(&s, ".gau: ");                                              \
            if (gauge_failed) {                                                    \
                gc_str_add(&s, "FAIL: ");                                          \
                gc_str_add(&s, verdict);                                           \
                failed++;                                                          \
            } else {                                                               \
                gc_str_add(&s, "PASS (");                                          \
                gc_str_int(&s, checks);                                            \
                gc_str_add(&s, checks == 1 ? " check)" : " checks)");              \
                passed++;                                                          \
            }                                                                      \
            gc_str_add(&s, "\n");                                                  \
            gc_out_text(text);                                                     \
            gc_out_flush();                                                        \
        }                                                                          \
        in_gauge = 0;                                                              \
    } while (0)

    while (next_line(&c)) {
        if (starts(&c, "gauge")) {
            FINISH_GAUGE();
            gc_str_begin(&s, gauge, sizeof gauge);
            gc_str_add_n(&s, c.line + 6, c.len - 6);
            gc_str_begin(&s, path, sizeof path);
            if (dir[0]) {
                gc_str_add(&s, dir);
                gc_str_add(&s, "\\");
            }
            gc_str_add(&s, gauge);
            gc_str_add(&s, ".gau");
            in_gauge = exists(path);
            found += in_gauge;
            gauge_failed = 0;
            checks = 0;
            continue;
        }
        if (!in_gauge || gauge_failed || !starts(&c, "case")) continue;
        {
            const char *title = c.line + 5;
            size_t title_len = c.len - 5;
            cursor expects;
            /* the case's steps: every line up to the next case or gauge
             * that is not an expect */
            script_len = 0;
            expects = c;
            {
                cursor k = c;
                while (next_line(&k) && !starts(&k, "case") && !starts(&k, "gauge")) {
                    size_t i;
                    if (starts(&k, "expect")) continue;
                    if (script_len + k.len + 1 > sizeof script_text) break;
                    for (i = 0; i < k.len; ++i) script_text[script_len++] = k.line[i];
                    script_text[script_len++] = '\n';
                }
            }
            if (run_case(path, title, title_len, expects, &checks)) gauge_failed = 1;
        }
    }
    FINISH_GAUGE();
    gc_sound_standin_unload();
    gc_str_begin(&s, text, sizeof text);
    if (!found) {
        gc_str_add(&s, "no Wexa gauge modules (Wexa_*.gau) in ");
        gc_str_add(&s, dir[0] ? dir : ".");
        gc_str_add(&s, "\n");
    }
    gc_str_int(&s, passed);
    gc_str_add(&s, " passed, ");
    gc_str_int(&s, failed);
    gc_str_add(&s, " failed\n");
    gc_out_text(text);
    gc_out_flush();
    return passed > 0 && failed == 0 ? 0 : 1;
}
