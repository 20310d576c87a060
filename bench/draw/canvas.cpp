#include "canvas.h"

#include <algorithm>

namespace bench::draw {

Canvas::Canvas(int width, int height, Rgba fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * size_t(height_), fill) {}

void Canvas::fill(Rgba c) { std::fill(pixels_.begin(), pixels_.end(), c); }

void Canvas::fill_rect(int x, int y, int w, int h, Rgba c) {
    // In 64 bits: x + w must not wrap for any pair of ints.
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + w, width_), y1 = std::min<int64_t>(int64_t(y) + h, height_);
    for (int64_t yy = y0; yy < y1; ++yy)
        for (int64_t xx = x0; xx < x1; ++xx) pixels_[index(int(xx), int(yy))] = c;
}

namespace {

// a * b / 255, rounded, for 8-bit values.
inline unsigned mul255(unsigned a, unsigned b) {
    unsigned t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

}  // namespace

void Canvas::blend(int x, int y, Rgba c, unsigned coverage) {
    if (!contains(x, y)) return;
    unsigned a = mul255(c.a, std::min(coverage, 255u));
    if (a == 0) return;
    Rgba &d = pixels_[index(x, y)];
    if (a == 255) {
        d = Rgba{c.r, c.g, c.b, 255};
        return;
    }
    // Source over destination with straight alpha.
    unsigned da = mul255(d.a, 255 - a);
    unsigned out_a = a + da;
    auto channel = [&](uint8_t s, uint8_t dc) {
        return uint8_t((s * a + dc * da + out_a / 2) / out_a);
    };
    d = Rgba{channel(c.r, d.r), channel(c.g, d.g), channel(c.b, d.b), uint8_t(out_a)};
}

void Canvas::paste(const Canvas &src, int x, int y, int scale) {
    scale = std::max(scale, 1);
    // Only the target pixels that exist are visited, each mapped back to its
    // source pixel; 64-bit arithmetic, so no position or scale can wrap.
    const int64_t s = scale;
    const int64_t tx0 = std::max<int64_t>(x, 0), ty0 = std::max<int64_t>(y, 0);
    const int64_t tx1 = std::min<int64_t>(int64_t(x) + int64_t(src.width()) * s, width_);
    const int64_t ty1 = std::min<int64_t>(int64_t(y) + int64_t(src.height()) * s, height_);
    for (int64_t ty = ty0; ty < ty1; ++ty)
        for (int64_t tx = tx0; tx < tx1; ++tx)
            pixels_[index(int(tx), int(ty))] = src.at(int((tx - x) / s), int((ty - y) / s));
}

}  // namespace bench::draw
