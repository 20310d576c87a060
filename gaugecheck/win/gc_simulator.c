/*
 * gc_simulator.c - see gc_simulator.h.
 *
 * Why the search is ours and not Windows': the copy the simulator would
 * load is only read here.  Loading it would run its library entry in
 * gaugecheck's process, and a module that imports FSSound.dll would then
 * bind to it instead of gaugecheck's stand-in, whose answers the switch's
 * cases count on.
 */
#include <windows.h>

#include "gc_host.h"
#include "gc_pe.h"
#include "gc_simulator.h"
#include "gc_text.h"

static const char *const programs[] = {"FS2002.exe", "FS2000.exe"};

static int is_file(const char *path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

static int same_letters(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b - 'A' + 'a') : *b;
        if (x != y) return 0;
    }
    return *a == *b;
}

/* `folder` and a file name in `out`, one backslash between. */
static void in_folder(char *out, size_t cap, const char *folder, const char *name) {
    gc_str s;
    gc_str_begin(&s, out, cap);
    gc_str_add(&s, folder);
    if (s.len && out[s.len - 1] != '\\') gc_str_add(&s, "\\");
    gc_str_add(&s, name);
}

int gc_simulator_of(const char *gauges, gc_simulator *sim) {
    static char path[MAX_PATH * 3];
    size_t n = gc_strlen(gauges), k, i;
    while (n > 0 && gauges[n - 1] == '\\') n--;
    for (k = n; k > 0 && gauges[k - 1] != '\\'; --k) {
    }
    /* named Gauges, with a folder above it */
    if (k < 2 || n - k != 6) return 0;
    {
        char last[7];
        for (i = 0; i < 6; ++i) last[i] = gauges[k + i];
        last[6] = 0;
        if (!same_letters(last, "Gauges")) return 0;
    }
    k--; /* the backslash before Gauges */
    if (k >= sizeof sim->folder) return 0;
    for (i = 0; i < k; ++i) sim->folder[i] = gauges[i];
    sim->folder[k] = 0;
    for (i = 0; i < sizeof programs / sizeof programs[0]; ++i) {
        in_folder(path, sizeof path, sim->folder, programs[i]);
        if (is_file(path)) {
            sim->program = programs[i];
            return 1;
        }
    }
    return 0;
}

gc_fssound_state gc_fssound_entries(const char *path, char *lacking) {
    static const uint32_t ordinals[3] = {7, 9, 14};
    unsigned long len = 0;
    uint8_t *data = gc_read_file(path, 64ul << 20, &len);
    gc_pe pe;
    gc_str s;
    int i, lacks = 0, unreadable = 0;
    gc_str_begin(&s, lacking, 16);
    if (!data) return GC_FSSOUND_UNREADABLE;
    if (!gc_pe_open(&pe, data, len)) {
        gc_free(data);
        return GC_FSSOUND_NOT_A_LIBRARY;
    }
    for (i = 0; i < 3; ++i) {
        int has = gc_pe_exports_ordinal(&pe, ordinals[i]);
        if (has < 0) {
            unreadable = 1;
        } else if (!has) {
            if (lacks++) gc_str_add(&s, ", ");
            gc_str_int(&s, ordinals[i]);
        }
    }
    gc_free(data);
    if (unreadable) return GC_FSSOUND_NO_EXPORTS;
    return lacks ? GC_FSSOUND_LACKS : GC_FSSOUND_HAS_ALL;
}

void gc_fssound_words(gc_fssound_state state, const char *lacking, char *out, size_t cap) {
    gc_str s;
    gc_str_begin(&s, out, cap);
    switch (state) {
    case GC_FSSOUND_HAS_ALL:
        gc_str_add(&s, "it has the entries 7, 9 and 14 that the boost pump switch uses: the switch can load with it.");
        break;
    case GC_FSSOUND_LACKS:
        gc_str_add(&s, "it lacks entry ");
        gc_str_add(&s, lacking);
        gc_str_add(&s, " of the entries 7, 9 and 14 that the boost pump switch uses: the switch will not load with it.");
        break;
    case GC_FSSOUND_NO_EXPORTS:
        gc_str_add(&s, "it exports nothing gaugecheck can read, so the switch cannot use it.");
        break;
    case GC_FSSOUND_NOT_A_LIBRARY:
        gc_str_add(&s, "not a 32-bit Windows library, so not an FSSound.dll the switch can use.");
        break;
    default:
        gc_str_add(&s, "cannot be read as a file.");
        break;
    }
}

/* The copy in `folder`, if there is one: out filled, 1. */
static int look_in(const char *folder, const char *where, gc_fssound_found *out) {
    if (!folder[0]) return 0;
    in_folder(out->path, sizeof out->path, folder, "FSSound.dll");
    if (!is_file(out->path)) return 0;
    out->found = 1;
    out->where = where;
    out->state = gc_fssound_entries(out->path, out->lacking);
    return 1;
}

void gc_fssound_find(const gc_simulator *sim, const char *gauges, gc_fssound_found *out) {
    static char system[MAX_PATH + 1], windows[MAX_PATH + 1], system16[MAX_PATH + 16], path[4096];
    UINT n;
    DWORD len;
    out->found = 0;
    out->in_gauges = 0;
    out->lacking[0] = 0;
    in_folder(out->gauges_copy, sizeof out->gauges_copy, gauges, "FSSound.dll");
    out->in_gauges = is_file(out->gauges_copy);
    if (look_in(sim->folder, "the simulator's own folder, where Windows looks first", out)) return;
    n = GetSystemDirectoryA(system, sizeof system);
    if (n == 0 || n >= sizeof system) system[0] = 0;
    n = GetWindowsDirectoryA(windows, sizeof windows);
    if (n == 0 || n >= sizeof windows) windows[0] = 0;
    /* NT's 16-bit system folder; on Windows 9x it is the system folder */
    system16[0] = 0;
    if (windows[0]) in_folder(system16, sizeof system16, windows, "SYSTEM");
    if (look_in(system, "Windows' system folder", out)) return;
    if (!same_letters(system16, system) && look_in(system16, "Windows' SYSTEM folder", out)) return;
    if (look_in(windows, "the Windows folder", out)) return;
    /* the folders of PATH, in order */
    len = GetEnvironmentVariableA("PATH", path, sizeof path);
    if (len > 0 && len < sizeof path) {
        char *at = path;
        while (*at) {
            char *end = at, *first = at;
            while (*end && *end != ';') end++;
            if (*end) *end++ = 0;
            /* a folder may be written in quotes */
            if (*first == '"') {
                size_t k = gc_strlen(++first);
                if (k && first[k - 1] == '"') first[k - 1] = 0;
            }
            if (look_in(first, "a folder of the PATH setting", out)) return;
            at = end;
        }
    }
}
