/* gc_selftest.h - the self-test for people: gaugecheck's own checks, then
 * the cases of selftest/ (built into the program) on each Wexa gauge in
 * the folder it finds or is given. */
#ifndef GC_SELFTEST_H
#define GC_SELFTEST_H

typedef struct gc_selftest_options {
    const char *folder; /* 0: look beside the program and in Gauges folders above it */
    int only_present;   /* a gauge not in the folder is not a failure */
    int sums;           /* print the SHA-256 sums of the gauges checked */
} gc_selftest_options;

/* Prints a line per gauge and a summary; 0 only when every gauge passed. */
int gc_selftest(const gc_selftest_options *options);

#endif
