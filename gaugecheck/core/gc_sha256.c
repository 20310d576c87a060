/*
 * gc_sha256.c - see gc_sha256.h.  Integer arithmetic only.
 */
#include "gc_sha256.h"

static const uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

/* n must be between 1 and 31, since n of 0 would shift by 32; the calls here use 2 to 25. */
static uint32_t rotr(uint32_t x, unsigned n) { return x >> n | x << (32 - n); }

/* Folds one 64-byte block into the eight state words: the 16 big-endian words are expanded to 64,
   then run through 64 rounds. */
static void compress(gc_sha256 *h, const uint8_t *p) {
    uint32_t w[64], a, b, c, d, e, f, g, k, t1, t2;
    unsigned i;
    /* Bytes 01 02 03 04 become the word 0x01020304. */
    for (i = 0; i < 16; ++i)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    /* k is the eighth working variable, not a round constant. */
    a = h->state[0], b = h->state[1], c = h->state[2], d = h->state[3];
    e = h->state[4], f = h->state[5], g = h->state[6], k = h->state[7];
    for (i = 0; i < 64; ++i) {
        t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + round_constants[i] + w[i];
        t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        /* Each round shifts the eight variables down one place, and only a and e take new values. */
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    /* The result is added to the state modulo 2^32. */
    h->state[0] += a, h->state[1] += b, h->state[2] += c, h->state[3] += d;
    h->state[4] += e, h->state[5] += f, h->state[6] += g, h->state[7] += k;
}

void gc_sha256_begin(gc_sha256 *h) {
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned i;
    for (i = 0; i < 8; ++i) h->state[i] = initial[i];
    h->length = 0;
    h->used = 0;
}

void gc_sha256_add(gc_sha256 *h, const void *data, size_t len) {
    const uint8_t *p = (const uint8_t *)data;
    h->length += len;
    while (len) {
        /* n is the smaller of the room left in the block and the bytes left; with used 60 and len
           10, 4 bytes fill the block, it is compressed, and the remaining 6 start the next one. */
        size_t n = 64 - h->used < len ? 64 - h->used : len, i;
        for (i = 0; i < n; ++i) h->block[h->used + i] = p[i];
        h->used += n;
        p += n;
        len -= n;
        if (h->used == 64) {
            compress(h, h->block);
            h->used = 0;
        }
    }
}

void gc_sha256_hex(gc_sha256 *h, char out[65]) {
    static const char digits[] = "0123456789abcdef";
    /* The bit count is taken before padding, because the padding calls add to length. */
    uint64_t bits = h->length * 8;
    uint8_t pad = 0x80, zero = 0, length[8];
    unsigned i;
    /* Padding changes the state, so h must be begun again before reuse. A 3-byte message reaches
       used 4 after 0x80, takes 52 zeros and the 8 length bytes, and ends exactly one block. */
    gc_sha256_add(h, &pad, 1);
    while (h->used != 56) gc_sha256_add(h, &zero, 1);
    for (i = 0; i < 8; ++i) length[i] = (uint8_t)(bits >> (56 - 8 * i));
    gc_sha256_add(h, length, 8);
    /* The state words are written out big-endian. */
    for (i = 0; i < 32; ++i) {
        uint8_t byte = (uint8_t)(h->state[i / 4] >> (24 - 8 * (i % 4)));
        out[2 * i] = digits[byte >> 4];
        out[2 * i + 1] = digits[byte & 15];
    }
    out[64] = 0;
}
