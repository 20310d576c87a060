#include "canvas.h"

#include <algorithm>

namespace bench::draw {

Canvas::Canvas(int width, int height, Rgba fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * size_t(height_), fill) {}

void Canvas::fill(Rgba c) { std::fill(pixels_.begin(), pixels_.end(), c); }

void Canvas::fill_rect(int x, int y, int w, int h, Rgba c) {
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) pixels_[index(xx, yy)] = c;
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
    for (int sy = 0; sy < src.height(); ++sy)
        for (int sx = 0; sx < src.width(); ++sx) {
            Rgba c = src.at(sx, sy);
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx) {
                    int tx = x + sx * scale + dx, ty = y + sy * scale + dy;
                    if (contains(tx, ty)) pixels_[index(tx, ty)] = c;
                }
        }
}

}  // namespace bench::draw
