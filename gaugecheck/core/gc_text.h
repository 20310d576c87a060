/*
 * gc_text.h - text for the trace: outside text made one valid UTF-8 line,
 * and JSON lines in the bench's form.  Portable C: no Windows calls.
 */
#ifndef GC_TEXT_H
#define GC_TEXT_H

#include <stddef.h>
#include <stdint.h>

/* Outside text as the bench shows it: control characters (C0, DEL, C1) and
 * bytes that are not part of valid UTF-8 as \xNN, other UTF-8 kept.
 * Writes at most cap-1 bytes and a NUL; returns the length. */
size_t gc_one_line(const char *text, size_t len, char *out, size_t cap);

/* Bytes gc_one_line needs for `len` bytes of input, NUL included. */
#define GC_ONE_LINE_CAP(len) ((len) * 4 + 1)

/* One JSON object on one line, built into a caller's buffer; a line that
 * would not fit is cut short and marked `overflow`. */
typedef struct gc_json {
    char *buf;
    size_t cap, len;
    int overflow;
} gc_json;

void gc_json_begin(gc_json *j, char *buf, size_t cap);
void gc_json_text(gc_json *j, const char *key, const char *value); /* value: NUL-terminated outside text */
void gc_json_text_n(gc_json *j, const char *key, const char *value, size_t len);
void gc_json_int(gc_json *j, const char *key, int64_t value);
void gc_json_real(gc_json *j, const char *key, double value);
void gc_json_address(gc_json *j, const char *key, uint32_t value);
void gc_json_null(gc_json *j, const char *key);
void gc_json_pair(gc_json *j, const char *key, int64_t a, int64_t b);
void gc_json_raw(gc_json *j, const char *key, const char *json);
/* Closes the object and adds the line end; returns the line's length. */
size_t gc_json_end(gc_json *j);

/* A small text builder for sentences. */
typedef struct gc_str {
    char *buf;
    size_t cap, len;
} gc_str;

void gc_str_begin(gc_str *s, char *buf, size_t cap);
void gc_str_add(gc_str *s, const char *text);
void gc_str_add_n(gc_str *s, const char *text, size_t len);
void gc_str_int(gc_str *s, int64_t v);
void gc_str_hex32(gc_str *s, uint32_t v);
void gc_str_hex(gc_str *s, uint32_t v); /* 0x1000: no leading zeros */
void gc_str_hex16(gc_str *s, uint16_t v);

size_t gc_strlen(const char *s);
int gc_streq(const char *a, const char *b);
int gc_streq_n(const char *a, size_t alen, const char *b); /* a of alen bytes, b NUL-terminated */

#endif
