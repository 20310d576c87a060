/* gc_owncheck.h - gaugecheck's own checks of its contract checks. */
#ifndef GC_OWNCHECK_H
#define GC_OWNCHECK_H

#include <stddef.h>

/* Called after each check with what its routine does and the sentence
 * its call ended with. */
typedef void (*gc_own_check_fn)(const char *what, const char *sentence);

/* 0 with *count checks held, or -1 with the sentence of the one that did
 * not hold in `why`. */
int gc_own_checks(unsigned *count, char *why, size_t cap, gc_own_check_fn each);

#endif
