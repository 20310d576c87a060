/*
 * gc_num.h - numbers as text, exactly, without a C runtime.
 *
 * gaugecheck.exe has no C runtime, so it carries its own conversions.  They
 * follow the bench: reals parse as strtod does (correctly rounded) and print
 * as C++ std::to_chars does (the shortest text that reads back to the same
 * double, fixed or scientific whichever is shorter); integers as the bench's
 * parse_integer reads them.  Exact big-integer arithmetic throughout, so the
 * results do not depend on the x87 state.  Portable C: no Windows calls.
 */
#ifndef GC_NUM_H
#define GC_NUM_H

#include <stddef.h>
#include <stdint.h>

enum gc_num_status { GC_NUM_OK = 0, GC_NUM_SYNTAX = 1, GC_NUM_RANGE = 2 };

/* Longest text gc_format_double writes, with its NUL. */
#define GC_DOUBLE_TEXT 40

/* The shortest text of `v` as std::to_chars(first, last, v) writes it
 * ("20000", "7.5", "1e+300", "-0", "nan", "inf"); returns its length. */
int gc_format_double(double v, char *out);

/* The bench's trace form: to_chars text with ".0" added where it has no
 * '.' or exponent; non-finite values as the JSON strings "nan", "inf",
 * "-inf" (with their quotes). */
int gc_json_real_text(double v, char *out);

/* A decimal as the bench's script reads it: "nan", "inf", "-inf", or
 * [+-]digits[.digits][(e|E)[+-]digits] with at least one digit; rounded to
 * the nearest double, ties to even.  GC_NUM_RANGE when it rounds to an
 * infinity. */
int gc_parse_real(const char *text, size_t len, double *out);

/* [-][0x]digits as the bench reads it, within [min, max]. */
int gc_parse_int(const char *text, size_t len, int64_t min, int64_t max, int64_t *out);

/* Decimal text of an integer; returns its length (out holds 24 bytes). */
int gc_i64_text(int64_t v, char *out);
int gc_u64_text(uint64_t v, char *out);

/* "0x%08x" */
void gc_hex32_text(uint32_t v, char *out);
/* "0x%04x" */
void gc_hex16_text(uint16_t v, char *out);

/* Bits of a double and back, without type punning through the x87. */
uint64_t gc_double_bits(double v);
double gc_bits_double(uint64_t bits);

#endif
