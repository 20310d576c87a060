/*
 * core_i386.c - gaugecheck's number core as gaugecheck.exe has it (i386,
 * P5 and the x87, divisions by DIV), exported __stdcall with 32-bit
 * arguments so the bench's CPU can call it: tests/core_i386_test.cpp
 * checks this very machine code against the native references.
 */
#include <stdint.h>

#include "gc_num.h"

__declspec(dllexport) uint32_t __stdcall t_format(uint32_t lo, uint32_t hi, char *out) {
    return (uint32_t)gc_format_double(gc_bits_double((uint64_t)hi << 32 | lo), out);
}

__declspec(dllexport) uint32_t __stdcall t_json_real(uint32_t lo, uint32_t hi, char *out) {
    return (uint32_t)gc_json_real_text(gc_bits_double((uint64_t)hi << 32 | lo), out);
}

__declspec(dllexport) uint32_t __stdcall t_parse(const char *text, uint32_t len, uint32_t *out) {
    double v = 0;
    int r = gc_parse_real(text, len, &v);
    uint64_t b = gc_double_bits(v);
    out[0] = (uint32_t)b;
    out[1] = (uint32_t)(b >> 32);
    return (uint32_t)r;
}

__declspec(dllexport) uint32_t __stdcall t_i64(uint32_t lo, uint32_t hi, char *out) {
    return (uint32_t)gc_i64_text((int64_t)((uint64_t)hi << 32 | lo), out);
}

int __stdcall DllMain(void *instance, uint32_t reason, void *reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
