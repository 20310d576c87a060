/*
 * gc_script.h - the bench's script language, read as the bench reads it.
 *
 * Lines come from a reader callback (a file or standard input); a UTF-8
 * byte-order mark before the first line is skipped, a line longer than
 * 65,536 bytes is refused while it is read, `#` starts a comment.  Each line
 * becomes a step from one table (gc_steps in gc_script.c): its words, the
 * step's own checks and its numbers, with the bench's sentences on error.
 * Portable C: no Windows calls.
 */
#ifndef GC_SCRIPT_H
#define GC_SCRIPT_H

#include <stddef.h>
#include <stdint.h>

#define GC_MAX_SCRIPT_LINE 65536
#define GC_MAX_WORD 4096
#define GC_MAX_WORDS 64
#define GC_MAX_MOUSE_ENTRIES 256
#define GC_DEFAULT_MOUSE_FLAGS 0x20000000u

/* Reads up to cap bytes; 0 and *got = 0 at the end, -1 when it cannot. */
typedef int (*gc_read_fn)(void *ctx, char *buf, size_t cap, size_t *got);

typedef struct gc_script {
    gc_read_fn read;
    void *ctx;
    char chunk[8192];
    size_t pos, end;
    int at_end;
    unsigned number; /* of the line last read, from 1 */
    size_t line_len;
    char line[GC_MAX_SCRIPT_LINE + 1];
} gc_script;

void gc_script_open(gc_script *s, gc_read_fn read, void *ctx);

/* 1: a line is in s->line; 0: the script ended; -1: a fault, its sentence
 * in err (the line's number is s->number). */
int gc_script_next(gc_script *s, char *err, size_t cap);

typedef enum gc_step_kind {
    /* An expect step: no step the host runs (so outside the steps' switch),
     * not traced, answered from the trace by gc_expect_check with
     * step->expect.  A member of its own, so that C++ readers of the type
     * hold a value the enumeration has. */
    GC_STEP_EXPECT = -1,
    GC_STEP_INSTALL,
    GC_STEP_INITIALIZE,
    GC_STEP_UPDATE,
    GC_STEP_DRAW,
    GC_STEP_KILL,
    GC_STEP_QUERY,
    GC_STEP_GENERATE,
    GC_STEP_SET,
    GC_STEP_MOUSE,
    GC_STEP_HANDLER,
    GC_STEP_SIZE,
    GC_STEP_SOUND_LOAD,
    GC_STEP_SOUND_PLAY,
    GC_STEP_FPU,
    GC_STEP_FLAGS,
    GC_STEP_LIGHT,
    GC_STEP_MODEL,
    GC_STEP_PNG,
    GC_STEP_FRAME,
    GC_STEP_UNLOAD
} gc_step_kind;

/* One step, parsed.  Words point into `text` (each one-line, NUL-ended). */
typedef struct gc_step {
    gc_step_kind kind;
    char name[GC_MAX_WORD * 4 + 16]; /* "install", "sound load", ... as traced */
    int word_count;
    const char *words[GC_MAX_WORDS];
    int64_t ints[4];    /* the step's numbers, in order */
    int int_count;
    double real;        /* set's value */
    int32_t results[GC_MAX_WORDS]; /* sound load / play */
    int result_count;
    uint16_t fpu_control; /* fpu */
    int on;               /* light, model */
    const char *expect;   /* expect: the trace line, blanks outside strings taken out */
    char text[GC_MAX_SCRIPT_LINE * 5 + GC_MAX_WORDS]; /* an expect's text is made one-line beside itself */
} gc_step;

/* Splits `line` into words and checks their length.  0: no words (a blank
 * or comment line); 1: words in step->words and the traced name in
 * step->name; -1: a fault, its sentence in err.  An expect step keeps the
 * rest of its line as one word (its trace line may hold blanks and '#'),
 * and its kind is GC_STEP_EXPECT already: it is not traced. */
int gc_step_split(const char *line, size_t len, gc_step *step, char *err, size_t cap);

/* The step's own checks and numbers, after its line is traced.  0 or -1
 * with the sentence in err. */
int gc_step_parse(gc_step *step, char *err, size_t cap);

/* The control word of an fpu setting ("double nearest masked"), as words.
 * 0 or -1 with the sentence in err. */
int gc_fpu_setting(const char *const *words, int count, uint16_t *control, char *err, size_t cap);

/* A run's expect steps, answered as the bench answers them: an expect
 * finds its line among the trace lines written since the line the expect
 * before it matched, and moves past it. */
typedef struct gc_expect {
    size_t from;         /* in the trace: where the next expect starts looking */
    unsigned matched_by; /* script line of the expect that matched last; 0: none yet */
    /* after a miss: the first line of the expected kind that came instead,
     * as a span of the trace (instead_len 0: none came) */
    size_t instead, instead_len;
} gc_expect;

void gc_expect_begin(gc_expect *x);

/* Checks one expect step (its compact trace line `want`, script line
 * `line`) against the run's whole trace so far (JSON lines, each ending in
 * '\n').  0: the line came; -1: it did not, the bench's sentence in err
 * (what came instead, or that nothing like it came). */
int gc_expect_check(gc_expect *x, const char *trace, size_t trace_len, const char *want, unsigned line, char *err,
                    size_t cap);

/* The trace's name of a pointer event's flags, as the bench writes it:
 * "click", "drag+release"; bits without a name as 0xNNNNNNNN; "none" for 0. */
void gc_mouse_event_text(uint32_t flags, char *out, size_t cap);

#endif
