/*
 * gc_owncheck.c - gaugecheck's own checks: the routines of gc_owncheck.S,
 * each breaking one rule, called through the thunk as module code is; each
 * must end its call with the sentence of that rule.  Run before the gauges
 * are judged, so that a PC where the checks do not hold is named, not
 * passed.
 */
#include <windows.h>

#include "gc_host.h"
#include "gc_owncheck.h"

void gc_own_clobbers_ebx(void);
void gc_own_leaves_x87_value(void);
void gc_own_divides_by_zero(void);
void gc_own_writes_null(void);
void gc_own_wrong_stack(void);
void gc_own_jumps_nowhere(void);
void gc_own_overflows_stack(void);
void gc_own_raises_noncontinuable(void);

/* (Called through the thunk by address, which sets up each call's
 * arguments and checks the stack as __stdcall.) */

/* One check: the routine, the control word it runs under, its argument
 * count, and the parts its sentence must hold (the second optional). */
static const struct {
    void (*routine)(void);
    const char *what;
    uint16_t control_word;
    uint32_t argc;
    const char *sentence, *also;
} checks[] = {
    {gc_own_clobbers_ebx, "clobbers EBX", 0x027f, 0, "returned with EBX changed", 0},
    {gc_own_leaves_x87_value, "leaves an x87 value", 0x027f, 0, "left 1 value on the x87 stack", 0},
    /* 0x027b: double precision, nearest, every exception masked but
     * zero-divide */
    {gc_own_divides_by_zero, "divides by zero", 0x027b, 0, "x87 zero-divide exception", "does not mask"},
    {gc_own_writes_null, "writes through a null pointer", 0x027f, 0, "write to unmapped memory 0x00000000", 0},
    {gc_own_wrong_stack, "returns with the wrong stack", 0x027f, 1, "(it popped 0 bytes of arguments, not 4)", 0},
    {gc_own_jumps_nowhere, "jumps to unmapped memory", 0x027f, 0, "jump to unmapped memory 0x00000010", 0},
    /* twice: the first overflow uses up the stack's guard page, which
     * must be back for the second */
    {gc_own_overflows_stack, "runs off its stack", 0x027f, 0, "it ran off the end of its stack", 0},
    {gc_own_overflows_stack, "runs off its stack again", 0x027f, 0, "it ran off the end of its stack", 0},
    {gc_own_raises_noncontinuable, "raises an exception that cannot be continued", 0x027f, 0,
     "exception 0xe0474301, raised as one that cannot be continued", 0},
};

static int holds(const char *text, const char *part) {
    size_t n = gc_strlen(part), i, k;
    for (i = 0; text[i]; ++i) {
        for (k = 0; k < n && text[i + k] == part[k]; ++k) {
        }
        if (k == n) return 1;
    }
    return 0;
}

static void ignore_line(void *ctx, const char *line, size_t len) {
    (void)ctx;
    (void)line;
    (void)len;
}

int gc_own_checks(unsigned *count, char *why, size_t cap, gc_own_check_fn each) {
    static gc_run_options o;
    static char what[200];
    unsigned i;
    gc_str s;
    o.sink = ignore_line;
    gc_opt = &o;
    *count = 0;
    for (i = 0; i < sizeof checks / sizeof checks[0]; ++i) {
        uint32_t arg = 0x0c0ffee0;
        int failed;
        gc_str_begin(&s, what, sizeof what);
        gc_str_add(&s, "gaugecheck's own check routine (");
        gc_str_add(&s, checks[i].what);
        gc_str_add(&s, ")");
        o.fpu_control = checks[i].control_word;
        gc_calls_reset();
        gc_failure[0] = 0;
        failed = gc_call_module((uint32_t)checks[i].routine, "own check", what, &arg, checks[i].argc, 0, 0, 0);
        if (each) each(checks[i].what, failed ? gc_failure : "(it returned as if nothing was wrong)");
        if (!failed || !holds(gc_failure, checks[i].sentence) || (checks[i].also && !holds(gc_failure, checks[i].also))) {
            gc_str_begin(&s, why, cap);
            gc_str_add(&s, "the routine that ");
            gc_str_add(&s, checks[i].what);
            gc_str_add(&s, " should have ended with a sentence holding \"");
            gc_str_add(&s, checks[i].sentence);
            gc_str_add(&s, failed ? "\", and ended with: " : "\", and returned as if nothing was wrong");
            if (failed) gc_str_add(&s, gc_failure);
            return -1;
        }
        (*count)++;
    }
    return 0;
}
