/*
 * gc_load.c - a module loaded and bound as the host does it: Windows' own
 * loader (LoadLibraryA, so the library entry runs as Windows runs it),
 * `Linkage` and `ImportTable` by GetProcAddress, the host's service table
 * written into ImportTable's 0x0F entry, module_init; and at the end
 * module_deinit and FreeLibrary.  The library entry runs inside the
 * loader's two calls, which go through the thunk (gc_call_loader) for the
 * host's x87 state and the contract's checks.  NT's and Wine's loaders
 * save and restore EBX, ESI, EDI, EBP and ESP around the entry, so of the
 * register checks only the x87 and flag checks can catch a library entry
 * there; Windows 9x's loader may pass more on.
 *
 * Also here: the FSSound.dll stand-in, written to a folder of our own under
 * %TEMP% and loaded before a module that imports the sound library, and
 * the image of a module as Windows mapped it.
 */
#include <windows.h>
#undef GPTR

#include "gauge_host.h"
#include "gc_host.h"
#include "gc_num.h"
#include "gc_pe.h"

gc_module gc_mod;

int gc_in_module(uint32_t a) { return gc_mod.loaded && a >= gc_mod.base && a - gc_mod.base < gc_mod.size; }

static void file_names(const char *path) {
    const char *base = path, *p;
    size_t n;
    char *dot = 0;
    for (p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    gc_one_line(base, gc_strlen(base), gc_mod.file, sizeof gc_mod.file);
    n = gc_one_line(base, gc_strlen(base), gc_mod.name, sizeof gc_mod.name);
    for (p = gc_mod.name; p < gc_mod.name + n; ++p)
        if (*p == '.') dot = (char *)p;
    if (dot && dot > gc_mod.name) *dot = 0;
}

/* "cannot load FILE: " and the reason, from up to two parts. */
static void cannot_load(const char *why, const char *more) {
    gc_str s;
    static char copy[8192];
    gc_str_begin(&s, copy, sizeof copy);
    gc_str_add(&s, why);
    if (more) gc_str_add(&s, more);
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    gc_str_add(&s, "cannot load ");
    gc_str_add(&s, gc_mod.file);
    gc_str_add(&s, ": ");
    gc_str_add(&s, copy);
}

static const char *windows_error_text(DWORD err) {
    switch (err) {
    case ERROR_MOD_NOT_FOUND:
    case 1157: /* ERROR_DLL_NOT_FOUND, as Windows 9x says it */
        return "a library it needs is not available";
    case ERROR_PROC_NOT_FOUND:
        return "a library it needs lacks an entry it imports";
    case ERROR_BAD_EXE_FORMAT:
        return "it is not a Windows module";
    case ERROR_NOACCESS:
        return "its entry routine faulted as Windows loaded it";
    default:
        return "Windows does not load it";
    }
}

/* More of the failure's sentence. */
static void add_to_failure(const char *a, const char *b) {
    size_t len = gc_strlen(gc_failure);
    gc_str s = {gc_failure, sizeof gc_failure, len};
    gc_str_add(&s, a);
    if (b) gc_str_add(&s, b);
}

static void cannot_load_at(const char *why, uint32_t a, const char *rest) {
    char t[12];
    gc_hex32_text(a, t);
    cannot_load(why, t);
    add_to_failure(rest, 0);
}

/* "cannot load FILE: what Windows' error means (Windows error N)" */
static void cannot_load_error(DWORD err) {
    char t[24];
    gc_i64_text(err, t);
    cannot_load(windows_error_text(err), " (Windows error ");
    add_to_failure(t, ")");
}

/* ---- the file's own headers ------------------------------------------------------- */

/* The whole file, when it is a regular file of at most `cap` bytes. */
uint8_t *gc_read_file(const char *path, DWORD cap, DWORD *len) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    uint8_t *data;
    DWORD size, got = 0;
    if (f == INVALID_HANDLE_VALUE) return 0;
    size = GetFileSize(f, 0);
    if (size == 0xffffffffu || size > cap) {
        CloseHandle(f);
        return 0;
    }
    data = (uint8_t *)gc_alloc(size);
    if (!data || !ReadFile(f, data, size, &got, 0) || got != size) {
        gc_free(data);
        CloseHandle(f);
        return 0;
    }
    CloseHandle(f);
    *len = size;
    return data;
}

/* The preferred base and size from the file's own headers. */
static int file_image_range(const char *path, uint32_t *base, uint32_t *size) {
    DWORD len = 0;
    uint8_t *data = gc_read_file(path, 64u << 20, &len);
    gc_pe pe;
    int ok = data && gc_pe_open(&pe, data, len);
    if (ok) {
        *base = gc_pe_image_base(&pe);
        *size = gc_pe_image_size(&pe);
    }
    gc_free(data);
    return ok ? 0 : -1;
}

int gc_imports_sound_library(const char *path) {
    DWORD len = 0;
    uint8_t *data = gc_read_file(path, 64u << 20, &len);
    gc_pe pe;
    /* a file we cannot read as a module: Windows will say why */
    int found = !(data && gc_pe_open(&pe, data, len)) || gc_pe_imports(&pe, "FSSound.dll") != 0;
    gc_free(data);
    return found;
}

/* ---- loading ---------------------------------------------------------------------- */

static void *reserved;
static char entry_what[1300];

static const char *entry_name(void) {
    gc_str s;
    gc_str_begin(&s, entry_what, sizeof entry_what);
    gc_str_add(&s, gc_mod.name);
    gc_str_add(&s, ": its entry routine (library entry)");
    return entry_what;
}

static void reserve_preferred_base(const char *full) {
    uint32_t base, size;
    if (file_image_range(full, &base, &size) == 0)
        reserved = VirtualAlloc((void *)base, size, MEM_RESERVE, PAGE_NOACCESS);
}

static void release_reservation(void) {
    if (reserved) {
        VirtualFree(reserved, 0, MEM_RELEASE);
        reserved = 0;
    }
}

/* LoadLibraryA through the thunk.  0 with the handle (or none, with
 * Windows' error in *err); 1 with the sentence. */
static int load_library(const char *full, HMODULE *handle, DWORD *err) {
    uint32_t eax = 0;
    int failed;
    SetLastError(0);
    failed = gc_call_loader((uint32_t)LoadLibraryA, entry_name(), (uint32_t)full, &eax);
    *err = GetLastError();
    *handle = (HMODULE)eax;
    if (failed && *handle) {
        /* the library entry returned having broken a rule: the module is
         * attached all the same, and must not stay so, or the next load
         * would find it attached without an entry call */
        static char keep[8192];
        gc_str s;
        uint32_t ignored;
        gc_str_begin(&s, keep, sizeof keep);
        gc_str_add(&s, gc_failure);
        gc_call_loader((uint32_t)FreeLibrary, entry_name(), (uint32_t)*handle, &ignored);
        *handle = 0;
        gc_fail_text(keep, 0, 0);
    }
    return failed;
}

static void traced_entry(int reason, int result) {
    gc_json *j = gc_line();
    gc_json_text(j, "call", "DllMain");
    gc_json_int(j, "reason", reason);
    gc_json_int(j, "return", result);
    gc_emit(j);
}

int gc_load_module(const char *path, int away) {
    static char full[MAX_PATH * 2];
    DWORD attributes, err;
    HMODULE handle;
    IMAGE_DOS_HEADER *dos;
    IMAGE_NT_HEADERS *nt;
    uint32_t i;
    int bound = 0;
    gc_json *j;
    file_names(path);
    attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        cannot_load("the file cannot be opened", 0);
        return 1;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        cannot_load("it is a folder, not a regular file", 0);
        return 1;
    }
    if (!gc_full_path(path, full, sizeof full)) {
        cannot_load("its full path is longer than Windows takes", 0);
        return 1;
    }
    if (gc_imports_sound_library(full) && gc_sound_standin_load()) {
        static char keep[8192];
        gc_str s;
        gc_str_begin(&s, keep, sizeof keep);
        gc_str_add(&s, gc_failure);
        cannot_load(keep, 0);
        return 1;
    }
    if (away) reserve_preferred_base(full);
    if (load_library(full, &handle, &err)) {
        static char keep[8192];
        gc_str s;
        gc_str_begin(&s, keep, sizeof keep);
        gc_str_add(&s, gc_failure);
        cannot_load(keep, 0);
        release_reservation();
        return 1;
    }
    if (!handle) {
        release_reservation();
        if (err == ERROR_DLL_INIT_FAILED) {
            /* DllMain returned 0: Windows ran it and unloaded the module */
            traced_entry(1, 0);
            cannot_load("its entry routine returned 0 (failure) for process attach", 0);
        } else {
            cannot_load_error(err);
        }
        return 1;
    }
    dos = (IMAGE_DOS_HEADER *)handle;
    nt = (IMAGE_NT_HEADERS *)((uint8_t *)handle + dos->e_lfanew);
    gc_mod.handle = handle;
    gc_mod.base = (uint32_t)handle;
    gc_mod.size = nt->OptionalHeader.SizeOfImage;
    gc_mod.loaded = 1;
    traced_entry(1, 1);
    gc_mod.linkage = (uint32_t)GetProcAddress(handle, "Linkage");
    gc_mod.import_table = (uint32_t)GetProcAddress(handle, "ImportTable");
    if (!gc_mod.linkage || !gc_mod.import_table) {
        cannot_load("it does not export ", gc_mod.linkage ? "ImportTable" : "Linkage");
        return 2;
    }
    /* the host's service pointer goes into the 0x0F entry of ImportTable */
    for (i = 0; i < 64; ++i) {
        uint32_t at = gc_mod.import_table + i * sizeof(GAUGESIMPORT_ENTRY);
        if (!gc_readable(at, sizeof(GAUGESIMPORT_ENTRY))) {
            if (i == 0) {
                cannot_load_at("its ImportTable at ", at, " is not in readable memory");
                return 2;
            }
            break;
        }
        if (gc_rd32(at) == 0) break;
        if (gc_rd32(at) == IMPORT_ID_PANELS) {
            if (!gc_writable(at + 4, 4)) {
                cannot_load_at("its ImportTable lies in read-only memory (", gc_mod.import_table, ")");
                return 2;
            }
            gc_wr32(at + 4, (uint32_t)gc_panels_table());
            bound = 1;
            break;
        }
    }
    if (!bound) {
        cannot_load("its ImportTable has no 0x0F entry for the host's services", 0);
        return 2;
    }
    if (!gc_readable(gc_mod.linkage, sizeof(GAUGESLINKAGE))) {
        cannot_load("its Linkage is not in readable memory", 0);
        return 2;
    }
    gc_mod.gauge = gc_rd32(gc_mod.linkage + offsetof(GAUGESLINKAGE, gauge_table));
    if (!gc_mod.gauge) {
        cannot_load("its Linkage names no gauge", 0);
        return 2;
    }
    if (!gc_in_module(gc_mod.gauge)) {
        cannot_load_at("its gauge header ", gc_mod.gauge, " lies outside the module");
        return 2;
    }
    j = gc_line();
    gc_json_text(j, "call", "module_init");
    gc_emit(j);
    {
        uint32_t init = gc_rd32(gc_mod.linkage + offsetof(GAUGESLINKAGE, module_init));
        if (init && gc_call_module(init, "module_init", 0, 0, 0, 0, 0, 0)) {
            static char copy[8192];
            gc_str s;
            gc_str_begin(&s, copy, sizeof copy);
            gc_str_add(&s, gc_failure);
            cannot_load(copy, 0);
            return 2;
        }
    }
    return 0;
}

static void forget_module(void) {
    gc_services_forget();
    gc_mod.loaded = 0;
    gc_mod.handle = 0;
    release_reservation();
}

/* FreeLibrary as the library entry's call for the detach. */
static int free_library(void) {
    uint32_t eax = 0;
    int r = gc_call_loader((uint32_t)FreeLibrary, entry_name(), (uint32_t)gc_mod.handle, &eax);
    if (!r) traced_entry(0, eax ? 1 : 0);
    return r;
}

int gc_unload_module(void) {
    uint32_t deinit;
    int failed = 0;
    static char first[8192];
    gc_json *j = gc_line();
    gc_json_text(j, "call", "module_deinit");
    gc_emit(j);
    deinit = gc_rd32(gc_mod.linkage + offsetof(GAUGESLINKAGE, module_deinit));
    if (deinit && gc_call_module(deinit, "module_deinit", 0, 0, 0, 0, 0, 0)) {
        gc_str s;
        gc_str_begin(&s, first, sizeof first);
        gc_str_add(&s, gc_failure);
        failed = 1;
    }
    if (free_library() && !failed) {
        gc_str s;
        gc_str_begin(&s, first, sizeof first);
        gc_str_add(&s, gc_failure);
        failed = 1;
    }
    forget_module();
    if (failed) gc_fail_text(first, 0, 0);
    return failed;
}

void gc_drop_module(int traced) {
    static char keep[8192];
    gc_str k;
    if (!gc_mod.handle) return;
    gc_str_begin(&k, keep, sizeof keep);
    gc_str_add(&k, gc_failure);
    if (!traced) gc_muted++;
    free_library();
    if (!traced) gc_muted--;
    forget_module();
    gc_str_begin(&k, gc_failure, sizeof gc_failure);
    gc_str_add(&k, keep);
}

/* ---- the image as Windows mapped it ------------------------------------------------ */

int gc_with_image(const char *module_path, int away, gc_image_fn take, void *ctx) {
    static char full[MAX_PATH * 2];
    static const gc_run_options quiet = {0x027f, 0, 0, 0, 0};
    const gc_run_options *before = gc_opt;
    HMODULE h;
    DWORD err;
    IMAGE_NT_HEADERS *nt;
    int r;
    uint32_t ignored;
    gc_opt = &quiet;
    gc_calls_reset();
    file_names(module_path);
    if (!gc_full_path(module_path, full, sizeof full)) {
        cannot_load("its full path is longer than Windows takes", 0);
        gc_opt = before;
        return 1;
    }
    if (gc_imports_sound_library(full) && gc_sound_standin_load()) {
        static char keep[8192];
        gc_str s;
        gc_str_begin(&s, keep, sizeof keep);
        gc_str_add(&s, gc_failure);
        cannot_load(keep, 0);
        gc_opt = before;
        return 1;
    }
    if (away) reserve_preferred_base(full);
    if (load_library(full, &h, &err)) {
        static char keep[8192];
        gc_str s;
        gc_str_begin(&s, keep, sizeof keep);
        gc_str_add(&s, gc_failure);
        cannot_load(keep, 0);
        release_reservation();
        gc_opt = before;
        return 1;
    }
    if (!h) {
        cannot_load_error(err);
        release_reservation();
        gc_opt = before;
        return 1;
    }
    nt = (IMAGE_NT_HEADERS *)((uint8_t *)h + ((IMAGE_DOS_HEADER *)h)->e_lfanew);
    r = take(ctx, (uint32_t)h, nt->OptionalHeader.SizeOfImage);
    gc_call_loader((uint32_t)FreeLibrary, entry_name(), (uint32_t)h, &ignored);
    release_reservation();
    gc_opt = before;
    return r;
}

/* ---- the FSSound.dll stand-in ------------------------------------------------------ */

typedef void(__stdcall *standin_bind_fn)(void *load, void *play, void *release);
static HMODULE standin;
static char temp_dir[MAX_PATH + 1], standin_dir[MAX_PATH + 64], standin_path[MAX_PATH + 80];
static const char folder_prefix[] = "gaugecheck-";

extern void gc_svc_sound_load(void), gc_svc_sound_play(void), gc_svc_sound_release(void);

/* %TEMP% with its backslash, or 0 when Windows gives none that exists. */
static int find_temp(void) {
    DWORD n = GetTempPathA(sizeof temp_dir, temp_dir), a;
    if (n == 0 || n >= sizeof temp_dir - 1) return 0;
    if (temp_dir[n - 1] != '\\') {
        temp_dir[n++] = '\\';
        temp_dir[n] = 0;
    }
    a = GetFileAttributesA(temp_dir);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

static void remove_folder(const char *dir) {
    static char file[MAX_PATH + 80];
    gc_str s;
    gc_str_begin(&s, file, sizeof file);
    gc_str_add(&s, dir);
    gc_str_add(&s, "\\FSSound.dll");
    DeleteFileA(file);
    RemoveDirectoryA(dir);
}

int gc_failure_is_ours;

int gc_sound_standin_load(void) {
    HRSRC r = FindResourceA(0, "FSSOUND_STANDIN", (LPCSTR)RT_RCDATA);
    HGLOBAL g = r ? LoadResource(0, r) : 0;
    const void *p = g ? LockResource(g) : 0;
    DWORD size = r ? SizeofResource(0, r) : 0, written = 0;
    HANDLE f;
    gc_str s;
    standin_bind_fn bind;
    char pid[24];
    if (standin) return 0;
    gc_failure_is_ours = 1;
    if (!p) {
        gc_fail_text("gaugecheck: its FSSound.dll stand-in is missing from the program", 0, 0);
        return 1;
    }
    if (!find_temp()) {
        gc_fail_text("gaugecheck needs a folder for its FSSound.dll stand-in, and the temporary folder (TEMP) ",
                     temp_dir[0] ? temp_dir : "", temp_dir[0] ? " does not exist" : "is not set");
        return 1;
    }
    gc_i64_text(GetCurrentProcessId(), pid);
    gc_str_begin(&s, standin_dir, sizeof standin_dir);
    gc_str_add(&s, temp_dir);
    gc_str_add(&s, folder_prefix);
    gc_str_add(&s, pid);
    gc_str_begin(&s, standin_path, sizeof standin_path);
    gc_str_add(&s, standin_dir);
    gc_str_add(&s, "\\FSSound.dll");
    CreateDirectoryA(standin_dir, 0);
    f = CreateFileA(standin_path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (f == INVALID_HANDLE_VALUE || !WriteFile(f, p, size, &written, 0) || written != size) {
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        remove_folder(standin_dir); /* no partial file left behind */
        gc_fail_text("gaugecheck: cannot write its FSSound.dll stand-in to ", standin_path, 0);
        return 1;
    }
    CloseHandle(f);
    /* Loaded first, by its full path: a module that imports FSSound.dll
     * then finds this one already in the process, whatever the folders
     * hold. */
    standin = LoadLibraryA(standin_path);
    bind = standin ? (standin_bind_fn)(void (*)(void))GetProcAddress(standin, "gaugecheck_bind") : 0;
    if (!bind) {
        if (standin) FreeLibrary(standin);
        standin = 0;
        remove_folder(standin_dir);
        gc_fail_text("gaugecheck: cannot load its FSSound.dll stand-in from ", standin_path, 0);
        return 1;
    }
    bind((void *)gc_svc_sound_load, (void *)gc_svc_sound_play, (void *)gc_svc_sound_release);
    gc_failure_is_ours = 0;
    return 0;
}

void gc_sound_standin_unload(void) {
    if (!standin) return;
    FreeLibrary(standin);
    standin = 0;
    remove_folder(standin_dir);
}

/* Folders of earlier runs that ended without removing theirs (Ctrl+C, a
 * closed console, a crash): gaugecheck-PID where no process PID runs. */
void gc_remove_stale_folders(void) {
    static char pattern[MAX_PATH + 32], dir[MAX_PATH + 300];
    WIN32_FIND_DATAA found;
    HANDLE h;
    gc_str s;
    if (!find_temp()) return;
    gc_str_begin(&s, pattern, sizeof pattern);
    gc_str_add(&s, temp_dir);
    gc_str_add(&s, folder_prefix);
    gc_str_add(&s, "*");
    h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const char *digits = found.cFileName + sizeof folder_prefix - 1;
        int64_t pid;
        HANDLE process;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (gc_parse_int(digits, gc_strlen(digits), 1, 0xffffffffll, &pid) != GC_NUM_OK) continue;
        if ((DWORD)pid == GetCurrentProcessId()) continue;
        process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
        if (process) {
            /* running still (or its number taken by another process) */
            CloseHandle(process);
            continue;
        }
        gc_str_begin(&s, dir, sizeof dir);
        gc_str_add(&s, temp_dir);
        gc_str_add(&s, found.cFileName);
        remove_folder(dir);
    } while (FindNextFileA(h, &found));
    FindClose(h);
}
