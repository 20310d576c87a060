#include "picture.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gauge_host.h"

namespace bench::draw {

namespace {

bool is_pure_black(Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// The picture's palette as it is drawn: lit or dimmed, and with alpha 0
// where the colour is transparent.  Done once per picture and call, so the
// pixel loops only look colours up.
using DrawnPalette = std::array<Rgba, 256>;

DrawnPalette drawn_palette(const Dib &picture, uint32_t image_flags, PanelLight light) {
    bool transparent_black = image_flags & IMAGE_USE_TRANSPARENCY;
    bool bright = image_flags & IMAGE_USE_BRIGHT;
    DrawnPalette out;
    for (unsigned i = 0; i < 256; ++i) {
        Rgba c = palette_colour(picture, uint8_t(i));
        out[i] = transparent_black && is_pure_black(c) ? Rgba{0, 0, 0, 0} : under_light(c, light, bright);
    }
    return out;
}

// cos and sin of a clockwise turn, exact for whole quarter turns so that
// those move pixels without any blur.
void turn_factors(double degrees, double &c, double &s) {
    double d = std::fmod(degrees, 360.0);
    if (d < 0) d += 360.0;
    if (d == 0.0) { c = 1; s = 0; return; }
    if (d == 90.0) { c = 0; s = 1; return; }
    if (d == 180.0) { c = -1; s = 0; return; }
    if (d == 270.0) { c = 0; s = -1; return; }
    double r = d * (M_PI / 180.0);
    c = std::cos(r);
    s = std::sin(r);
}

constexpr int kFractionBits = 16;  // source positions in 16.16 fixed point
constexpr int64_t kOne = int64_t(1) << kFractionBits;

// A rectangle [x0, x1) x [y0, y1); empty when either side is.
struct Span {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint64_t area() const { return x0 < x1 && y0 < y1 ? uint64_t(x1 - x0) * uint64_t(y1 - y0) : 0; }
};

// The picture's columns and rows that land on the canvas, worked out in 64
// bits: a module's position can be anything a 32-bit field holds, and
// -INT32_MIN does not fit in 32.
Span picture_span(int width, int height, const Dib &picture, int32_t x, int32_t y) {
    return Span{std::max<int64_t>(0, -int64_t(x)), std::max<int64_t>(0, -int64_t(y)),
                std::min<int64_t>(picture.width, int64_t(width) - x),
                std::min<int64_t>(picture.height, int64_t(height) - y)};
}

// The canvas pixels a turned picture can touch: its turned bounding box,
// clipped to the canvas.  Coordinates are in pixel-centre units relative to
// the pivot: the source pixel (pivot_x + u, pivot_y + v) lands at
// (x + c*u - s*v, y + s*u + c*v) on the canvas (clockwise on a y-down
// canvas).  All in double, so far positions and pivots cannot wrap.
Span turned_span(int width, int height, const Dib &picture, int32_t pivot_x, int32_t pivot_y, int32_t x, int32_t y,
                 double c, double s) {
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (double u : {-0.5 - pivot_x, picture.width - 0.5 - pivot_x})
        for (double v : {-0.5 - pivot_y, picture.height - 0.5 - pivot_y}) {
            double dx = c * u - s * v, dy = s * u + c * v;
            min_x = std::min(min_x, dx), max_x = std::max(max_x, dx);
            min_y = std::min(min_y, dy), max_y = std::max(max_y, dy);
        }
    auto clamp_span = [](double v, int limit) { return int64_t(std::clamp(v, 0.0, double(limit))); };
    return Span{clamp_span(std::floor(x + min_x), width), clamp_span(std::floor(y + min_y), height),
                clamp_span(std::ceil(x + max_x) + 1, width), clamp_span(std::ceil(y + max_y) + 1, height)};
}

}  // namespace

Rgba palette_colour(const Dib &picture, uint8_t index) {
    if (index >= picture.palette.size()) return Rgba{0, 0, 0, 255};
    const Rgb &p = picture.palette[index];
    return Rgba{p.r, p.g, p.b, 255};
}

void draw_picture(Canvas &canvas, const Dib &picture, int32_t x, int32_t y, uint32_t image_flags,
                  PanelLight light) {
    const Span span = picture_span(canvas.width(), canvas.height(), picture, x, y);
    if (!span.area()) return;
    const DrawnPalette colours = drawn_palette(picture, image_flags, light);
    for (int64_t py = span.y0; py < span.y1; ++py) {
        const uint8_t *row = &picture.pixels[size_t(py) * size_t(picture.width)];
        for (int64_t px = span.x0; px < span.x1; ++px) {
            Rgba c = colours[row[px]];
            if (c.a) canvas.set(int(x + px), int(y + py), c);
        }
    }
}

void draw_turned_picture(Canvas &canvas, const Dib &picture, int32_t pivot_x, int32_t pivot_y, int32_t x,
                         int32_t y, double rotation_degrees, uint32_t image_flags, PanelLight light) {
    if (!std::isfinite(rotation_degrees)) return;  // no direction to draw it in
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0) return;
    const DrawnPalette colours = drawn_palette(picture, image_flags, light);

    double c, s;
    turn_factors(rotation_degrees, c, s);

    const Span span = turned_span(canvas.width(), canvas.height(), picture, pivot_x, pivot_y, x, y, c, s);
    const int X0 = int(span.x0), X1 = int(span.x1), Y0 = int(span.y0), Y1 = int(span.y1);

    // Inverse turn, from the canvas back into the picture, stepped along
    // each row in fixed point: one canvas pixel right moves (c, -s) in the
    // picture.  Quarter turns step by whole pixels, so they stay exact.
    const int64_t step_x = std::llround(c * kOne), step_y = std::llround(-s * kOne);
    auto texel = [&](int sx, int sy) -> Rgba {
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) return Rgba{0, 0, 0, 0};
        return colours[picture.pixels[size_t(sy) * size_t(w) + size_t(sx)]];
    };

    for (int Y = Y0; Y < Y1; ++Y) {
        double dy = double(Y) - y, dx0 = double(X0) - x;  // in double: no 32-bit overflow for far positions
        int64_t sx = std::llround((pivot_x + c * dx0 + s * dy) * kOne);
        int64_t sy = std::llround((pivot_y - s * dx0 + c * dy) * kOne);
        for (int X = X0; X < X1; ++X, sx += step_x, sy += step_y) {
            int64_t ix = sx >> kFractionBits, iy = sy >> kFractionBits;  // floor
            if (ix < -1 || iy < -1 || ix >= w || iy >= h) continue;
            // Bilinear weights with 8-bit fractions; they sum to 65536.
            uint32_t fx = uint32_t(sx >> (kFractionBits - 8)) & 0xff, fy = uint32_t(sy >> (kFractionBits - 8)) & 0xff;
            uint32_t weight[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
            Rgba t[4];
            if (ix >= 0 && iy >= 0 && ix + 1 < w && iy + 1 < h) {  // inside: no checks per texel
                const uint8_t *p = &picture.pixels[size_t(iy) * size_t(w) + size_t(ix)];
                t[0] = colours[p[0]], t[1] = colours[p[1]], t[2] = colours[p[w]], t[3] = colours[p[w + 1]];
            } else {
                t[0] = texel(int(ix), int(iy)), t[1] = texel(int(ix) + 1, int(iy));
                t[2] = texel(int(ix), int(iy) + 1), t[3] = texel(int(ix) + 1, int(iy) + 1);
            }
            // Transparent texels are weighted out: no dark fringe from the
            // black around the shape, only less coverage.
            uint32_t cover = 0, r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                uint32_t wk = t[k].a ? weight[k] : 0;
                cover += wk;
                r += wk * t[k].r, g += wk * t[k].g, b += wk * t[k].b;
            }
            if (!cover) continue;
            if (cover == 65536) {
                canvas.set(X, Y,
                           Rgba{uint8_t((r + 32768) >> 16), uint8_t((g + 32768) >> 16), uint8_t((b + 32768) >> 16), 255});
                continue;
            }
            Rgba out{uint8_t((r + cover / 2) / cover), uint8_t((g + cover / 2) / cover), uint8_t((b + cover / 2) / cover),
                     255};
            canvas.blend(X, Y, out, (cover * 255 + 32768) >> 16);
        }
    }
}

uint64_t element_work(int width, int height, const DrawnElement &e) {
    if (!e.picture || (e.image_flags & IMAGE_HIDDEN)) return 0;
    if (!e.is_needle) return picture_span(width, height, *e.picture, e.x, e.y).area();
    if (!std::isfinite(e.rotation_degrees) || e.picture->width <= 0 || e.picture->height <= 0) return 0;
    double c, s;
    turn_factors(e.rotation_degrees, c, s);
    return turned_span(width, height, *e.picture, e.pivot_x, e.pivot_y, e.x, e.y, c, s).area();
}

void draw_element(Canvas &canvas, const DrawnElement &e, PanelLight light) {
    if (!e.picture || (e.image_flags & IMAGE_HIDDEN)) return;
    if (e.is_needle)
        draw_turned_picture(canvas, *e.picture, e.pivot_x, e.pivot_y, e.x, e.y, e.rotation_degrees, e.image_flags,
                            light);
    else
        draw_picture(canvas, *e.picture, e.x, e.y, e.image_flags, light);
}

void draw_elements(Canvas &canvas, std::span<const DrawnElement> elements, PanelLight light) {
    for (const DrawnElement &e : elements) draw_element(canvas, e, light);
}

}  // namespace bench::draw
