// Supersampled drawing surface.
//
// Every picture is painted at S x S samples per pixel with premultiplied
// colour and an opacity channel, then reduced to pixels. Shapes are given as
// functions of a sample's position in pixel units (the top left corner of the
// picture is (0, 0), pixel (i, j) covers [i, i+1) x [j, j+1)).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "detmath.h"

struct Rgb {
    double r = 0, g = 0, b = 0;
};
inline Rgb rgb(double r, double g, double b) { return Rgb{r, g, b}; }
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
inline Rgb mix(Rgb a, Rgb b, double t) { return a + (b - a) * t; }
inline Rgb clamp255(Rgb c)
{
    return {det::clamp(c.r, 0, 255), det::clamp(c.g, 0, 255), det::clamp(c.b, 0, 255)};
}

struct Box {
    double x0, y0, x1, y1;
};

// A sample's paint: colour and how much of it covers what lies beneath.
struct Paint {
    Rgb color;
    double alpha = 0;
};

class Canvas {
public:
    Canvas(int width, int height, int samples)
        : w(width), h(height), s(samples), sw(width * samples), sh(height * samples),
          premul(size_t(sw) * sh), alpha(size_t(sw) * sh, 0.0)
    {
    }

    int w, h, s, sw, sh;
    std::vector<Rgb> premul;
    std::vector<double> alpha;

    double sample_x(int i) const { return (i + 0.5) / s; }
    double sample_y(int j) const { return (j + 0.5) / s; }

    // Calls f(x, y) -> Paint for every sample inside box and composites it over.
    template <class F> void paint(const Box& box, F f)
    {
        int i0, i1, j0, j1;
        sample_range(box, i0, i1, j0, j1);
        for (int j = j0; j < j1; ++j)
            for (int i = i0; i < i1; ++i) {
                Paint p = f(sample_x(i), sample_y(j));
                if (p.alpha <= 0) continue;
                double a = std::min(p.alpha, 1.0);
                size_t k = size_t(j) * sw + i;
                premul[k] = premul[k] * (1 - a) + p.color * a;
                alpha[k] = alpha[k] * (1 - a) + a;
            }
    }

    // Removes whatever is painted where f(x, y) returns true (holes).
    template <class F> void erase(const Box& box, F f)
    {
        int i0, i1, j0, j1;
        sample_range(box, i0, i1, j0, j1);
        for (int j = j0; j < j1; ++j)
            for (int i = i0; i < i1; ++i)
                if (f(sample_x(i), sample_y(j))) {
                    size_t k = size_t(j) * sw + i;
                    premul[k] = Rgb{};
                    alpha[k] = 0;
                }
    }

    Box full() const { return {0, 0, double(w), double(h)}; }

private:
    void sample_range(const Box& b, int& i0, int& i1, int& j0, int& j1) const
    {
        i0 = std::max(0, int(det::floor(b.x0 * s)));
        j0 = std::max(0, int(det::floor(b.y0 * s)));
        i1 = std::min(sw, int(det::floor(b.x1 * s)) + 1);
        j1 = std::min(sh, int(det::floor(b.y1 * s)) + 1);
    }
};

// A picture reduced to pixels: colour (0..255 per channel, not premultiplied)
// and the fraction of the pixel that is covered.
struct PixelImage {
    int w = 0, h = 0;
    std::vector<Rgb> color;
    std::vector<double> coverage;
};

PixelImage reduce(const Canvas& c);

// Shape helpers, all signed distances in pixels (negative inside).
double sd_circle(double x, double y, double cx, double cy, double r);
// Regular hexagon with rounded corners. apothem: centre to the middle of a
// side, before rounding; corner_radius rounds the corners without moving the
// sides; angle: rotation (0 puts corners left and right, flat sides top and
// bottom).
double sd_hexagon(double x, double y, double cx, double cy, double apothem, double corner_radius,
                  double angle);
double sd_segment(double x, double y, double ax, double ay, double bx, double by);
// Coverage of a sample from its signed distance with a soft edge of width
// soft (pixels), for shading bands that should not alias.
inline double soft_inside(double d, double soft) { return det::clamp(0.5 - d / soft, 0.0, 1.0); }
inline double inside(double d) { return d < 0 ? 1.0 : 0.0; }
