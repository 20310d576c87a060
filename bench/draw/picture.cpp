#include "picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gauge_host.h"

namespace bench::draw {

namespace {

bool is_pure_black(Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// The picture as colours with coverage: 0 where it is transparent.
std::vector<Rgba> picture_colours(const Dib &picture, uint32_t image_flags) {
    bool transparent_black = image_flags & IMAGE_USE_TRANSPARENCY;
    std::vector<Rgba> out(picture.pixels.size());
    for (size_t i = 0; i < out.size(); ++i) {
        Rgba c = palette_colour(picture, picture.pixels[i]);
        if (transparent_black && is_pure_black(c)) c.a = 0;
        out[i] = c;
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

}  // namespace

Rgba palette_colour(const Dib &picture, uint8_t index) {
    if (index >= picture.palette.size()) return Rgba{0, 0, 0, 255};
    const Rgb &p = picture.palette[index];
    return Rgba{p.r, p.g, p.b, 255};
}

void draw_picture(Canvas &canvas, const Dib &picture, int32_t x, int32_t y, uint32_t image_flags,
                  PanelLight light) {
    bool transparent_black = image_flags & IMAGE_USE_TRANSPARENCY;
    bool bright = image_flags & IMAGE_USE_BRIGHT;
    int x0 = std::max(0, -x), y0 = std::max(0, -y);
    int x1 = std::min<int64_t>(picture.width, int64_t(canvas.width()) - x);
    int y1 = std::min<int64_t>(picture.height, int64_t(canvas.height()) - y);
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) {
            Rgba c = palette_colour(picture, picture.at(px, py));
            if (transparent_black && is_pure_black(c)) continue;
            canvas.set(x + px, y + py, under_light(c, light, bright));
        }
}

void draw_turned_picture(Canvas &canvas, const Dib &picture, int32_t pivot_x, int32_t pivot_y, int32_t x,
                         int32_t y, double rotation_degrees, uint32_t image_flags, PanelLight light) {
    if (!std::isfinite(rotation_degrees)) return;  // no direction to draw it in
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0) return;
    bool bright = image_flags & IMAGE_USE_BRIGHT;
    std::vector<Rgba> colours = picture_colours(picture, image_flags);

    double c, s;
    turn_factors(rotation_degrees, c, s);

    // Coordinates below are in pixel-centre units relative to the pivot:
    // the source pixel (pivot_x + u, pivot_y + v) lands at (x + c*u - s*v,
    // y + s*u + c*v) on the canvas (clockwise on a y-down canvas).
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (double u : {-0.5 - pivot_x, w - 0.5 - pivot_x})
        for (double v : {-0.5 - pivot_y, h - 0.5 - pivot_y}) {
            double dx = c * u - s * v, dy = s * u + c * v;
            min_x = std::min(min_x, dx), max_x = std::max(max_x, dx);
            min_y = std::min(min_y, dy), max_y = std::max(max_y, dy);
        }
    auto clamp_span = [](double v, int limit) { return int(std::clamp(v, -1.0, double(limit))); };
    int X0 = clamp_span(std::floor(x + min_x), canvas.width());
    int X1 = clamp_span(std::ceil(x + max_x) + 1, canvas.width());
    int Y0 = clamp_span(std::floor(y + min_y), canvas.height());
    int Y1 = clamp_span(std::ceil(y + max_y) + 1, canvas.height());
    X0 = std::max(X0, 0), Y0 = std::max(Y0, 0);

    auto texel = [&](int sx, int sy) -> Rgba {
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) return Rgba{0, 0, 0, 0};
        return colours[size_t(sy) * size_t(w) + size_t(sx)];
    };

    for (int Y = Y0; Y < Y1; ++Y)
        for (int X = X0; X < X1; ++X) {
            double dx = X - x, dy = Y - y;
            // Inverse turn: from the canvas back into the picture.
            double sx = pivot_x + c * dx + s * dy;
            double sy = pivot_y - s * dx + c * dy;
            double fx0 = std::floor(sx), fy0 = std::floor(sy);
            if (fx0 < -1 || fy0 < -1 || fx0 >= w || fy0 >= h) continue;
            int ix = int(fx0), iy = int(fy0);
            double fx = sx - fx0, fy = sy - fy0;
            double weight[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            Rgba t[4] = {texel(ix, iy), texel(ix + 1, iy), texel(ix, iy + 1), texel(ix + 1, iy + 1)};
            double cover = 0, r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                if (weight[k] == 0 || t[k].a == 0) continue;
                double wa = weight[k] * (t[k].a / 255.0);
                cover += wa;
                r += wa * t[k].r, g += wa * t[k].g, b += wa * t[k].b;
            }
            if (cover <= 0) continue;
            auto channel = [&](double v) { return uint8_t(std::clamp(std::lround(v / cover), 0L, 255L)); };
            Rgba out{channel(r), channel(g), channel(b), 255};
            unsigned coverage = unsigned(std::lround(std::min(cover, 1.0) * 255.0));
            canvas.blend(X, Y, under_light(out, light, bright), coverage);
        }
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
