// Bounds-checked little-endian reads over a byte span.  Every offset and
// size that comes from a file goes through here, so overflow and
// out-of-range reads turn into a FormatError instead of a crash.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "errors.h"

namespace bench {

using Bytes = std::span<const uint8_t>;

// True when [offset, offset + size) lies inside a buffer of `total` bytes,
// with no wrap-around.
inline bool fits(uint64_t offset, uint64_t size, uint64_t total) {
    return offset <= total && size <= total - offset;
}

class ByteReader {
public:
    ByteReader(Bytes data, std::string what) : data_(data), what_(std::move(what)) {}

    Bytes data() const { return data_; }
    size_t size() const { return data_.size(); }

    void need(uint64_t offset, uint64_t size, const char *item) const {
        if (!fits(offset, size, data_.size()))
            throw FormatError(what_ + ": " + item + " runs past the end");
    }
    uint8_t u8(uint64_t off, const char *item) const {
        need(off, 1, item);
        return data_[off];
    }
    uint16_t u16(uint64_t off, const char *item) const {
        need(off, 2, item);
        return uint16_t(data_[off] | data_[off + 1] << 8);
    }
    uint32_t u32(uint64_t off, const char *item) const {
        need(off, 4, item);
        return uint32_t(data_[off]) | uint32_t(data_[off + 1]) << 8 | uint32_t(data_[off + 2]) << 16 |
               uint32_t(data_[off + 3]) << 24;
    }
    int32_t i32(uint64_t off, const char *item) const { return int32_t(u32(off, item)); }
    Bytes sub(uint64_t off, uint64_t size, const char *item) const {
        need(off, size, item);
        return data_.subspan(off, size);
    }
    // A NUL-terminated name starting at `off`, at most `max` bytes, as
    // one_line text (it comes from outside).
    std::string cstr(uint64_t off, size_t max, const char *item) const {
        need(off, 1, item);
        std::string s;
        for (uint64_t i = off; i < data_.size() && s.size() < max; ++i) {
            if (data_[i] == 0) return one_line(s);
            s.push_back(char(data_[i]));
        }
        throw FormatError(what_ + ": " + item + " is not terminated");
    }

private:
    Bytes data_;
    std::string what_;
};

inline uint32_t load_u32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_u32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace bench
