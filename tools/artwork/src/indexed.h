// Palette pictures: the 8-bit form the host loads, and the step from a
// covered, anti-aliased picture to it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"

struct Color8 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Color8& o) const { return r == o.r && g == o.g && b == o.b; }
};

// An 8-bit picture: index 0 is the transparent pure black.
struct IndexedImage {
    int w = 0, h = 0;
    std::array<Color8, 256> palette{};
    std::vector<uint8_t> index;  // top row first
    uint8_t at(int x, int y) const { return index[size_t(y) * w + x]; }
};

// Which pixels are drawn: covered at least this much. Less covered pixels are
// left transparent rather than turned into near-black specks.
constexpr double kOpaqueCoverage = 0.22;

// The colour that partly covered edge pixels fade towards instead of black,
// so an edge meets the transparent surround with a dark rim, never with
// index 0.
const Rgb kFringe = {26, 24, 22};

// Opaque pixel colours (0..255, no black) with a mask, before quantising.
struct TrueColorImage {
    int w = 0, h = 0;
    std::vector<Color8> color;
    std::vector<uint8_t> opaque;
};

// Applies the coverage threshold and the dark fringe.
TrueColorImage flatten(const PixelImage& img);

// Median-cut quantiser: up to 255 colours for the opaque pixels, index 0 for
// the rest; every palette entry but 0 is non-black.
IndexedImage quantize(const TrueColorImage& img);

// An entirely transparent picture: every pixel index 0, every entry black.
IndexedImage blank(int w, int h);

// Windows bitmap file bytes: file header, 40-byte info header, 256 entries,
// rows bottom-up padded to 4 bytes.
std::vector<uint8_t> bmp_bytes(const IndexedImage& img);
