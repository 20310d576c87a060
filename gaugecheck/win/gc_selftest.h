/* gc_selftest.h - the self-test for users: the cases of selftest.txt (built
 * into the program) on each Wexa module beside it or in a folder. */
#ifndef GC_SELFTEST_H
#define GC_SELFTEST_H

/* Prints a line per gauge and a summary; 0 only when every gauge passed. */
int gc_selftest(const char *folder);

void gc_out(const char *p, unsigned int n);
void gc_out_text(const char *t);
void gc_out_flush(void);
void gc_err_line(const char *t);

#endif
