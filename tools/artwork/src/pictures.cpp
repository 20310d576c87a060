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
    // Tall, narrow capitals read best in the few pixels of the bezel face.
    const double cap = 5.6;
    std::vector<Segment> segs = arc_text(font, "PRESS TO TEST", kLampCx, kLampCy,
                                         text_mid + cap / 2.0, 3.0 * pi / 4.0 - 0.05, cap, false,
                                         0.0, 0.82);
    std::vector<Segment> legend =
        arc_text(font, "LOW", kLampCx, kLampCy, text_mid - cap / 2.0, -0.50, cap, true, 1.0, 0.9);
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
            if (dt < 0.56 && p.r > kFaceInner + 0.4 && p.r < kRimInner - 0.2)
                col = mix(rgb(30, 28, 28), rgb(52, 50, 50), smoothstep(0.1, 0.56, dt));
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
        if (lit && p.r >= kLensR) col = col * rgb(1.03, 0.95, 0.95);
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
        if (dt >= 0.95 && text.at(x - 0.8, y - 0.9) < 0.95) col = col * 1.16;  // lit far wall
        if (dt < 0.95) col = mix(rgb(30, 30, 33), col, smoothstep(0.7, 0.95, dt));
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

// Turns a surface normal about the view axis by angle (screen radians).
// Shading a turned normal with the panel light is shading the surface with
// the light turned the other way.
Vec3 turn(Vec3 n, double angle)
{
    double s, c;
    det::sincos(angle, s, c);
    return {n.x * c - n.y * s, n.x * s + n.y * c, n.z};
}

// A surface shaded as if the panel light came from every side in turn, at
// its height: the average of `shade` over the normal turned all the way
// round the view axis. What is left depends on how steeply the surface
// tilts, not on which way, so a picture the host turns shows the same light
// at every angle: a chamfer is a band of the same brightness all round.
template <class F> Rgb lit_all_round(Vec3 n, F shade)
{
    const int kTurns = 32;  // the glint's ripple stays below one step of 8-bit colour
    Rgb sum = rgb(0, 0, 0);
    for (int k = 0; k < kTurns; ++k) sum = sum + shade(turn(n, 2.0 * pi * k / kTurns));
    return sum * (1.0 / kTurns);
}

// Shared look of the knob bodies: black phenolic with a satin top and
// chamfered, light-catching hexagonal edges. all_round shades it with
// lit_all_round (a picture the host turns), else with the panel light;
// sheen_x/y place the soft sheen on the top, relative to the centre.
Rgb knob_surface(double depth, double gx, double gy, double x, double y, double cx, double cy,
                 bool all_round, double sheen_x, double sheen_y)
{
    // A narrow rolled outer edge, then a flat 40-degree chamfer on each side
    // of the hexagon, then the flat top.
    const double roll = 1.4, chamfer = 7.0;
    double phi;
    if (depth < roll) phi = det::lerp(1.25, 0.70, depth / roll);
    else phi = 0.70 * (1.0 - smoothstep(chamfer - 1.0, chamfer + 0.6, depth));
    Vec3 n = normalize({gx * det::sin(phi), gy * det::sin(phi), det::cos(phi)});
    // Moulded phenolic: a faint, fine grain keeps large faces from looking flat.
    double grain = value_noise(x * 1.4, y * 1.4, 29u) * 0.025 + value_noise(x * 0.3, y * 0.3, 31u) * 0.03;
    Rgb base = rgb(58, 58, 63) * (1.0 + grain);
    auto shade = [&](Vec3 m) { return metal(base, m, 22.0, 0.35); };
    Rgb col = shade(n);
    if (all_round) {
        // Light from every side evens out what one-sided light shows of the
        // form; give it back by tilt alone: the chamfer catches the light in
        // a band all round, the rolled edge falls away dark.
        double band = smoothstep(0.15, 0.55, phi) * (1.0 - smoothstep(0.80, 1.05, phi));
        col = lit_all_round(n, shade) * (1.0 + 0.32 * band - 0.45 * smoothstep(0.85, 1.25, phi));
    }
    // A broad soft sheen across the flat top.
    double sx = x - (cx + sheen_x), sy = y - (cy + sheen_y);
    double sheen = det::exp(-(sx * sx + sy * sy) / 900.0);
    col = col + rgb(26, 26, 30) * (sheen * smoothstep(chamfer, chamfer + 4.0, depth));
    return clamp255(col);
}

Canvas paint_ring_knob()
{
    // The host turns this picture about its pivot with the lever (dot down
    // at lever 0, up at full travel), so nothing in it may be lit from one
    // side: that light would turn with the knob. Its surfaces are lit all
    // round (lit_all_round) and its sheen is centred on the pivot; only the
    // hexagon's edges, the dot and the dot's recess turn. The light from
    // the upper left is in the placard behind it and in the pulled knob.
    Canvas c(160, 160, 6);
    const double cx = 81.0, cy = 81.0;
    const double pivot = 80.5;  // the middle of pivot pixel (80, 80)
    const double apothem = 58.7, corner = 13.45, hole = 25.0;
    auto sd = [&](double x, double y) { return sd_hexagon(x, y, cx, cy, apothem, corner, 0.0); };
    const double dotx = geometry::kRingDotX + 0.5, doty = geometry::kRingDotY + 0.5;
    c.paint(c.full(), [&](double x, double y) {
        double d = sd(x, y);
        Polar p = polar(x, y, cx, cy);
        if (d >= 0 || p.r < hole) return Paint{};
        double gx, gy;
        gradient(sd, x, y, gx, gy);
        Rgb col = knob_surface(-d, gx, gy, x, y, pivot, pivot, true, 0.0, 0.0);
        // Rounded lip down into the hole.
        double lip = p.r - hole;
        if (lip < 4.0) {
            Vec3 n = edge_normal(-p.ux, -p.uy, lip, 4.0, 1.1);
            col = lit_all_round(n, [](Vec3 m) { return metal(rgb(58, 58, 63), m, 22.0, 0.35); });
        }
        // White index dot, slightly domed.
        Polar q = polar(x, y, dotx, doty);
        if (q.r < 5.6) col = col * 0.55;  // recess ring around the dot
        if (q.r < 4.4) {
            double z = det::sqrt(std::max(0.0, 30.0 - q.r * q.r));
            Vec3 n = normalize({x - dotx, y - doty, z * 1.4});
            col = lit_all_round(n, [](Vec3 m) { return matte(rgb(236, 234, 226), m, 0.25, 30.0); });
            col = mix(col, rgb(246, 244, 236), 0.5);
        }
        return Paint{clamp255(col), 1.0};
    });
    return c;
}

Canvas paint_pulled_knob()
{
    Canvas c(160, 160, 6);
    // The knob stands out of the panel on its shaft: its face, seen from a
    // little above, is slightly foreshortened and shows the hexagonal side
    // walls below it, down to where they meet the shadowed panel.
    const double fx = 93.0, fy = 88.5;      // face centre
    const double apothem = 58.7, corner = 13.45;
    const double squash = 0.9467;           // face height seen from above
    const double wall = 7.0;                // visible height of the side walls
    auto face = [&](double x, double y) {
        return sd_hexagon(x, fy + (y - fy) / squash, fx, fy, apothem, corner, pi / 2.0);
    };
    const double dotx = geometry::kPulledDotX + 0.5, doty = geometry::kPulledDotY + 0.5;
    c.paint(c.full(), [&](double x, double y) {
        double d = face(x, y);
        if (d >= 0) {
            // Side wall: the face outline swept straight down.
            double t = 0;
            bool hit = false;
            for (int k = 1; k <= 56 && !hit; ++k) {
                t = wall * k / 56.0;
                hit = face(x, y - t) < 0;
            }
            if (!hit) return Paint{};
            double gx, gy;
            gradient(face, x, y - t, gx, gy);
            Vec3 n = normalize({gx, gy, 0.35});
            double flute = det::sin(x * 2.0 * pi / 2.4);
            Rgb col = metal(rgb(62, 62, 67) * (1.0 + 0.12 * flute), n, 18.0, 0.25);
            col = col * (1.0 - 0.45 * smoothstep(0.3, 1.0, t / wall));
            return Paint{clamp255(col), 1.0};
        }
        double gx, gy;
        gradient(face, x, y, gx, gy);
        Rgb col = knob_surface(-d, gx, gy, x, y, fx, fy, false, -18.0, -22.0);
        // Closed face with a spun, slightly dished centre cap.
        Polar p = polar(x, y, fx, fy);
        if (p.r < 21.0) {
            Vec3 n = edge_normal(-p.ux, -p.uy, 21.0 - p.r, 3.0, 0.55);
            double spun = value_noise(p.r * 4.0, 0.5, 17u) * 0.05;
            double bow = det::cos(p.angle + 3.0 * pi / 4.0);
            bow = det::pow(bow * bow, 4.0);
            col = metal(rgb(60, 60, 66) * (1.0 + spun + 0.25 * bow), n, 26.0, 0.3);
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

// Bat-handle lever from the bushing centre (axis along y): narrow at the
// root, widening to a flat paddle with a round end.
struct Lever {
    double cx, root_y, end_y, dir;  // dir: +1 hangs down, -1 points up
    double length() const { return (end_y - root_y) * dir; }
    double half_width(double a) const
    {
        double t = clamp(a / length(), 0.0, 1.0);
        return 1.35 + 2.35 * smoothstep(0.30, 0.92, t);
    }
    double end_radius() const { return half_width(length()); }
    // Signed distance (approximate; exact enough for coverage and shading).
    double sd(double x, double y) const
    {
        double a = (y - root_y) * dir, lat = x - cx;
        lat = lat < 0 ? -lat : lat;
        double r = end_radius(), centre = length() - r;
        if (a > centre) {
            double dy = a - centre;
            return det::sqrt(lat * lat + dy * dy) - r;
        }
        if (a < 0) return det::sqrt(lat * lat + a * a) - half_width(0);
        return lat - half_width(a);
    }
};

Canvas paint_lever(bool up)
{
    Canvas c(30, 51, 16);
    const double cx = 15.5;
    // Nut: flats top and bottom, corners at columns 4 and 26.
    const double nut_cy = up ? 26.8 : 25.2;
    const double nut_apothem = 10.0, nut_corner = 1.5;
    const Lever lever{cx, nut_cy, up ? 3.2 : 48.8, up ? -1.0 : 1.0};

    auto sd_nut = [&](double x, double y) { return sd_hexagon(x, y, cx, nut_cy, nut_apothem, nut_corner, 0.0); };
    const Rgb steel = rgb(158, 161, 168);
    c.paint(c.full(), [&](double x, double y) {
        double d = sd_nut(x, y);
        if (d >= 0) return Paint{};
        Polar p = polar(x, y, cx, nut_cy);
        double gx, gy;
        gradient(sd_nut, x, y, gx, gy);
        // Flat face, its corners chamfered where they leave the chamfer
        // circle, and a narrow rounded edge all round.
        const double chamfer = 10.4;
        Vec3 n{0, 0, 1};
        if (p.r > chamfer) n = normalize({p.ux * 0.9, p.uy * 0.9, 1.0});
        if (-d < 1.0) n = edge_normal(gx, gy, -d, 1.0, 1.1);
        Rgb col = metal(steel, n, 26.0, 0.5);
        // The flat face mirrors the room: lighter towards the upper left.
        if (p.r <= chamfer && -d >= 1.0)
            col = col * (1.12 - 0.22 * smoothstep(-10.0, 10.0, (x - cx) * 0.6 + (y - nut_cy) * 0.8));
        // Polished washer ring, then the threaded bushing and its bore.
        if (p.r < 7.0) {
            double s = clamp((p.r - 6.1) / 0.9, -1.0, 1.0);  // across the ring's rounded section
            Vec3 rn = normalize({p.ux * s * 0.9, p.uy * s * 0.9, 1.0});
            col = chrome(rgb(205, 207, 212), rn);
        }
        if (p.r < 5.2) {
            double thread = det::sin(p.r * 2.0 * pi / 0.9);
            Vec3 tn = normalize({p.ux * 0.45 * thread, p.uy * 0.45 * thread, 1.0});
            col = metal(rgb(150, 152, 158), tn, 20.0, 0.4) * (1.0 - 0.35 * smoothstep(5.2, 3.4, p.r));
        }
        if (p.r < 3.4) col = mix(rgb(28, 27, 27), rgb(62, 60, 60), smoothstep(2.2, 3.4, p.r));
        return Paint{clamp255(col), 1.0};
    });

    // The lever's shadow on the nut, thrown down and to the right.
    c.paint(c.full(), [&](double x, double y) {
        if (sd_nut(x, y) >= 0) return Paint{};
        double d = lever.sd(x - 1.2, y - 1.4);
        if (d >= 0.8) return Paint{};
        return Paint{rgb(22, 22, 24), 0.55 * smoothstep(0.8, -0.6, d)};
    });

    c.paint(c.full(), [&](double x, double y) {
        double d = lever.sd(x, y);
        if (d >= 0) return Paint{};
        double a = (y - lever.root_y) * lever.dir;
        double hw = lever.half_width(std::min(a, lever.length() - lever.end_radius()));
        double u = clamp((x - cx) / hw, -1.0, 1.0);
        // Oval paddle section; the lever leans out of the panel, so its front
        // faces up when it hangs down and down when it points up.
        double tilt = up ? 0.12 : -0.35;
        Vec3 n = normalize({u * 0.95, tilt, det::sqrt(1.0 - u * u) + 0.15});
        double r = lever.end_radius(), centre = lever.length() - r;
        if (a > centre) {
            // Rounded end: the section turns down towards the tip.
            double e = clamp((a - centre) / r, 0.0, 1.0);
            n = normalize({n.x, n.y + lever.dir * e * 0.9, n.z * (1.0 - 0.5 * e)});
        }
        Rgb col = chrome(rgb(222, 224, 230), n);
        // A touch of edge darkening keeps the chrome readable on a light panel.
        col = col * (0.72 + 0.28 * smoothstep(0.0, 1.0, -d));
        return Paint{clamp255(col), 1.0};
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
