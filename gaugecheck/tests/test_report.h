// What both checks of gaugecheck's number core share: the failure count
// and its first lines, and doubles read as their bits.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace gc_test {

inline int failures = 0;

inline void fail(const std::string &what) {
    if (++failures <= 20) std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

inline uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

inline double of_bits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, 8);
    return v;
}

inline std::string hexbits(uint64_t b) {
    char t[24];
    std::snprintf(t, sizeof t, "0x%016" PRIx64, b);
    return t;
}

}  // namespace gc_test
