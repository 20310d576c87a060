#include "canvas.h"

PixelImage reduce(const Canvas& c)
{
    PixelImage img;
    img.w = c.w;
    img.h = c.h;
    img.color.resize(size_t(c.w) * c.h);
    img.coverage.resize(size_t(c.w) * c.h);
    const double n = double(c.s) * c.s;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            Rgb sum;
            double a = 0;
            for (int j = 0; j < c.s; ++j)
                for (int i = 0; i < c.s; ++i) {
                    size_t k = size_t(y * c.s + j) * c.sw + (x * c.s + i);
                    sum = sum + c.premul[k];
                    a += c.alpha[k];
                }
            size_t p = size_t(y) * c.w + x;
            img.coverage[p] = a / n;
            img.color[p] = a > 0 ? sum * (1.0 / a) : Rgb{};
        }
    return img;
}

double sd_circle(double x, double y, double cx, double cy, double r)
{
    double dx = x - cx, dy = y - cy;
    return det::sqrt(dx * dx + dy * dy) - r;
}

double sd_hexagon(double x, double y, double cx, double cy, double apothem, double corner_radius,
                  double angle)
{
    // Rotate into the hexagon's frame, fold into one sixth and measure to the
    // inset side, then grow by the corner radius.
    double s, c;
    det::sincos(-angle, s, c);
    double px = (x - cx) * c - (y - cy) * s;
    double py = (x - cx) * s + (y - cy) * c;
    // Corners on the x axis: the sides' normals are at 30 + 60k degrees.
    px = px < 0 ? -px : px;
    py = py < 0 ? -py : py;
    const double k30c = 0.86602540378443864676, k30s = 0.5;
    // Reflect across the 60-degree line so the point lies in the sextant of the side at 90 deg
    // or 30 deg; measure against both and keep the larger.
    double inset = apothem - corner_radius;
    double d_top = py - inset;                          // side with normal at 90 degrees
    double d_slant = px * k30c + py * k30s - inset;     // side with normal at 30 degrees
    double d = std::max(d_top, d_slant);
    if (d <= 0) return d - corner_radius;
    // Outside the inset hexagon: distance to it (point, edge or corner).
    // Inset hexagon vertices in the first quadrant: (R, 0) and (R/2, inset).
    double R = inset / k30c;
    double ax = R, ay = 0, bx = R / 2, by = inset;
    double best = std::min(sd_segment(px, py, ax, ay, bx, by),
                           sd_segment(px, py, bx, by, -bx, by));
    return best - corner_radius;
}

double sd_segment(double x, double y, double ax, double ay, double bx, double by)
{
    double dx = bx - ax, dy = by - ay;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0;
    t = det::clamp(t, 0.0, 1.0);
    double ex = x - (ax + dx * t), ey = y - (ay + dy * t);
    return det::sqrt(ex * ex + ey * ey);
}
