#include "pictures.h"

#include <cstdio>
#include <cstdlib>

#include "shade.h"
#include "strokes.h"

namespace {

using det::clamp;
using det::pi;
using det::smoothstep;

// Outward unit vector and distance of (x, y) from a centre.
struct Polar {
    double r, ux, uy, angle;
};
Polar polar(double x, double y, double cx, double cy)
{
    double dx = x - cx, dy = y - cy;
    double r = det::sqrt(dx * dx + dy * dy);
    Polar p{r, 0, 0, det::atan2(dy, dx)};
    if (r > 1e-9) {
        p.ux = dx / r;
        p.uy = dy / r;
    }
    return p;
}

// Outward direction of a signed distance function's surface, by central
// differences (eps is small against every feature).
template <class F> void gradient(F sd, double x, double y, double& gx, double& gy)
{
    const double e = 0.05;
    gx = sd(x + e, y) - sd(x - e, y);
    gy = sd(x, y + e) - sd(x, y - e);
    double l = det::sqrt(gx * gx + gy * gy);
    if (l > 1e-12) {
        gx /= l;
        gy /= l;
    }
}

// Normal of a rounded edge profile: depth 0 at the outline, growing inwards;
// at depth 0 the surface faces outwards (steep), at depth width it faces the
// viewer.
Vec3 edge_normal(double gx, double gy, double depth, double width, double steepest)
{
    double t = clamp(depth / width, 0.0, 1.0);
    double phi = (1.0 - t) * (1.0 - t) * steepest;
    double s = det::sin(phi), c = det::cos(phi);
    return normalize({gx * s, gy * s, c});
}

PixelImage reduced(const Canvas& c) { return reduce(c); }

// --------------------------------------------------------------------------
// Warning lamp

constexpr double kLampCx = 33.0, kLampCy = 30.0;
constexpr double kBezelR = 28.8;     // outer edge: columns 4..61, rows 1..58
constexpr double kShadowDrop = 2.8;  // bezel shadow on the panel reaches row 61
constexpr double kRimInner = 26.4;   // rolled outer rim
constexpr double kFaceInner = 18.6;  // flat engraved face
constexpr double kLipInner = 16.6;   // chamfer down to the lens
constexpr double kLensR = 15.7;

std::vector<Segment> lamp_lettering(const HersheyFont& font)
{
    const double text_mid = (kRimInner + kFaceInner) / 2.0;
    const double cap = 5.0;
    std::vector<Segment> segs = arc_text(font, "PRESS TO TEST", kLampCx, kLampCy,
                                         text_mid + cap / 2.0, 3.0 * pi / 4.0 - 0.05, cap, false,
                                         -1.5);
    std::vector<Segment> legend =
        arc_text(font, "LOW", kLampCx, kLampCy, text_mid - cap / 2.0, -0.50, cap, true, 0.5);
    segs.insert(segs.end(), legend.begin(), legend.end());
    // A curved arrow that follows the bezel clockwise below the legend.
    const double a0 = -0.12, a1 = 0.62, r = text_mid;
    const int steps = 12;
    for (int i = 0; i < steps; ++i) {
        double t0 = a0 + (a1 - a0) * i / steps, t1 = a0 + (a1 - a0) * (i + 1) / steps;
        segs.push_back({kLampCx + r * det::cos(t0), kLampCy + r * det::sin(t0),
                        kLampCx + r * det::cos(t1), kLampCy + r * det::sin(t1)});
    }
    double tipx = kLampCx + r * det::cos(a1 + 0.08), tipy = kLampCy + r * det::sin(a1 + 0.08);
    double bx = kLampCx + r * det::cos(a1 - 0.10), by = kLampCy + r * det::sin(a1 - 0.10);
    double nx = det::cos(a1), ny = det::sin(a1);  // radial at the head
    segs.push_back({tipx, tipy, bx + nx * 2.1, by + ny * 2.1});
    segs.push_back({tipx, tipy, bx - nx * 2.1, by - ny * 2.1});
    segs.push_back({bx + nx * 2.1, by + ny * 2.1, bx - nx * 2.1, by - ny * 2.1});
    return segs;
}

Canvas paint_lamp(const HersheyFont& font, bool lit)
{
    Canvas c(64, 64, 8);
    DistanceField text(c, lamp_lettering(font), 2.0);

    // Shadow of the bezel on the panel, lighter towards its soft outer edge.
    c.paint(c.full(), [&](double x, double y) {
        double d = sd_circle(x, y, kLampCx, kLampCy + kShadowDrop, kBezelR);
        if (d >= 0) return Paint{};
        double t = smoothstep(0.0, -2.5, d);
        return Paint{mix(rgb(44, 40, 37), rgb(30, 27, 25), t), 1.0};
    });

    const Rgb silver = rgb(196, 198, 202);
    const Rgb red_glow = rgb(150, 18, 30);
    c.paint(c.full(), [&](double x, double y) {
        Polar p = polar(x, y, kLampCx, kLampCy);
        if (p.r >= kBezelR) return Paint{};
        Rgb col;
        // Glow of the lit lens on the bezel, strongest at the lip.
        double glow = lit ? det::exp(-(p.r - kLensR) / 4.5) : 0.0;
        if (p.r >= kRimInner) {
            double t = (p.r - kRimInner) / (kBezelR - kRimInner);
            double phi = t * pi / 2.0 * 0.92;
            Vec3 n = normalize({p.ux * det::sin(phi), p.uy * det::sin(phi), det::cos(phi)});
            col = metal(silver, n, 36.0, 0.9);
        } else if (p.r >= kFaceInner) {
            // Turned face: fine concentric grain and the bow-tie sheen of lathe work.
            double grain = value_noise(p.r * 5.0, 0.5, 7u) * 0.035;
            double bow = det::cos(p.angle - (-3.0 * pi / 4.0));
            bow = det::pow(bow * bow, 6.0);
            Rgb base = silver * (0.88 + grain + 0.22 * bow);
            col = metal(base, {0, 0, 1}, 60.0, 0.15);
            double dt = text.at(x, y);
            if (dt < 0.50 && p.r > kFaceInner + 0.4 && p.r < kRimInner - 0.2)
                col = mix(rgb(38, 35, 34), rgb(60, 58, 58), smoothstep(0.0, 0.5, dt));
        } else if (p.r >= kLipInner) {
            double t = (kFaceInner - p.r) / (kFaceInner - kLipInner);
            double phi = 0.35 + 0.5 * t;
            Vec3 n = normalize({-p.ux * det::sin(phi), -p.uy * det::sin(phi), det::cos(phi)});
            col = metal(silver * 0.9, n, 30.0, 0.8);
        } else if (p.r >= kLensR) {
            col = rgb(36, 30, 30);  // seam between bezel and lens
        } else {
            // Domed red glass.
            double t = p.r / kLensR;
            double dome = 26.0;
            double dz = det::sqrt(dome * dome - p.r * p.r);
            Vec3 n = normalize({(x - kLampCx), (y - kLampCy), dz});
            Vec3 L = light_dir();
            Vec3 H = normalize({L.x, L.y, L.z + 1.0});
            double nh = clamp(dot(n, H), 0.0, 1.0);
            // Fresnel-cut rings of the lens, faint.
            double ring = det::sin(p.r * 2.6);
            if (!lit) {
                col = mix(rgb(128, 16, 20), rgb(58, 6, 10), t * t);
                col = col * (1.0 + 0.06 * ring);
                // Light passing through the glass and lighting its far side.
                double far = det::cos(p.angle - pi / 4.0);
                col = col + rgb(40, 4, 4) * (clamp(far, 0.0, 1.0) * smoothstep(0.3, 0.9, t));
            } else {
                double core = det::exp(-t * t * 3.2);
                col = mix(rgb(205, 28, 52), rgb(255, 128, 146), smoothstep(0.95, 0.25, t));
                col = mix(col, rgb(255, 238, 238), core * 0.85);
                col = col * (1.0 + 0.03 * ring);
            }
            // Orange reflection in the glass at the lower left.
            double ang = det::cos(p.angle - 3.0 * pi / 4.0);
            double refl = smoothstep(0.55, 0.72, t) * smoothstep(1.0, 0.88, t) *
                          det::pow(clamp(ang, 0.0, 1.0), 5.0);
            col = mix(col, lit ? rgb(255, 190, 120) : rgb(255, 138, 40), refl * (lit ? 0.5 : 0.9));
            // Window-like highlight at the upper left, and a pin-point glint.
            double hx = (x - (kLampCx - 6.0)), hy = (y - (kLampCy - 6.5));
            double ex = (hx + hy) * 0.7071, ey = (hx - hy) * 0.7071;
            double blob = det::exp(-(ex * ex / 18.0 + ey * ey / 4.0));
            col = mix(col, rgb(255, 236, 232), blob * (lit ? 0.55 : 0.75));
            col = col + rgb(255, 255, 255) * (det::pow(nh, 220.0) * 0.8);
            // The glass is darker right at the seam, under the bezel's shadow.
            col = col * (1.0 - 0.45 * smoothstep(0.9, 1.0, t));
        }
        if (lit) col = col + red_glow * glow * (p.r < kLensR ? 0.0 : 1.0);
        if (lit && p.r >= kLensR) col = col * rgb(1.04, 0.92, 0.92);
        return Paint{clamp255(col), 1.0};
    });
    return c;
}

// --------------------------------------------------------------------------
// Propeller control placard and knobs

constexpr double kDomeCx = 80.0, kDomeCy = 80.0, kDomeR = 80.0;
constexpr double kPlacardBottom = 121.0;

double sd_placard(double x, double y)
{
    // Dome over a rectangle, bottom corners slightly rounded.
    double dome = sd_circle(x, y, kDomeCx, kDomeCy, kDomeR);
    double rect;
    {
        const double cr = 3.0;
        const double top = kDomeCy - 10.0;  // hidden under the dome's widest line
        double hx = 80.0 - cr, hy = (kPlacardBottom - top) / 2.0 - cr;
        double qx = (x - 80.0), qy = (y - (top + kPlacardBottom) / 2.0);
        qx = (qx < 0 ? -qx : qx) - hx;
        qy = (qy < 0 ? -qy : qy) - hy;
        double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
        rect = det::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - cr;
    }
    return y < kDomeCy ? dome : rect;
}

Canvas paint_placard(const HersheyFont& font)
{
    Canvas c(160, 160, 6);
    const double cap = 8.6;
    DistanceField text(c, arc_text(font, "PULL TO FEATHER", kDomeCx, kDomeCy, 68.0, -pi / 2.0, cap, true, 1.0), 3.0);

    const Rgb paint_grey = rgb(200, 201, 196);
    const double rx = geometry::kRecessX, ry = geometry::kRecessY, rr = geometry::kRecessR;
    c.paint(c.full(), [&](double x, double y) {
        double d = sd_placard(x, y);
        if (d >= 0) return Paint{};
        double depth = -d;
        double gx, gy;
        gradient(sd_placard, x, y, gx, gy);
        Vec3 n = edge_normal(gx, gy, depth, 2.6, 1.1);
        // Painted aluminium: fine orange-peel and a gentle fall-off of the flood light.
        double peel = value_noise(x * 1.7, y * 1.7, 11u) * 0.018 + value_noise(x * 0.35, y * 0.35, 5u) * 0.025;
        Rgb base = paint_grey * (1.0 + peel - 0.0009 * (y - 40.0));
        Rgb col = matte(base, n, 0.10, 18.0);
        // Engraved border line inset from the edge.
        if (depth > 3.6 && depth < 4.5) col = col * 0.62;
        // Engraved lettering, dark infill with a lit lower lip.
        double dt = text.at(x, y);
        if (dt < 0.85) col = mix(rgb(34, 34, 36), col, smoothstep(0.55, 0.85, dt));
        // The knob recess: a dark well with a lit lower-right wall.
        Polar p = polar(x, y, rx, ry);
        if (p.r < rr) {
            double wall = smoothstep(rr - 4.0, rr, p.r);
            double facing = clamp(-(p.ux * light_dir().x + p.uy * light_dir().y), -1.0, 1.0);
            Rgb floor_col = rgb(34, 35, 38) * (1.0 - 0.25 * smoothstep(-0.2, 0.9, p.ux * -0.6 + p.uy * -0.8) * smoothstep(rr - 10.0, rr, p.r));
            Rgb wall_col = rgb(58, 58, 62) * (0.75 + 0.5 * clamp(facing, 0.0, 1.0));
            col = mix(floor_col, wall_col, wall);
            // A lighter chamfer ring where the well meets the face.
            if (p.r > rr - 1.0) col = mix(col, rgb(88, 88, 92) * (0.8 + 0.3 * facing), 0.6);
            // The shaft boss in the middle.
            double boss = sd_circle(x, y, geometry::kKnobOnPlacardX + 0.5, geometry::kKnobOnPlacardY + 0.5, 7.0);
            if (boss < 0) {
                Polar b = polar(x, y, geometry::kKnobOnPlacardX + 0.5, geometry::kKnobOnPlacardY + 0.5);
                Vec3 bn = edge_normal(b.ux, b.uy, -boss, 2.5, 1.0);
                col = metal(rgb(70, 70, 74), bn, 30.0, 0.25);
            }
        }
        return Paint{clamp255(col), 1.0};
    });

    // Two mounting screws at the lower corners.
    const double screws[2][2] = {{12.5, 109.5}, {147.5, 109.5}};
    for (const auto& s : screws) {
        double sx = s[0], sy = s[1];
        c.paint({sx - 6, sy - 6, sx + 6, sy + 6}, [&](double x, double y) {
            Polar p = polar(x, y, sx, sy);
            if (p.r >= 4.6) return Paint{};
            Vec3 n = edge_normal(p.ux, p.uy, 4.6 - p.r, 2.2, 0.9);
            Rgb col = metal(rgb(160, 160, 162), n, 28.0, 0.6);
            // Slot at a fixed tilt.
            double d = sd_segment(x, y, sx - 3.6, sy + 1.3, sx + 3.6, sy - 1.3);
            if (d < 0.7) col = rgb(40, 40, 42);
            else if (d < 1.1) col = col * 0.8;
            return Paint{col, 1.0};
        });
    }
    return c;
}

// Shared look of the knob bodies: black phenolic with a satin top and
// rounded, light-catching hexagonal edges.
Rgb knob_surface(double depth, double gx, double gy, double x, double y, double cx, double cy)
{
    Vec3 n = edge_normal(gx, gy, depth, 7.5, 1.2);
    Rgb base = rgb(58, 58, 63);
    Rgb col = metal(base, n, 22.0, 0.35);
    // A broad soft sheen across the flat top.
    double sx = x - (cx - 18.0), sy = y - (cy - 22.0);
    double sheen = det::exp(-(sx * sx + sy * sy) / 900.0);
    col = col + rgb(30, 30, 34) * (sheen * smoothstep(6.0, 12.0, depth));
    return clamp255(col);
}

Canvas paint_ring_knob()
{
    Canvas c(160, 160, 6);
    const double cx = 81.0, cy = 81.0;
    const double apothem = 58.7, corner = 13.45, hole = 25.0;
    auto sd = [&](double x, double y) { return sd_hexagon(x, y, cx, cy, apothem, corner, 0.0); };
    const double dotx = geometry::kRingDotX + 0.5, doty = geometry::kRingDotY + 0.5;
    c.paint(c.full(), [&](double x, double y) {
        double d = sd(x, y);
        Polar p = polar(x, y, cx, cy);
        if (d >= 0 || p.r < hole) return Paint{};
        double gx, gy;
        gradient(sd, x, y, gx, gy);
        Rgb col = knob_surface(-d, gx, gy, x, y, cx, cy);
        // Rounded lip down into the hole.
        double lip = p.r - hole;
        if (lip < 4.0) {
            Vec3 n = edge_normal(-p.ux, -p.uy, lip, 4.0, 1.1);
            col = metal(rgb(58, 58, 63), n, 22.0, 0.35);
        }
        // White index dot, slightly domed.
        Polar q = polar(x, y, dotx, doty);
        if (q.r < 5.6) col = col * 0.55;  // recess ring around the dot
        if (q.r < 4.4) {
            double z = det::sqrt(std::max(0.0, 30.0 - q.r * q.r));
            Vec3 n = normalize({x - dotx, y - doty, z * 1.4});
            col = matte(rgb(236, 234, 226), n, 0.25, 30.0);
            col = mix(col, rgb(246, 244, 236), 0.5);
        }
        return Paint{clamp255(col), 1.0};
    });
    return c;
}

Canvas paint_pulled_knob()
{
    Canvas c(160, 160, 6);
    const double cx = 93.0, cy = 92.0;
    const double apothem = 58.7, corner = 13.45;
    auto sd = [&](double x, double y) { return sd_hexagon(x, y, cx, cy, apothem, corner, pi / 2.0); };
    const double dotx = geometry::kPulledDotX + 0.5, doty = geometry::kPulledDotY + 0.5;
    c.paint(c.full(), [&](double x, double y) {
        double d = sd(x, y);
        if (d >= 0) return Paint{};
        double gx, gy;
        gradient(sd, x, y, gx, gy);
        Rgb col = knob_surface(-d, gx, gy, x, y, cx, cy);
        // Closed face with a shallow dished centre cap.
        Polar p = polar(x, y, cx, cy);
        if (p.r < 24.0) {
            Vec3 n = edge_normal(-p.ux, -p.uy, 24.0 - p.r, 6.0, 0.5);
            col = metal(rgb(54, 54, 59), n, 26.0, 0.3);
        }
        Polar q = polar(x, y, dotx, doty);
        if (q.r < 6.0) col = col * 0.55;
        if (q.r < 4.8) {
            double z = det::sqrt(std::max(0.0, 36.0 - q.r * q.r));
            Vec3 n = normalize({x - dotx, y - doty, z * 1.4});
            col = matte(rgb(236, 234, 226), n, 0.25, 30.0);
            col = mix(col, rgb(246, 244, 236), 0.5);
        }
        return Paint{clamp255(col), 1.0};
    });
    return c;
}

// --------------------------------------------------------------------------
// Boost pump toggle switch

Canvas paint_lever(bool up)
{
    Canvas c(30, 51, 16);
    const double cx = 15.5;
    const double nut_cy = up ? 26.8 : 25.2;
    const double nut_apothem = 10.0, nut_corner = 1.5;
    const double dir = up ? -1.0 : 1.0;
    const double tip_cy = up ? 7.7 : 44.3;
    const double tip_rx = 4.2, tip_ry = 4.5;

    auto sd_nut = [&](double x, double y) { return sd_hexagon(x, y, cx, nut_cy, nut_apothem, nut_corner, 0.0); };
    c.paint(c.full(), [&](double x, double y) {
        double d = sd_nut(x, y);
        if (d >= 0) return Paint{};
        Polar p = polar(x, y, cx, nut_cy);
        Rgb steel = rgb(168, 170, 174);
        Rgb col;
        // Chamfered corners: outside the chamfer circle the face turns away.
        const double chamfer = 9.6;
        if (p.r > chamfer) {
            double t = clamp((p.r - chamfer) / 2.0, 0.0, 1.0);
            Vec3 n = normalize({p.ux * 0.7 * t, p.uy * 0.7 * t, 1.0});
            col = metal(steel * 0.92, n, 20.0, 0.5);
        } else {
            double gx, gy;
            gradient(sd_nut, x, y, gx, gy);
            col = metal(steel, {0, 0, 1}, 40.0, 0.2);
        }
        // Edge roll-off.
        col = col * (0.75 + 0.25 * smoothstep(0.0, 1.0, -d));
        // Threaded bushing ring.
        if (p.r < 6.6) {
            Vec3 n = edge_normal(p.ux, p.uy, 6.6 - p.r, 1.8, 1.0);
            col = metal(rgb(188, 188, 190), n, 30.0, 0.8);
            double thread = det::sin(p.r * 9.0);
            if (p.r < 4.9) col = col * (0.86 + 0.06 * thread);
        }
        if (p.r < 3.7) col = mix(rgb(36, 34, 34), col * 0.5, smoothstep(2.5, 3.7, p.r));
        return Paint{clamp255(col), 1.0};
    });

    // The lever's shadow on the nut, thrown down and to the right.
    // (Drawn as a darkening of what is already there.)
    auto lever_sd = [&](double x, double y) {
        // Tapered shaft from the bushing towards the tip.
        double y0 = nut_cy, y1 = tip_cy;
        double t = clamp((y - y0) / (y1 - y0), 0.0, 1.0);
        double half = det::lerp(1.7, 2.5, t);
        double along = (y - y0) * dir;
        double shaft = (along < 0 || along > (y1 - y0) * dir) ? 1e9 : (x < cx ? cx - x : x - cx) - half;
        double ex = (x - cx) / tip_rx, ey = (y - tip_cy) / tip_ry;
        double tip = (det::sqrt(ex * ex + ey * ey) - 1.0) * std::min(tip_rx, tip_ry);
        return std::min(shaft, tip);
    };
    c.paint(c.full(), [&](double x, double y) {
        double d = lever_sd(x - 1.3, y - 1.1);
        if (d >= 0) return Paint{};
        if (sd_nut(x, y) >= 0) return Paint{};
        return Paint{rgb(20, 20, 22), 0.45};
    });

    c.paint(c.full(), [&](double x, double y) {
        double d = lever_sd(x, y);
        if (d >= 0) return Paint{};
        Rgb chrome = rgb(214, 216, 222);
        double ex = (x - cx) / tip_rx, ey = (y - tip_cy) / tip_ry;
        double e2 = ex * ex + ey * ey;
        Vec3 n;
        if (e2 < 1.0) {
            n = normalize({ex, ey * 0.8, det::sqrt(1.0 - e2) * 1.1});
        } else {
            double t = clamp((y - nut_cy) / (tip_cy - nut_cy), 0.0, 1.0);
            double half = det::lerp(1.7, 2.5, t);
            double u = clamp((x - cx) / half, -1.0, 1.0);
            n = normalize({u, 0.25 * -dir, det::sqrt(1.0 - u * u) + 0.05});
        }
        Rgb col = metal(chrome, n, 24.0, 1.0);
        return Paint{col, 1.0};
    });
    return c;
}

// --------------------------------------------------------------------------

struct Bounds {
    int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
};
Bounds opaque_bounds(const TrueColorImage& img)
{
    Bounds b;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            if (img.opaque[size_t(y) * img.w + x]) {
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

// The geometry above is laid out to hit these extents; stop rather than write
// a picture that misses them.
void require_extent(const char* name, const TrueColorImage& img, geometry::Extent e)
{
    Bounds b = opaque_bounds(img);
    if (b.x0 != e.x0 || b.x1 != e.x1 || b.y0 != e.y0 || b.y1 != e.y1) {
        std::fprintf(stderr,
                     "artwork: %s covers columns %d..%d, rows %d..%d; it must cover columns "
                     "%d..%d, rows %d..%d\n",
                     name, b.x0, b.x1, b.y0, b.y1, e.x0, e.x1, e.y0, e.y1);
        std::exit(1);
    }
}

}  // namespace

LampPictures draw_lamps(const HersheyFont& font)
{
    PixelImage unlit_px = reduced(paint_lamp(font, false));
    PixelImage lit_px = reduced(paint_lamp(font, true));
    TrueColorImage unlit = flatten(unlit_px);
    TrueColorImage lit = flatten(lit_px);
    require_extent("unlit lamp", unlit, geometry::kLamp);
    // The lit lamp covers the unlit one everywhere, and a little glow spills
    // onto two more pixels: the two most nearly covered edge pixels.
    for (size_t i = 0; i < lit.opaque.size(); ++i)
        if (unlit.opaque[i] && !lit.opaque[i]) {
            Rgb c = clamp255(mix(kFringe, lit_px.color[i], kOpaqueCoverage));
            lit.color[i] = Color8{uint8_t(c.r + 0.5), uint8_t(c.g + 0.5), uint8_t(c.b + 0.5)};
            lit.opaque[i] = 1;
        }
    for (int spill = 0; spill < 2; ++spill) {
        long best = -1;
        for (int y = geometry::kLamp.y0; y <= geometry::kLamp.y1; ++y)
            for (int x = geometry::kLamp.x0; x <= geometry::kLamp.x1; ++x) {
                size_t i = size_t(y) * 64 + x;
                if (lit.opaque[i]) continue;
                if (best < 0 || lit_px.coverage[i] > lit_px.coverage[size_t(best)]) best = long(i);
            }
        lit.color[size_t(best)] = Color8{70, 26, 28};
        lit.opaque[size_t(best)] = 1;
    }
    require_extent("lit lamp", lit, geometry::kLamp);
    return {quantize(unlit), quantize(lit)};
}

IndexedImage draw_placard(const HersheyFont& font)
{
    TrueColorImage img = flatten(reduced(paint_placard(font)));
    require_extent("placard", img, geometry::kPlacard);
    return quantize(img);
}

IndexedImage draw_ring_knob()
{
    TrueColorImage img = flatten(reduced(paint_ring_knob()));
    require_extent("ring knob", img, geometry::kRingKnob);
    return quantize(img);
}

IndexedImage draw_pulled_knob()
{
    TrueColorImage img = flatten(reduced(paint_pulled_knob()));
    require_extent("pulled knob", img, geometry::kPulledKnob);
    return quantize(img);
}

IndexedImage draw_lever(bool up)
{
    TrueColorImage img = flatten(reduced(paint_lever(up)));
    require_extent(up ? "lever up" : "lever down", img, up ? geometry::kLeverUp : geometry::kLeverDown);
    return quantize(img);
}

IndexedImage draw_switch_background() { return blank(30, 51); }
