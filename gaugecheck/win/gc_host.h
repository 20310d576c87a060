/*
 * gc_host.h - gaugecheck's host: one module loaded by Windows' own loader,
 * the host's services and the sound library's three entries answered in
 * this process, and the bench's script steps, writing the bench's trace.
 *
 * Its rooms, each in a file of its own:
 *   gc_load.c      loading and binding a module, the FSSound.dll stand-in,
 *                  the image as Windows mapped it
 *   gc_services.c  the host's services (PANELS) and the sound library's
 *                  answers: variables, elements, pictures, mouse tables
 *   gc_calls.c     calls into module code: the thunk, the contract checked
 *                  at every return and every service call, faults and traps
 *   gc_steps.c     the script's steps, one run of a script on a module
 * This header is what they share; gc_run and gc_map_image are what the
 * commands (gc_main.c, gc_selftest.c) use.
 */
#ifndef GC_HOST_H
#define GC_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "gc_script.h"
#include "gc_text.h"

/* ---- what the commands use ---------------------------------------------------- */

/* Where trace lines go: standard output, or a buffer for the self-test. */
typedef void (*gc_line_sink)(void *ctx, const char *line, size_t len);

typedef struct gc_run_options {
    uint16_t fpu_control; /* the host's x87 control word at start */
    int away;             /* reserve the module's preferred base first */
    int relative;         /* addresses inside the module as offsets from its base */
    gc_line_sink sink;
    void *sink_ctx;
} gc_run_options;

/* The sentence of the last failure ("SCRIPT:LINE: ..." or "cannot load ..."). */
extern char gc_failure[8192];

/* When the last run failed at an expect step: its line, the trace line it
 * expected, and the line of that kind that came instead (came 0: none),
 * for the self-test to tell in words. */
typedef struct gc_missed_expect {
    int missed, came;
    unsigned line;
    char want[4096], instead[4096];
} gc_missed_expect;
extern gc_missed_expect gc_missed;

/* Loads MODULE (a path), runs the script's steps, unloads.  0, or 1 with
 * the sentence in gc_failure. */
int gc_run(const char *module_path, const char *script_label, gc_script *script, const gc_run_options *options);

/* Loads the module as Windows maps it (its preferred base reserved first
 * with `away`), and calls `take` with its image: base and size.  The module
 * is unloaded again before this returns.  0, or 1 with the sentence in
 * gc_failure. */
typedef int (*gc_image_fn)(void *ctx, uint32_t base, uint32_t size);
int gc_with_image(const char *module_path, int away, gc_image_fn take, void *ctx);

/* The cost of the gauge's frame routines on this PC: the module loaded and
 * installed, then each of update, generate, draw and query called `calls`
 * times; `report` gets each routine's name, the calls and the nanoseconds
 * they took together.  0, or 1 with the sentence. */
typedef void (*gc_time_fn)(const char *routine, unsigned calls, uint64_t nanoseconds);
int gc_time_routines(const char *module_path, unsigned calls, gc_time_fn report);

/* Does the module file at `path` import FSSound.dll?  (Read from its
 * import directory, without loading it.) */
int gc_imports_sound_library(const char *path);

/* Our FSSound.dll stand-in, written to a folder of our own under %TEMP%
 * and loaded before any module that imports the sound library, so its
 * imports find it.  0 or 1 with the sentence in gc_failure.  The unload
 * removes the folder; gc_remove_stale_folders removes those that ended
 * processes left behind. */
int gc_sound_standin_load(void);
void gc_sound_standin_unload(void);
void gc_remove_stale_folders(void);
/* Set when the last failure was of gaugecheck's own setting up on this PC
 * (the stand-in), not of the module. */
extern int gc_failure_is_ours;

/* A library entry that faulted inside Windows' loader cannot be resumed
 * (the loader's lock is held, the module half attached): the process ends
 * after this is called with the sentence.  The commands set it to say
 * what they were doing. */
typedef void (*gc_fatal_fn)(const char *sentence);
extern gc_fatal_fn gc_on_fatal;

/* Windows helpers shared by the rooms and the commands. */
void *gc_alloc(size_t size);
void gc_free(void *p);
int gc_readable(uint32_t address, uint32_t size);
int gc_writable(uint32_t address, uint32_t size);
/* The whole file, when it is a regular file of at most `cap` bytes (free
 * it with gc_free); 0 otherwise. */
uint8_t *gc_read_file(const char *path, unsigned long cap, unsigned long *len);
/* A full path with backslashes (Windows 95's loader needs them), or 0
 * when it does not fit `cap`. */
int gc_full_path(const char *path, char *out, size_t cap);

/* ---- shared by the rooms ------------------------------------------------------ */

typedef struct gc_module {
    char name[1100]; /* file stem, one-line */
    char file[1100]; /* file name, one-line */
    void *handle;    /* HMODULE */
    uint32_t base, size;
    uint32_t linkage, import_table, gauge;
    int loaded;
} gc_module;

extern gc_module gc_mod;
extern const gc_run_options *gc_opt;

/* Memory of the module, word by word.  Doubles are moved as bits: an x87
 * load would quiet a signalling NaN. */
static inline uint32_t gc_rd32(uint32_t a) { return *(volatile uint32_t *)a; }
static inline void gc_wr32(uint32_t a, uint32_t v) { *(volatile uint32_t *)a = v; }
static inline uint64_t gc_rd64(uint32_t a) { return (uint64_t)gc_rd32(a) | (uint64_t)gc_rd32(a + 4) << 32; }
static inline void gc_wr64(uint32_t a, uint64_t v) {
    gc_wr32(a, (uint32_t)v);
    gc_wr32(a + 4, (uint32_t)(v >> 32));
}
int gc_in_module(uint32_t a);

/* The trace: a line is begun, filled and emitted (unless muted). */
gc_json *gc_line(void);
void gc_emit(gc_json *j);
void gc_address(gc_json *j, const char *key, uint32_t a); /* relative to the module with --relative */
extern int gc_muted;

/* Sentences: the failure text from up to three parts. */
void gc_fail_text(const char *a, const char *b, const char *c);

/* gc_calls.c: one call into module code, its contract checked.  0, or 1
 * with the sentence in gc_failure when it is the outermost call; a failed
 * nested call ends the outermost one.  `what`, when given, names the
 * routine in sentences instead of its address. */
int gc_call_module(uint32_t fn, const char *role, const char *what, const uint32_t *args, uint32_t argc,
                   int returns_double, uint32_t *eax, uint64_t *result);
/* The loader's calls (LoadLibraryA, FreeLibrary) run the library entry:
 * through the thunk for its checks, but a fault there cannot be resumed. */
int gc_call_loader(uint32_t fn, const char *what, uint32_t arg, uint32_t *eax);
/* Ends the outermost call with the sentence (a module error found by a
 * service). */
__attribute__((noreturn)) void gc_fail_call(const char *sentence);
void gc_describe_routine(uint32_t a, const char *role, char *out, size_t cap);
/* Forgets every call in progress: a run starts from none. */
void gc_calls_reset(void);
/* Set when a call into module code failed: the gauge broke the calling
 * contract, faulted or trapped, or misused a host service (cleared by
 * gc_calls_reset). */
extern int gc_failure_in_module;

/* gc_services.c */
void gc_services_reset(void);      /* a run's start: no variables, queues, model */
void gc_services_forget(void);     /* the module unloaded: its tables, pictures, sounds */
void *gc_panels_table(void);       /* the service table to bind into ImportTable */
int gc_var_set(uint32_t id, uint64_t bits);
void gc_model_switch(int on);
void gc_model_advance(void);
int gc_queue_sound_results(int play, const int32_t *results, int count);
int gc_pointer_event(int32_t x, int32_t y, uint32_t flags);
int gc_call_handler(unsigned number, int32_t x, int32_t y, uint32_t flags);
int gc_flags_line(void);           /* the flags step */
int gc_drawn_frame(const char *step, const char *file); /* the png and frame steps */
uint32_t gc_first_element(void);

/* gc_load.c: the module of a run.  0; 1 with the sentence (nothing
 * loaded); 2 with the sentence when the library is attached and must
 * still be freed. */
int gc_load_module(const char *path, int away);
int gc_unload_module(void);   /* module_deinit and FreeLibrary, traced */
void gc_drop_module(int traced); /* FreeLibrary after a failure, its sentence kept */

#endif
