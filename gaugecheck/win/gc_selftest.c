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
 * do, or MISSING.  In a simulator's Gauges folder it also finds the
 * FSSound.dll that Windows will take for the switch when the simulator
 * loads it (gc_simulator.c), and fails the switch where the simulator would
 * not load it; each gauge's file version is told, and whether the file is
 * this pack's own (its SHA-256 against the sums built into the program).
 */
#include <windows.h>
#undef GPTR

#include "gauge_host.h"
#include "gc_host.h"
#include "gc_output.h"
#include "gc_owncheck.h"
#include "gc_script.h"
#include "gc_pe.h"
#include "gc_selftest.h"
#include "gc_sha256.h"
#include "gc_simulator.h"
#include "gc_text.h"
#include "gc_words.h"
#include "gauge_table.h"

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

/* A failed case: what it shows in words (or the failure's own sentence),
 * and the failure's sentence for the pack's makers when the words took
 * its place. */
static char failed_what[9000], failed_detail[9000];
static int failed_ours;

static const char what_to_do_ours[] =
    "What to do: gaugecheck could not set itself up on this PC, which says nothing of the gauge. Make sure the "
    "folder that TEMP names exists and can be written to, and run gaugecheck again.";

static const char what_to_do[] =
    "What to do: copy this gauge again from the Gauges folder of the Wexa archive, and run gaugecheck again. "
    "If it fails again, ask where you got the pack (the site or the aircraft's maker it came from: the pack "
    "has no address of its own), and send the report (gaugecheck --report report.txt), which simulator it is, "
    "and what you did before it failed.";

static const wexa_gauge *table_row(const char *gauge, size_t gauge_len);

/* Runs one case on the module at `path`, a gauge of the kind `kind` (0:
 * not known).  0, or -1 with the verdict in failed_what. */
static int run_case(const char *path, const gc_case *c, const char *kind) {
    static gc_script script;
    static gc_run_options o;
    static char label[600], words[4000];
    memory_reader m;
    gc_str s;
    m.p = c->script;
    m.len = c->script_len;
    m.pos = 0;
    o.fpu_control = 0x027f;
    o.away = c->away;
    o.sink = trace_nowhere;
    /* sentences name the case's file as the repository has it */
    gc_str_begin(&s, label, sizeof label);
    gc_str_add(&s, "selftest/");
    gc_str_add_n(&s, c->gauge, c->gauge_len);
    gc_str_add(&s, "/");
    gc_str_add_n(&s, c->file, c->file_len);
    gc_script_open(&script, read_memory, &m);
    gc_failure_is_ours = 0;
    if (!gc_run(path, label, &script, &o)) return 0;
    failed_ours = gc_failure_is_ours;
    failed_detail[0] = 0;
    gc_str_begin(&s, failed_what, sizeof failed_what);
    gc_str_add(&s, "case \"");
    gc_str_add_n(&s, c->title, c->title_len);
    gc_str_add(&s, "\": ");
    /* in words: an expect that missed, or a step in which the gauge broke
     * the calling contract (not a load that failed, which its sentence
     * tells, nor gaugecheck's own setting up) */
    if (kind && (gc_missed.missed || (gc_failure_in_module && !failed_ours && script.number > 0))) {
        gc_case_failure f;
        f.kind = kind;
        f.script = c->script;
        f.script_len = c->script_len;
        f.line = gc_missed.missed ? gc_missed.line : script.number;
        f.want = gc_missed.want;
        f.instead = gc_missed.came ? gc_missed.instead : 0;
        f.hidden = IMAGE_HIDDEN;
        if (gc_missed.missed ? gc_case_words(&f, words, sizeof words) : gc_case_broke_words(&f, words, sizeof words)) {
            gc_str_add(&s, words);
            gc_str_begin(&s, failed_detail, sizeof failed_detail);
            gc_str_add(&s, gc_failure);
            return -1;
        }
    }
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

/* Where to look with no folder given, the first holding a Wexa gauge:
 * beside gaugecheck.exe (the simulator's Gauges folder, where the readme
 * says to copy it), the Gauges folder in its own folder (gaugecheck.exe
 * beside FS2002.exe), the Gauges folder beside its own (the archive's
 * Tools\ beside Gauges\), and the Gauges folder of every folder above
 * that (a simulator's, where gaugecheck.exe sits deeper). */
static int find_folder(char *dir, size_t cap, char *how, size_t how_cap) {
    static char own[MAX_PATH * 2], candidate[MAX_PATH * 3];
    static const char *const hows[] = {"the Gauges folder in gaugecheck.exe's own folder",
                                       "the Gauges folder beside gaugecheck.exe's own",
                                       "the Gauges folder of a folder above gaugecheck.exe"};
    size_t n = GetModuleFileNameA(0, own, MAX_PATH), k;
    gc_str s, h;
    unsigned up = 0;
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
    /* its own folder's Gauges, then each parent's */
    for (;;) {
        gc_str_begin(&s, candidate, sizeof candidate);
        gc_str_add(&s, own);
        if (s.len && candidate[s.len - 1] != '\\') gc_str_add(&s, "\\");
        gc_str_add(&s, "Gauges");
        if (is_folder(candidate) && holds_a_gauge(candidate)) {
            gc_str_begin(&s, dir, cap);
            gc_str_add(&s, candidate);
            gc_str_add(&h, hows[up < 2 ? up : 2]);
            return 1;
        }
        while (k > 0 && own[k - 1] != '\\' && own[k - 1] != '/') --k;
        if (k == 0) break;
        own[--k] = 0;
        up++;
    }
    return 0;
}

/* ---- the pack's own files --------------------------------------------------------- */

static const char *pack_sums;
static size_t pack_sums_len;

/* The pack's SHA-256 of NAME.gau (64 hex digits, not ended), or 0. */
static const char *pack_sum(const char *gauge, size_t gauge_len) {
    size_t at = 0;
    if (!pack_sums) {
        HRSRC r = FindResourceA(0, "PACK_SUMS", (LPCSTR)RT_RCDATA);
        HGLOBAL g = r ? LoadResource(0, r) : 0;
        pack_sums = g ? (const char *)LockResource(g) : 0;
        pack_sums_len = r ? SizeofResource(0, r) : 0;
        if (!pack_sums) return 0;
    }
    /* lines "SUM  NAME.gau" */
    while (at + 66 < pack_sums_len) {
        size_t end = at, k;
        while (end < pack_sums_len && pack_sums[end] != '\n') end++;
        if (end - at == 66 + gauge_len + 4 && bundle_same(pack_sums + at + 66, gauge, gauge_len)) {
            for (k = 0; k < 4 && pack_sums[at + 66 + gauge_len + k] == ".gau"[k]; ++k) {
            }
            if (k == 4) return pack_sums + at;
        }
        at = end + 1;
    }
    return 0;
}

/* The gauge table's row of a module, or 0. */
static const wexa_gauge *table_row(const char *gauge, size_t gauge_len) {
    size_t i;
    for (i = 0; i < WEXA_GAUGE_COUNT; ++i)
        if (gc_streq_n(gauge, gauge_len, wexa_gauges[i].module) && wexa_gauges[i].module[gauge_len] == 0)
            return &wexa_gauges[i];
    return 0;
}

/* What a gauge file is: its file version ("2.0.0", or "" when it has
 * none that can be read), its SHA-256, and whether that is the pack's. */
typedef struct gauge_file {
    char version[40];
    char sum[65];
    int readable, ours;
    int imports_sound; /* a module whose import directory names FSSound.dll */
} gauge_file;

static void read_gauge_file(const char *path, const char *gauge, size_t gauge_len, gauge_file *f) {
    unsigned long len = 0;
    uint8_t *data = gc_read_file(path, 256ul << 20, &len);
    const char *ours = pack_sum(gauge, gauge_len);
    gc_pe pe;
    uint16_t v[4];
    gc_sha256 h;
    f->version[0] = 0;
    f->sum[0] = 0;
    f->readable = data != 0;
    f->ours = 0;
    f->imports_sound = 0;
    if (!data) return;
    if (gc_pe_open(&pe, data, len)) {
        f->imports_sound = gc_pe_imports(&pe, "FSSound.dll") == 1;
        if (gc_pe_file_version(&pe, v) == 1) {
            gc_str s;
            gc_str_begin(&s, f->version, sizeof f->version);
            gc_str_int(&s, v[0]);
            gc_str_add(&s, ".");
            gc_str_int(&s, v[1]);
            gc_str_add(&s, ".");
            gc_str_int(&s, v[2]);
            if (v[3]) {
                gc_str_add(&s, ".");
                gc_str_int(&s, v[3]);
            }
        }
    }
    gc_sha256_begin(&h);
    gc_sha256_add(&h, data, len);
    gc_sha256_hex(&h, f->sum);
    gc_free(data);
    f->ours = ours && bundle_same(ours, f->sum, 64);
}

/* ---- the gauges ------------------------------------------------------------------- */

static char text[20000];

/* Windows as people name it, with its numbers. */
static void add_windows(gc_str *s) {
    OSVERSIONINFOA v;
    const char *name = 0;
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        name = v.dwMinorVersion >= 90 ? "ME" : v.dwMinorVersion >= 10 ? "98" : "95";
        v.dwBuildNumber &= 0xffff;
    } else if (v.dwMajorVersion == 4) {
        name = "NT 4.0";
    } else if (v.dwMajorVersion == 5) {
        name = v.dwMinorVersion == 0 ? "2000" : v.dwMinorVersion == 1 ? "XP" : "XP x64 or Server 2003";
    } else if (v.dwMajorVersion == 6) {
        /* 6.2 is what Windows 8 and later tell a program of this age */
        name = v.dwMinorVersion == 0 ? "Vista" : v.dwMinorVersion == 1 ? "7" : "8 or later";
    } else if (v.dwMajorVersion >= 10) {
        name = "10 or later";
    }
    gc_str_add(s, ", on Windows ");
    if (name) {
        gc_str_add(s, name);
        gc_str_add(s, " (");
    }
    gc_str_int(s, v.dwMajorVersion);
    gc_str_add(s, ".");
    gc_str_int(s, v.dwMinorVersion);
    gc_str_add(s, ".");
    gc_str_int(s, v.dwBuildNumber);
    if (name) gc_str_add(s, ")");
}

/* FSSound.dll for a gauge that imports it, in a simulator's folders: 0
 * when the simulator would load the gauge, else 1 with the reason and the
 * fix in `why` and `fix`. */
static int sound_library_fails(const gc_simulator *sim, const gc_fssound_found *fs, const char *dir, char *why,
                               size_t why_cap, char *fix, size_t fix_cap) {
    gc_str w, f;
    gc_str_begin(&w, why, why_cap);
    gc_str_begin(&f, fix, fix_cap);
    if (fs->found && fs->state == GC_FSSOUND_HAS_ALL) return 0;
    gc_str_add(&w, "the simulator will not load it: ");
    if (fs->found) {
        gc_str_add(&w, "Windows takes ");
        gc_str_add(&w, fs->path);
        gc_str_add(&w, " for its FSSound.dll (");
        gc_str_add(&w, fs->where);
        gc_str_add(&w, "), and ");
        if (fs->state == GC_FSSOUND_LACKS) {
            gc_str_add(&w, "that copy lacks entry ");
            gc_str_add(&w, fs->lacking);
            gc_str_add(&w, " of the entries 7, 9 and 14 that the switch calls.");
        } else if (fs->state == GC_FSSOUND_NO_EXPORTS) {
            gc_str_add(&w, "that copy exports nothing gaugecheck can read.");
        } else if (fs->state == GC_FSSOUND_NOT_A_LIBRARY) {
            gc_str_add(&w, "that file is not a 32-bit Windows library.");
        } else {
            gc_str_add(&w, "that file cannot be read.");
        }
        gc_str_add(&f, "What to do: the switch needs a copy of FSSound.dll that has the entries 7, 9 and 14 in ");
        gc_str_add(&f, fs->path);
        gc_str_add(&f, "'s place. Other gauges may rely on this copy: keep it before you replace it, and put it "
                       "back if they stop working.");
    } else if (fs->in_gauges) {
        gc_str_add(&w, "its FSSound.dll is in ");
        gc_str_add(&w, dir);
        gc_str_add(&w, " alone, and Windows does not look in the Gauges folder when the simulator loads a gauge.");
        gc_str_add(&f, "What to do: move FSSound.dll from ");
        gc_str_add(&f, dir);
        gc_str_add(&f, " into ");
        gc_str_add(&f, sim->folder);
        gc_str_add(&f, ", beside ");
        gc_str_add(&f, sim->program);
        gc_str_add(&f, ", where Windows looks first.");
    } else {
        gc_str_add(&w, "Windows finds no FSSound.dll for it, in ");
        gc_str_add(&w, sim->folder);
        gc_str_add(&w, " or in Windows' own folders.");
        gc_str_add(&f, "What to do: this pack does not include FSSound.dll. Put a copy that has the entries 7, 9 "
                       "and 14 into ");
        gc_str_add(&f, sim->folder);
        gc_str_add(&f, ", beside ");
        gc_str_add(&f, sim->program);
        gc_str_add(&f, " (see \"The sound library FSSound.dll\" in the readme).");
    }
    return 1;
}

/* "NAME.gau (version V): " */
static void begin_gauge_line(gc_str *s, const char *gauge, size_t gauge_len, const gauge_file *f, int present) {
    gc_str_add_n(s, gauge, gauge_len);
    gc_str_add(s, ".gau");
    if (present) {
        gc_str_add(s, f->version[0] ? " (version " : " (no file version");
        gc_str_add(s, f->version);
        gc_str_add(s, ")");
    }
    gc_str_add(s, ": ");
}

/* The paragraph after a gauge's line when its file is not the pack's. */
static void say_not_ours(const char *gauge, size_t gauge_len, const gauge_file *f) {
    const wexa_gauge *row = table_row(gauge, gauge_len);
    gc_str s;
    if (!f->readable || f->ours) return;
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, "An older or changed copy: ");
    if (row && !f->version[0]) {
        gc_str_add(&s, "it has no file version that gaugecheck can read (a file cut short, or not a gauge), where "
                       "this pack's ");
        gc_str_add_n(&s, gauge, gauge_len);
        gc_str_add(&s, ".gau is version ");
        gc_str_add(&s, row->version);
        gc_str_add(&s, ".");
    } else if (row && !gc_streq(f->version, row->version)) {
        gc_str_add(&s, "its version is ");
        gc_str_add(&s, f->version);
        gc_str_add(&s, ", where this pack's ");
        gc_str_add_n(&s, gauge, gauge_len);
        gc_str_add(&s, ".gau is ");
        gc_str_add(&s, row->version);
        gc_str_add(&s, ".");
    } else {
        gc_str_add(&s, "it is not the ");
        gc_str_add_n(&s, gauge, gauge_len);
        gc_str_add(&s, ".gau of this pack (its SHA-256 sum differs), though its version is the same.");
    }
    gc_str_add(&s, " To use this pack's, copy it again from the Gauges folder of Wexa_Gauges-" GC_VERSION ".zip.");
    gc_say_wrapped(text, 2);
}

int gc_selftest(const gc_selftest_options *options) {
    static char dir[MAX_PATH * 2], given[MAX_PATH * 2], path[MAX_PATH * 3], how[200], why[9000], fix[2000];
    static gc_simulator sim;
    static gc_fssound_found fs;
    static gauge_file file;
    unsigned passed = 0, failed = 0, missing = 0, own = 0, present_count = 0, ours_count = 0, sound_count = 0;
    int in_simulator;
    gc_str s;
    size_t at = 0;
    gc_case c;
    gc_output_for_people();
    if (load_cases()) {
        gc_err_line("gaugecheck: its self-test's cases are missing from the program");
        return 1;
    }
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, "gaugecheck " GC_VERSION ": the self-test of the Wexa gauges");
    add_windows(&s);
    gc_say_wrapped(text, 2);
    if (options->folder) {
        folder_as_meant(options->folder, given, sizeof given);
        gc_str_begin(&s, how, sizeof how);
        gc_str_add(&s, "as given");
        if (!is_folder(given) || !gc_full_path(given, dir, sizeof dir)) {
            gc_str_begin(&s, text, sizeof text);
            gc_str_add(&s, "gaugecheck: there is no folder ");
            gc_str_add(&s, given);
            gc_say_wrapped(text, 2);
            return 1;
        }
    } else if (!find_folder(dir, sizeof dir, how, sizeof how)) {
        gc_say_wrapped("gaugecheck found no Wexa gauges (Wexa_*.gau) beside it, in the Gauges folder in its own "
                       "folder or beside it, or in the Gauges folder of a folder above it. Put gaugecheck.exe in "
                       "the simulator's Gauges folder, or name the folder: gaugecheck \"C:\\Program "
                       "Files\\...\\Gauges\"",
                       2);
        return 1;
    }
    in_simulator = gc_simulator_of(dir, &sim);

    /* which gauges these are: the simulator's, or copies (this pack's own
     * when every one is) */
    {
        const char *last = 0;
        size_t last_len = 0;
        at = 0;
        while (next_case(&at, &c)) {
            if (last && c.gauge_len == last_len && bundle_same(c.gauge, last, last_len)) continue;
            last = c.gauge;
            last_len = c.gauge_len;
            gauge_path(path, sizeof path, dir, c.gauge, c.gauge_len);
            if (!is_file(path)) continue;
            present_count++;
            read_gauge_file(path, c.gauge, c.gauge_len, &file);
            ours_count += file.ours;
            sound_count += file.imports_sound;
        }
    }
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, "Checking the gauges in ");
    gc_str_add(&s, dir);
    gc_str_add(&s, " (");
    gc_str_add(&s, how);
    gc_str_add(&s, "). ");
    if (in_simulator) {
        gc_str_add(&s, "It is the Gauges folder of the simulator in ");
        gc_str_add(&s, sim.folder);
        gc_str_add(&s, " (");
        gc_str_add(&s, sim.program);
        gc_str_add(&s, " is there): these are the gauges the simulator loads.");
    } else {
        gc_str_add(&s, "It is not a simulator's Gauges folder (no FS2002.exe or FS2000.exe in the folder above "
                       "it): gaugecheck checks ");
        gc_str_add(&s, present_count && ours_count == present_count ? "this pack's own copies" : "the copies");
        gc_str_add(&s, " there, not the gauges a simulator loads, and does not look for FSSound.dll. To check "
                       "those, copy gaugecheck.exe into the simulator's Gauges folder and run it there.");
    }
    gc_say_wrapped(text, 2);
    if (in_simulator) gc_fssound_find(&sim, dir, &fs);
    if (in_simulator && sound_count) {
        gc_str_begin(&s, text, sizeof text);
        gc_str_add(&s, "FSSound.dll, which the switch needs: ");
        if (fs.found) {
            char words[300];
            gc_str_add(&s, "Windows takes ");
            gc_str_add(&s, fs.path);
            gc_str_add(&s, " (");
            gc_str_add(&s, fs.where);
            gc_str_add(&s, "): ");
            gc_fssound_words(fs.state, fs.lacking, words, sizeof words);
            gc_str_add(&s, words);
            if (fs.in_gauges) {
                gc_str_add(&s, " The copy in ");
                gc_str_add(&s, dir);
                gc_str_add(&s, " is not used: Windows does not look there.");
            }
        } else if (fs.in_gauges) {
            gc_str_add(&s, "only in ");
            gc_str_add(&s, dir);
            gc_str_add(&s, ", where Windows does not look when the simulator loads a gauge.");
        } else {
            gc_str_add(&s, "none where Windows looks when the simulator loads a gauge (");
            gc_str_add(&s, sim.folder);
            gc_str_add(&s, ", then Windows' own folders).");
        }
        gc_say_wrapped(text, 2);
    }

    /* gaugecheck's own checks first: a PC where they do not hold cannot
     * judge the gauges */
    if (gc_own_checks(&own, why, sizeof why, 0)) {
        gc_str_begin(&s, text, sizeof text);
        gc_str_add(&s, "gaugecheck's own checks: FAIL: ");
        gc_str_add(&s, why);
        gc_say_wrapped(text, 2);
        gc_say_wrapped("What to do: gaugecheck cannot judge the gauges on this PC. Ask where you got the pack "
                       "(the site or the aircraft's maker it came from: the pack has no address of its own), and "
                       "send the report (gaugecheck --report report.txt) and which Windows and PC you have.",
                       2);
        return 1;
    }
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, "gaugecheck's own checks: PASS (");
    gc_str_int(&s, own);
    gc_str_add(&s, ")\n");
    gc_say(text);

    /* the cases come grouped by gauge; a gauge stops at its first failed case */
    at = 0;
    if (next_case(&at, &c)) {
        gc_case first = c;
        for (;;) {
            unsigned checks = 0;
            int present, gauge_failed = 0, more, sound = 0, sound_fails = 0;
            gauge_path(path, sizeof path, dir, first.gauge, first.gauge_len);
            present = is_file(path);
            if (present) {
                read_gauge_file(path, first.gauge, first.gauge_len, &file);
                sound = file.imports_sound;
                if (sound && in_simulator)
                    sound_fails = sound_library_fails(&sim, &fs, dir, why, sizeof why, fix, sizeof fix);
            }
            c = first;
            do {
                if (present && !gauge_failed) {
                    const wexa_gauge *row = table_row(first.gauge, first.gauge_len);
                    if (run_case(path, &c, row ? row->kind : 0)) gauge_failed = 1;
                    else checks += c.expects;
                }
                more = next_case(&at, &c);
            } while (more && c.gauge_len == first.gauge_len &&
                     bundle_same(c.gauge, first.gauge, first.gauge_len));

            gc_str_begin(&s, text, sizeof text);
            begin_gauge_line(&s, first.gauge, first.gauge_len, &file, present);
            if (!present) {
                gc_str_add(&s, options->only_present ? "not checked: not in " : "MISSING: not in ");
                gc_str_add(&s, dir);
                gc_say_wrapped(text, 2);
            } else if (gauge_failed || sound_fails) {
                gc_str_add(&s, "FAIL: ");
                if (sound_fails) {
                    gc_str_add(&s, why);
                    if (!gauge_failed) {
                        gc_str_add(&s, " Its ");
                        gc_str_int(&s, checks);
                        gc_str_add(&s, " checks passed with gaugecheck's own stand-in for FSSound.dll.");
                    } else {
                        gc_str_add(&s, " And with gaugecheck's own stand-in for FSSound.dll: ");
                    }
                }
                if (gauge_failed) gc_str_add(&s, failed_what);
                gc_say_wrapped(text, 2);
                if (sound_fails) gc_say_wrapped(fix, 2);
                if (gauge_failed) gc_say_wrapped(failed_ours ? what_to_do_ours : what_to_do, 2);
                if (gauge_failed && failed_detail[0]) {
                    gc_str_begin(&s, text, sizeof text);
                    gc_str_add(&s, "For the pack's makers: ");
                    gc_str_add(&s, failed_detail);
                    gc_say_wrapped(text, 2);
                }
            } else {
                gc_str_add(&s, "PASS (");
                gc_str_int(&s, checks);
                gc_str_add(&s, checks == 1 ? " check" : " checks");
                if (sound) gc_str_add(&s, ", with gaugecheck's own stand-in for FSSound.dll");
                gc_str_add(&s, ")");
                gc_say_wrapped(text, 2);
            }
            if (present) say_not_ours(first.gauge, first.gauge_len, &file);
            if (!present) missing += !options->only_present;
            else if (gauge_failed || sound_fails) failed++;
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
    if (missing) {
        gc_str_begin(&s, text, sizeof text);
        gc_str_add(&s, "What to do about a missing gauge: copy it from the Gauges folder of the Wexa archive into ");
        gc_str_add(&s, dir);
        gc_str_add(&s, ".");
        gc_say_wrapped(text, 2);
    }

    if (options->sums) {
        const char *last = 0;
        size_t last_len = 0;
        gc_say("SHA-256 sums of the gauges here, each against this pack's own:\n");
        at = 0;
        while (next_case(&at, &c)) {
            if (last && c.gauge_len == last_len && bundle_same(c.gauge, last, last_len)) continue;
            last = c.gauge;
            last_len = c.gauge_len;
            gauge_path(path, sizeof path, dir, c.gauge, c.gauge_len);
            if (!is_file(path)) continue;
            read_gauge_file(path, c.gauge, c.gauge_len, &file);
            gc_str_begin(&s, text, sizeof text);
            gc_str_add_n(&s, c.gauge, c.gauge_len);
            gc_str_add(&s, ".gau: ");
            gc_str_add(&s, !file.readable ? "cannot be read" : file.ours ? "this pack's" : "not this pack's (an older or changed copy)");
            gc_str_add(&s, "\n");
            if (file.readable) {
                gc_str_add(&s, "  ");
                gc_str_add(&s, file.sum);
                gc_str_add(&s, "\n");
            }
            gc_say(text);
        }
    }
    return passed > 0 && failed == 0 && missing == 0 ? 0 : 1;
}
