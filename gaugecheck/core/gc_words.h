/*
 * gc_words.h - a self-test case's failed expect in a panel builder's
 * words: what the gauge should have done and what it did, with the
 * case's own values in the readme's units ("at a fuel pressure of 1152 psf
 * (8 psi) the lamp should be dark, and it was lit").  The script language
 * stays as it is: the words come from the gauge's kind, the steps before
 * the expect and the two trace lines.  Portable C: no Windows calls.
 */
#ifndef GC_WORDS_H
#define GC_WORDS_H

#include <stddef.h>
#include <stdint.h>

typedef struct gc_case_failure {
    const char *kind;        /* the gauge's kind (the gauge table's): "pressure_lamp", ... */
    const char *script;      /* the case's script and its length */
    size_t script_len;
    unsigned line;           /* the line of the expect that failed, from 1 */
    const char *want;        /* the trace line it expected, compact, NUL-ended */
    const char *instead;     /* the line of its kind that came instead (NUL-ended), or 0 */
    uint32_t hidden;         /* the image flag of an element not drawn (the host's IMAGE_HIDDEN) */
} gc_case_failure;

/* Writes the sentence (with its full stop, from a small letter) into out;
 * 1, or 0 when the expected line is of no kind it has words for. */
int gc_case_words(const gc_case_failure *f, char *out, size_t cap);

/* A case whose step on line f->line ended with the gauge breaking the
 * host's calling contract (or faulting) rather than an expect missing:
 * the step in words and what that means ("on a click at (15, 25), the
 * gauge broke a rule ...").  want and instead are not read.  1. */
int gc_case_broke_words(const gc_case_failure *f, char *out, size_t cap);

#endif
