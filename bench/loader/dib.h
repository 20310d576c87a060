// Windows device-independent bitmaps as stored in BITMAP resources: a
// BITMAPINFOHEADER, a palette, then rows (bottom row first unless the
// height is negative), each padded to a multiple of 4 bytes.  Gauge
// pictures are read in the 8-bit palette form only, which is what every
// gauge uses; a panel's background bitmap file may also be 24-bit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytes.h"

namespace bench {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

struct Dib {
    int32_t width = 0;
    int32_t height = 0;  // always positive here
    uint16_t bits_per_pixel = 0;
    std::vector<Rgb> palette;     // 1..256 entries
    std::vector<uint8_t> pixels;  // palette indices, top row first, width*height
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

constexpr int32_t kMaxDibSide = 16384;

// `what` names the picture in error sentences, e.g. "bitmap 0x1000".
Dib parse_dib(Bytes data, const std::string &what);

// A picture in direct colour, top row first.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgb> pixels;  // width*height
    const Rgb &at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A .bmp file: the 14-byte file header ("BM", the offset of the pixel
// rows), then a DIB of 8 bits (palette) or 24 bits per pixel, uncompressed.
RgbImage parse_bmp_file(Bytes data, const std::string &what);

// What the headers at the start of a .bmp file say of it, so that a file is
// read only as far as its picture goes: its size in pixels, and the byte
// its last pixel row ends at.  `head` is the file's first kBmpHeadBytes
// bytes (all of a shorter file).  nullopt when the headers are not ones
// parse_bmp_file reads; given the start of the file, it says why.
constexpr size_t kBmpHeadBytes = 54;
struct BmpExtent {
    int32_t width = 0, height = 0;
    uint64_t end = 0;
};
std::optional<BmpExtent> bmp_file_extent(Bytes head);

}  // namespace bench
