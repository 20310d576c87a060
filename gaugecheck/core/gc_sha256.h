/*
 * gc_sha256.h - SHA-256 (FIPS 180-4), for the sums the self-test prints so
 * a user can check the files against the archive's SHA256SUMS without a
 * tool of their own.  Portable C: no Windows calls.
 */
#ifndef GC_SHA256_H
#define GC_SHA256_H

#include <stddef.h>
#include <stdint.h>

typedef struct gc_sha256 {
    uint32_t state[8];
    uint64_t length; /* bytes so far */
    uint8_t block[64];
    size_t used;
} gc_sha256;

void gc_sha256_begin(gc_sha256 *h);
void gc_sha256_add(gc_sha256 *h, const void *data, size_t len);
/* The digest as 64 lower-case hex digits and a NUL. */
void gc_sha256_hex(gc_sha256 *h, char out[65]);

#endif
