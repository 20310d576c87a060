/*
 * Builds, for each supersample of a canvas, the distance to the nearest of a list of segments,
 * capped at reach. It also keeps the box that all segments widened by reach cover. at() then reads
 * the stored value for a point.
 */
#include "strokes.h"

#include <algorithm>

// bounds_ starts inverted so the first segment sets it; with no segments it stays inverted and
// every cell holds reach.
DistanceField::DistanceField(const Canvas& canvas, const std::vector<Segment>& segments,
                             double reach)
    : sw_(canvas.sw), sh_(canvas.sh), s_(canvas.s), reach_(reach),
      d_(size_t(canvas.sw) * canvas.sh, reach), bounds_{1e9, 1e9, -1e9, -1e9}
{
    for (const Segment& g : segments) {
        double x0 = std::min(g.ax, g.bx) - reach, x1 = std::max(g.ax, g.bx) + reach;
        double y0 = std::min(g.ay, g.by) - reach, y1 = std::max(g.ay, g.by) + reach;
        bounds_.x0 = std::min(bounds_.x0, x0);
        bounds_.y0 = std::min(bounds_.y0, y0);
        bounds_.x1 = std::max(bounds_.x1, x1);
        bounds_.y1 = std::max(bounds_.y1, y1);
        // Only samples inside the segment's box widened by reach and clipped to the grid are
        // visited; keeping the minimum makes segment order irrelevant.
        int i0 = std::max(0, int(det::floor(x0 * s_))), i1 = std::min(sw_, int(det::floor(x1 * s_)) + 1);
        int j0 = std::max(0, int(det::floor(y0 * s_))), j1 = std::min(sh_, int(det::floor(y1 * s_)) + 1);
        for (int j = j0; j < j1; ++j)
            for (int i = i0; i < i1; ++i) {
                double d = sd_segment(canvas.sample_x(i), canvas.sample_y(j), g.ax, g.ay, g.bx, g.by);
                double& cell = d_[size_t(j) * sw_ + i];
                if (d < cell) cell = d;
            }
    }
}

double DistanceField::at(double x, double y) const
{
    int i = int(det::floor(x * s_)), j = int(det::floor(y * s_));
    // Points off the sample grid read as reach, the same as samples far from every segment.
    if (i < 0 || j < 0 || i >= sw_ || j >= sh_) return reach_;
    return d_[size_t(j) * sw_ + i];
}
