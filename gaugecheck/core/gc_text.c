/* gc_text.c - one-line text and JSON lines in the bench's form. */
#include "gc_text.h"

#include "gc_num.h"

/* Counts bytes up to the first NUL; `s` must point to a terminated string. */
size_t gc_strlen(const char *s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

/* The loop stops at the end of `a` or at the first difference. The result is 1 only when both
   strings end there together: "ab" against "abc" stops at a's NUL facing 'c' and gives 0. */
int gc_streq(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

/* Compares the first `alen` bytes of `a`, which need no NUL, with all of `b`. Stopping at b's NUL
   keeps it from reading past `b`, and b[alen] must be its end: "looku" (alen 5) against "lookup"
   gives 0. */
int gc_streq_n(const char *a, size_t alen, const char *b) {
    size_t i;
    for (i = 0; i < alen; ++i)
        if (!b[i] || a[i] != b[i]) return 0;
    return b[alen] == 0;
}

/* Length of the valid UTF-8 sequence at text[i], 0 if there is none. */
static size_t utf8_sequence(const unsigned char *t, size_t len, size_t i) {
/* Bytes past `len` read as 0, which is below every continuation range, so a sequence cut off at
   the end is rejected instead of read beyond the input. */
#define AT(k) (i + (k) < len ? t[i + (k)] : 0u)
#define CONT(k, lo, hi) (AT(k) >= (lo) && AT(k) <= (hi))
    unsigned c = AT(0);
    /* Controls are also length 1 here; gc_one_line escapes them separately. */
    if (c < 0x80) return 1;
    /* Lead bytes 0xc0 and 0xc1 are left out because they would give overlong two-byte forms. */
    if (c >= 0xc2 && c <= 0xdf) return CONT(1, 0x80, 0xbf) ? 2 : 0;
    /* After 0xe0 the second byte must be at least 0xa0, which rejects overlong three-byte forms. */
    if (c == 0xe0) return CONT(1, 0xa0, 0xbf) && CONT(2, 0x80, 0xbf) ? 3 : 0;
    /* After 0xed the second byte stops at 0x9f, which rejects the surrogate code points. */
    if (c == 0xed) return CONT(1, 0x80, 0x9f) && CONT(2, 0x80, 0xbf) ? 3 : 0;
    if (c >= 0xe1 && c <= 0xef) return CONT(1, 0x80, 0xbf) && CONT(2, 0x80, 0xbf) ? 3 : 0;
    /* The 0xf0 and 0xf4 limits reject overlong forms and code points above U+10FFFF. */
    if (c == 0xf0) return CONT(1, 0x90, 0xbf) && CONT(2, 0x80, 0xbf) && CONT(3, 0x80, 0xbf) ? 4 : 0;
    if (c >= 0xf1 && c <= 0xf3) return CONT(1, 0x80, 0xbf) && CONT(2, 0x80, 0xbf) && CONT(3, 0x80, 0xbf) ? 4 : 0;
    if (c == 0xf4) return CONT(1, 0x80, 0x8f) && CONT(2, 0x80, 0xbf) && CONT(3, 0x80, 0xbf) ? 4 : 0;
    /* Bytes 0x80..0xc1 and 0xf5..0xff never start a sequence. */
    return 0;
#undef AT
#undef CONT
}

/* Each step either copies one whole valid sequence or writes \xNN for each escaped byte. Output
   stops before a unit that does not fit, so it never ends inside a sequence or an escape. */
size_t gc_one_line(const char *text, size_t len, char *out, size_t cap) {
    static const char hex[] = "0123456789abcdef";
    const unsigned char *t = (const unsigned char *)text;
    size_t i = 0, o = 0;
    /* With cap 0 there is no room even for the NUL, so nothing is written. */
    if (cap == 0) return 0;
    while (i < len) {
        unsigned char c = t[i];
        size_t n = utf8_sequence(t, len, i), k, escape = 0;
        /* C1 controls U+0080..U+009F are valid UTF-8 as c2 80..c2 9f. Both of their bytes are
           escaped, so c2 85 becomes "\xc2\x85". */
        int c1 = c == 0xc2 && n == 2 && t[i + 1] < 0xa0;
        /* Only the one bad byte is escaped, and the next byte is judged afresh: e0 41 gives "\xe0"
           and then 'A'. */
        if (c < 0x20 || c == 0x7f || n == 0) escape = 1, n = 1;
        else if (c1) escape = 2;
        if (escape) {
            /* Each escaped byte takes 4 bytes, and one byte must stay for the NUL. With cap 5 at o
               0, one escape fits (4 < 5) and the NUL lands at 4. */
            if (o + 4 * escape >= cap) break;
            for (k = 0; k < escape; ++k) {
                out[o++] = '\\';
                out[o++] = 'x';
                out[o++] = hex[t[i + k] >> 4];
                out[o++] = hex[t[i + k] & 15];
            }
            i += escape;
        } else {
            /* The same NUL reserve applies to copied sequences. */
            if (o + n >= cap) break;
            for (k = 0; k < n; ++k) out[o++] = (char)t[i + k];
            i += n;
        }
    }
    /* Both break tests keep o below cap, so the NUL always fits. */
    out[o] = 0;
    return o;
}

/* ---- JSON lines -------------------------------------------------------------- */

static void put(gc_json *j, const char *s, size_t n) {
    size_t i;
    /* The extra 3 bytes are kept back so gc_json_end can write without checks. A piece that does
       not fit is dropped whole, never in part. */
    if (j->len + n + 3 > j->cap) { /* room kept for "}\n" and the NUL */
        j->overflow = 1;
        return;
    }
    for (i = 0; i < n; ++i) j->buf[j->len++] = s[i];
}

static void puts0(gc_json *j, const char *s) { put(j, s, gc_strlen(s)); }

void gc_json_begin(gc_json *j, char *buf, size_t cap) {
    j->buf = buf;
    j->cap = cap;
    j->len = 0;
    j->overflow = 0;
    /* key() uses len 1 right after this brace to tell the first pair, which gets no comma. */
    put(j, "{", 1);
}

/* A quoted JSON string of text that is valid UTF-8 without controls. */
static void quote(gc_json *j, const char *s, size_t n) {
    size_t i;
    /* Only quotes and backslashes are escaped; control bytes pass through as they are, so callers
       must pass text already made one line. */
    put(j, "\"", 1);
    for (i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '"') put(j, "\\\"", 2);
        else if (c == '\\') put(j, "\\\\", 2);
        else put(j, &c, 1);
    }
    put(j, "\"", 1);
}

static void key(gc_json *j, const char *k) {
    /* A length above 1 means a pair already follows the '{', so a comma separates the pairs. */
    if (j->len > 1) put(j, ",", 1);
    quote(j, k, gc_strlen(k));
    put(j, ":", 1);
}

void gc_json_text_n(gc_json *j, const char *k, const char *value, size_t len) {
    /* Outside text is made one line here, as the bench's json_quote does
     * for anything that is not valid UTF-8 already; the escapes it writes
     * hold no control characters. */
    static char fixed[GC_ONE_LINE_CAP(70000)];
    /* At most 70000 input bytes are kept, so a 100000-byte value loses its last 30000. The static
       buffer's 4 bytes per input byte plus a NUL is the worst case, so gc_one_line never cuts the
       kept part. */
    size_t n = len > 70000 ? 70000 : len;
    n = gc_one_line(value, n, fixed, sizeof fixed);
    /* The key is written only after the value is converted, since the conversion writes nothing to
       the line. */
    key(j, k);
    quote(j, fixed, n);
}

void gc_json_text(gc_json *j, const char *k, const char *value) { gc_json_text_n(j, k, value, gc_strlen(value)); }

void gc_json_int(gc_json *j, const char *k, int64_t value) {
    char t[24];
    key(j, k);
    /* Only as many bytes as gc_i64_text reports are put, so `t` needs no NUL. */
    put(j, t, (size_t)gc_i64_text(value, t));
}

void gc_json_real(gc_json *j, const char *k, double value) {
    char t[GC_DOUBLE_TEXT + 4];
    key(j, k);
    /* The value is written as gc_json_real_text's text, unquoted. */
    put(j, t, (size_t)gc_json_real_text(value, t));
}

void gc_json_address(gc_json *j, const char *k, uint32_t value) {
    char t[12];
    gc_hex32_text(value, t);
    key(j, k);
    /* The value is quoted as the first 10 bytes of gc_hex32_text's text. */
    quote(j, t, 10);
}

void gc_json_null(gc_json *j, const char *k) {
    key(j, k);
    /* The null literal goes in unquoted. */
    puts0(j, "null");
}

void gc_json_pair(gc_json *j, const char *k, int64_t a, int64_t b) {
    char t[24];
    key(j, k);
    put(j, "[", 1);
    /* `t` is reused for both numbers because each is put before the next conversion; the result is
       "[a,b]". */
    put(j, t, (size_t)gc_i64_text(a, t));
    put(j, ",", 1);
    put(j, t, (size_t)gc_i64_text(b, t));
    put(j, "]", 1);
}

void gc_json_raw(gc_json *j, const char *k, const char *json) {
    key(j, k);
    /* The value goes in as given, so the caller must pass valid JSON without a line break. */
    puts0(j, json);
}

size_t gc_json_end(gc_json *j) {
    /* put() always leaves room for these */
    j->buf[j->len++] = '}';
    j->buf[j->len++] = '\n';
    j->buf[j->len] = 0;
    /* The returned length counts the '\n' but not the NUL. */
    return j->len;
}

/* ---- sentences ------------------------------------------------------------- */

void gc_str_begin(gc_str *s, char *buf, size_t cap) {
    s->buf = buf;
    s->cap = cap;
    s->len = 0;
    /* A zero cap leaves the buffer untouched; otherwise it starts as an empty string. */
    if (cap) buf[0] = 0;
}

void gc_str_add_n(gc_str *s, const char *text, size_t len) {
    size_t i;
    /* Copying stops one byte short of cap, so text that does not fit is cut silently. With cap 4,
       adding "hello" to an empty builder keeps "hel". */
    for (i = 0; i < len && s->len + 1 < s->cap; ++i) s->buf[s->len++] = text[i];
    /* A NUL is written after every add, so the buffer is always a complete string. */
    if (s->cap) s->buf[s->len] = 0;
}

void gc_str_add(gc_str *s, const char *text) { gc_str_add_n(s, text, gc_strlen(text)); }

void gc_str_int(gc_str *s, int64_t v) {
    char t[24];
    /* Only as many bytes as gc_i64_text reports are added. */
    gc_str_add_n(s, t, (size_t)gc_i64_text(v, t));
}

void gc_str_hex32(gc_str *s, uint32_t v) {
    char t[12];
    gc_hex32_text(v, t);
    /* Adds gc_hex32_text's text up to its NUL. */
    gc_str_add(s, t);
}

void gc_str_hex(gc_str *s, uint32_t v) {
    static const char hex[] = "0123456789abcdef";
    char t[12];
    int i, n = 0;
    t[n++] = '0';
    t[n++] = 'x';
    for (i = 28; i >= 0; i -= 4)
        if ((v >> i) || i == 0 || n > 2) t[n++] = hex[(v >> i) & 15];
    t[n] = 0;
    gc_str_add(s, t);
}

void gc_str_hex16(gc_str *s, uint16_t v) {
    char t[8];
    gc_hex16_text(v, t);
    /* Adds gc_hex16_text's text up to its NUL. */
    gc_str_add(s, t);
}
