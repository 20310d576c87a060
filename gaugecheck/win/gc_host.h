/*
 * gc_host.h - gaugecheck's host: one module loaded by Windows' own loader,
 * the host's services and the sound library's three entries answered in
 * this process, and the bench's script steps, writing the bench's trace.
 */
#ifndef GC_HOST_H
#define GC_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "gc_script.h"

/* Where trace lines go: standard output, or a buffer for the self-test. */
typedef void (*gc_line_sink)(void *ctx, const char *line, size_t len);

typedef struct gc_run_options {
    uint16_t fpu_control; /* the host's x87 control word at start */
    int away;             /* reserve the module's preferred base first */
    int relative;         /* addresses inside the module as offsets from its base */
    gc_line_sink sink;
    void *sink_ctx;
} gc_run_options;

/* The output of a run's sentences ("SCRIPT:LINE: ..." or "cannot load ..."). */
extern char gc_failure[8192];

/* Loads MODULE (a path), runs the script's steps, unloads.  0, or 1 with
 * the sentence in gc_failure. */
int gc_run(const char *module_path, const char *script_label, gc_script *script, const gc_run_options *options);

/* Loads the module as Windows maps it and gives its image: base and size.
 * 0, or 1 with the sentence in gc_failure.  The module stays loaded. */
int gc_map_image(const char *module_path, int away, uint32_t *base, uint32_t *size);

/* Our FSSound.dll stand-in, written out beside nothing the user has and
 * loaded before any module, so the switch's imports find it.  0 or 1 with
 * the sentence in gc_failure. */
int gc_sound_standin_load(void);
void gc_sound_standin_unload(void);

/* Windows helpers shared by the commands. */
void *gc_alloc(size_t size);
void gc_free(void *p);
int gc_readable(uint32_t address, uint32_t size);

#endif
