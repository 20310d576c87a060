/* gc_wave.c - a RIFF/WAVE PCM file checked as the bench's parse_wave does. */
#include "gc_wave.h"

#include "gc_text.h"

/* Reads the value little-endian whatever the host's byte order. */
static uint32_t u32le(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t u16le(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

static int same4(const uint8_t *p, const char *t) { return p[0] == t[0] && p[1] == t[1] && p[2] == t[2] && p[3] == t[3]; }

/* The reason is `a`, and when `b` is given, also `n` then `b`: ("", 24, " bits per sample") gives
   "24 bits per sample". The result is always -1. */
static int fail(gc_str *e, const char *a, int64_t n, const char *b) {
    gc_str_add(e, a);
    if (b) {
        gc_str_int(e, n);
        gc_str_add(e, b);
    }
    return -1;
}

int gc_check_wave(const uint8_t *file, size_t size, char *err, size_t cap) {
    gc_str e;
    uint32_t riff_size;
    /* Chunks start after the 12 header bytes: "RIFF", its size and "WAVE". */
    uint64_t end, at = 12;
    int have_fmt = 0, have_data = 0;
    unsigned chunks;
    gc_str_begin(&e, err, cap);
    if (size < 12 || !same4(file, "RIFF")) return fail(&e, "no RIFF header", 0, 0);
    if (!same4(file + 8, "WAVE")) return fail(&e, "not a WAVE file", 0, 0);
    riff_size = u32le(file + 4);
    /* The sum is 64-bit, so a size of 0xffffffff cannot wrap. It is clipped to the file so chunks
       are still walked; a too-large declared size is only reported at the end. */
    end = 8 + (uint64_t)riff_size;
    if (end > size) end = size;
    /* A chunk is read only while its whole 8-byte header lies before `end`. */
    for (chunks = 0; at + 8 <= end; ++chunks) {
        const uint8_t *h = file + at;
        uint32_t n = u32le(h + 4);
        uint64_t body = at + 8;
        int is_fmt = same4(h, "fmt "), is_data = same4(h, "data");
        if (chunks >= 1024) return fail(&e, "too many chunks", 0, 0);
        /* The 64-bit sum keeps a length near 0xffffffff from wrapping past the test. */
        if (body + n > end) {
            if (is_fmt) return fail(&e, "fmt chunk runs past the end", 0, 0);
            if (is_data) return fail(&e, "data chunk runs past the end", 0, 0);
            return fail(&e, "a chunk runs past the end", 0, 0);
        }
        if (is_fmt) {
            const uint8_t *f = file + body;
            uint16_t tag, channels, align, bits;
            uint32_t rate, byte_rate;
            if (n < 16) return fail(&e, "fmt chunk is too short", 0, 0);
            tag = u16le(f);
            if (tag != 1) return fail(&e, "not PCM (format ", tag, ")");
            channels = u16le(f + 2);
            rate = u32le(f + 4);
            byte_rate = u32le(f + 8);
            align = u16le(f + 12);
            bits = u16le(f + 14);
            if (channels == 0) return fail(&e, "no channels", 0, 0);
            if (bits != 8 && bits != 16) return fail(&e, "", bits, " bits per sample");
            /* For example, 2 channels of 16 bits need an alignment of 4. */
            if (align != channels * bits / 8) return fail(&e, "block alignment ", align, " does not fit the format");
            /* At 44100 Hz with alignment 4 the byte rate must be 176400. Widening to 64 bits keeps
               the product from wrapping. */
            if (rate == 0 || (uint64_t)byte_rate != (uint64_t)rate * align)
                return fail(&e, "byte rate ", byte_rate, " does not fit the format");
            have_fmt = 1;
        } else if (is_data) {
            if (!have_fmt) return fail(&e, "data chunk comes before the fmt chunk", 0, 0);
            have_data = 1;
        }
        /* Bodies of odd length are padded to even, so n = 3 puts the next chunk at body + 4. */
        at = body + n + (n & 1);
    }
    if (!have_fmt) return fail(&e, "no fmt chunk", 0, 0);
    if (!have_data) return fail(&e, "no data chunk", 0, 0);
    /* Checked last, so chunk errors found within the file take precedence. */
    if (8 + (uint64_t)riff_size > size) return fail(&e, "RIFF size runs past the end", 0, 0);
    return 0;
}
