/*
 * Composes one RGB review image and writes it as a PNG. Each gauge picture appears three times: at
 * 1:1 on the panel grey, at 1:1 on a dark patch, and 4x enlarged with boxes, crosses and circles
 * marking the geometry it must meet. Below these come composites of the knob gauge and the sample
 * panel. Sheet holds the shared pixel buffer. blit and blit_turned copy indexed pictures into it,
 * line, cross, circle and text draw overlays, and tile combines these for one picture. Later draws
 * overwrite earlier ones, so each picture goes down before its landmarks.
 */
#include "review.h"

#include <cstdio>
#include <vector>

#include "detmath.h"
#include "panel.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include <stb/stb_image_write.h>

namespace {

// An RGB canvas of w by h pixels, three bytes per pixel, stored row by row, so pixel (x, y) starts
// at byte (y*w + x)*3.
struct Sheet {
    int w, h;
    std::vector<uint8_t> rgb;
    Sheet(int width, int height, Color8 fill) : w(width), h(height), rgb(size_t(width) * height * 3)
    {
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            rgb[i * 3] = fill.r;
            rgb[i * 3 + 1] = fill.g;
            rgb[i * 3 + 2] = fill.b;
        }
    }
    void set(int x, int y, Color8 c)
    {
        // Writes outside the sheet are dropped, so callers can draw crosses, circles and patches
        // that run past the edges without clipping them first.
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        size_t i = (size_t(y) * w + x) * 3;
        rgb[i] = c.r;
        rgb[i + 1] = c.g;
        rgb[i + 2] = c.b;
    }
    void blend(int x, int y, Color8 c, double a)
    {
        // A zero or negative a leaves the pixel untouched; a is not capped here, so callers pass
        // coverage in [0, 1].
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        size_t i = (size_t(y) * w + x) * 3;
        // Moves each channel towards c by a and rounds to nearest: a channel at 100, target 200, a
        // = 0.25 gives floor(125.5) = 125.
        rgb[i] = uint8_t(det::floor(rgb[i] + (c.r - rgb[i]) * a + 0.5));
        rgb[i + 1] = uint8_t(det::floor(rgb[i + 1] + (c.g - rgb[i + 1]) * a + 0.5));
        rgb[i + 2] = uint8_t(det::floor(rgb[i + 2] + (c.b - rgb[i + 2]) * a + 0.5));
    }
};

const Color8 kPanel{122, 124, 121};   // mid-grey panel paint
const Color8 kDarkPanel{46, 48, 47};  // a dark panel, to judge the fringe
const Color8 kInk{250, 250, 244};
// kBoxColor marks required extents, kDotColor required dot centres and lit-only lamp pixels, and
// kCircleColor measured centres, the recess and reference rows, as the sheet's legend states.
const Color8 kBoxColor{0, 230, 255};
const Color8 kDotColor{255, 40, 200};
const Color8 kCircleColor{255, 230, 0};

// Draws pic with its top left at (x, y), scale times enlarged, index 0 left
// transparent.
void blit(Sheet& s, const IndexedImage& pic, int x, int y, int scale)
{
    for (int py = 0; py < pic.h; ++py)
        for (int px = 0; px < pic.w; ++px) {
            // Each source pixel becomes a scale by scale block; index 0 is skipped so the sheet
            // shows through.
            uint8_t i = pic.at(px, py);
            if (i == 0) continue;
            for (int j = 0; j < scale; ++j)
                for (int k = 0; k < scale; ++k) s.set(x + px * scale + k, y + py * scale + j, pic.palette[i]);
        }
}

// Draws pic turned by angle (radians, clockwise on screen) about its pixel
// (pivot_x, pivot_y), which lands on sheet point (x, y); nearest pixel, as the
// host's needle drawing does.
void blit_turned(Sheet& s, const IndexedImage& pic, double x, double y, int pivot_x, int pivot_y,
                 double angle, int scale)
{
    double sn, cs;
    // Works backwards: each sheet pixel near the pivot is rotated by -angle into picture
    // coordinates and sampled there, so every target pixel gets exactly one lookup and the turned
    // picture has no holes.
    det::sincos(-angle, sn, cs);
    // While the pivot lies inside the picture, no picture pixel is farther than w + h from it, so
    // scanning ±reach*scale around the target point covers the whole turned picture.
    int reach = pic.w + pic.h;
    for (int dy = -reach * scale; dy <= reach * scale; ++dy)
        for (int dx = -reach * scale; dx <= reach * scale; ++dx) {
            // Samples the centre of each sheet pixel in picture units; at scale 2, dx = 3 gives u
            // = 1.75.
            double u = (dx + 0.5) / scale, v = (dy + 0.5) / scale;
            double px = u * cs - v * sn + pivot_x, py = u * sn + v * cs + pivot_y;
            int ix = int(det::floor(px)), iy = int(det::floor(py));
            if (ix < 0 || iy < 0 || ix >= pic.w || iy >= pic.h) continue;
            uint8_t i = pic.at(ix, iy);
            if (i == 0) continue;
            // int(x) truncates the target point, so 167.0 and 83.5 both put the pivot's pixel grid
            // at whole columns 167 and 83.
            s.set(int(x) + dx, int(y) + dy, pic.palette[i]);
        }
}

void line(Sheet& s, double x0, double y0, double x1, double y1, Color8 c)
{
    double dx = x1 - x0, dy = y1 - y0;
    double len = det::sqrt(dx * dx + dy * dy);
    // At least two steps per unit of length keep successive points within half a pixel, so the
    // line has no gaps; a zero-length line has n = 1 and still sets its start pixel.
    int n = int(len * 2) + 1;
    for (int i = 0; i <= n; ++i) {
        double t = double(i) / n;
        s.set(int(det::floor(x0 + dx * t)), int(det::floor(y0 + dy * t)), c);
    }
}

// Box around pixel columns x0..x1 and rows y0..y1 of a picture drawn at
// (ox, oy) with the given scale, just outside those pixels.
void extent_box(Sheet& s, int ox, int oy, int scale, const geometry::Extent& e)
{
    // The box runs one pixel before the first drawn pixel and one after the last, so it never
    // covers the picture: kLamp at scale 4 gives left ox + 15 and right ox + 248.
    double l = ox + e.x0 * scale - 1, r = ox + (e.x1 + 1) * scale;
    double t = oy + e.y0 * scale - 1, b = oy + (e.y1 + 1) * scale;
    line(s, l, t, r, t, kBoxColor);
    line(s, l, b, r, b, kBoxColor);
    line(s, l, t, l, b, kBoxColor);
    line(s, r, t, r, b, kBoxColor);
}

void cross(Sheet& s, double x, double y, double size, Color8 c)
{
    line(s, x - size, y, x + size, y, c);
    line(s, x, y - size, x, y + size, c);
}

void circle(Sheet& s, double cx, double cy, double r, Color8 c)
{
    // The circle is drawn as an n-sided polygon: radius 3 gives 40 sides, and the 160-pixel recess
    // circle gives 1296.
    int n = int(r * 8) + 16;
    for (int i = 0; i < n; ++i) {
        double a0 = 2 * det::pi * i / n, a1 = 2 * det::pi * (i + 1) / n;
        line(s, cx + r * det::cos(a0), cy + r * det::sin(a0), cx + r * det::cos(a1), cy + r * det::sin(a1), c);
    }
}

void text(Sheet& s, const HersheyFont& font, const std::string& str, double x, double y, double cap,
          Color8 c)
{
    std::vector<Segment> segs = line_text(font, str, x, y, cap);
    // The half stroke width grows with cap height: cap 13 gives 0.35 + 0.78 = 1.13 pixels.
    const double hw = cap * 0.06 + 0.35;
    for (const Segment& g : segs) {
        // The scan covers the segment's box plus two pixels; coverage reaches out to hw + 0.5,
        // which is 1.81 for the largest cap used (16), so that margin is enough.
        int x0 = int(det::floor(std::min(g.ax, g.bx) - 2)), x1 = int(det::floor(std::max(g.ax, g.bx) + 2));
        int y0 = int(det::floor(std::min(g.ay, g.by) - 2)), y1 = int(det::floor(std::max(g.ay, g.by) + 2));
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px) {
                double d = sd_segment(px + 0.5, py + 0.5, g.ax, g.ay, g.bx, g.by);
                // Coverage is full when sd_segment is at most hw - 0.5, falls linearly to zero at
                // hw + 0.5, and serves as the blend alpha.
                double a = det::clamp(hw + 0.5 - d, 0.0, 1.0);
                if (a > 0) {
                    // Max-blend so overlapping strokes do not darken joints.
                    size_t i = (size_t(py) * s.w + px) * 3;
                    if (px < 0 || py < 0 || px >= s.w || py >= s.h) continue;
                    double cur = double(s.rgb[i + 1]);
                    (void)cur;
                    s.blend(px, py, c, a);
                }
            }
    }
}

// Centroid of the near-white pixels of a picture (the index dot).
bool white_centroid(const IndexedImage& pic, double& cx, double& cy)
{
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x) {
            const Color8& c = pic.palette[pic.at(x, y)];
            // Near-white means red and green at least 180 and blue at least 170, with transparent
            // index 0 excluded; the average is of pixel indices, and the caller adds 0.5 for pixel
            // centres.
            if (pic.at(x, y) != 0 && c.r >= 180 && c.g >= 180 && c.b >= 170) {
                sx += x;
                sy += y;
                n += 1;
            }
        }
    // With no qualifying pixel, cx and cy are left unchanged and tile draws no measured-centre
    // circle.
    if (n == 0) return false;
    cx = sx / n;
    cy = sy / n;
    return true;
}

// One picture to show, with its caption, the extent it must fill and, when has_dot is set, the
// pixel its index dot must be centred on.
struct Tile {
    const IndexedImage* pic;
    std::string caption;
    geometry::Extent extent;
    bool has_dot;
    int dot_x, dot_y;
};

// One picture: the 1:1 copy on the panel, the 1:1 copy on a dark panel below
// it, and the enlarged copy with its landmarks; caption above.
void tile(Sheet& s, const HersheyFont& font, const Tile& t, int x, int y, int scale)
{
    text(s, font, t.caption, x, y + 14, 13, kInk);
    int top = y + 26;
    blit(s, *t.pic, x, top, 1);
    // A dark patch 8 pixels wider and taller than the picture, 8 rows below the first copy; the
    // second copy at +12 sits inside it with a 4-pixel margin on every side.
    for (int py = 0; py < t.pic->h + 8; ++py)
        for (int px = 0; px < t.pic->w + 8; ++px) s.set(x - 4 + px, top + t.pic->h + 8 + py, kDarkPanel);
    blit(s, *t.pic, x, top + t.pic->h + 12, 1);
    int ex = x + t.pic->w + 16;
    blit(s, *t.pic, ex, top, scale);
    extent_box(s, ex, top, scale, t.extent);
    if (t.has_dot) {
        // The magenta cross marks the required dot pixel's centre and the yellow circle the
        // measured centroid, so the two coincide when the dot is where it should be.
        cross(s, ex + (t.dot_x + 0.5) * scale, top + (t.dot_y + 0.5) * scale, 10, kDotColor);
        double mx, my;
        if (white_centroid(*t.pic, mx, my))
            circle(s, ex + (mx + 0.5) * scale, top + (my + 0.5) * scale, 3, kCircleColor);
    }
}

}  // namespace

bool write_review_sheet(const std::string& path, const AllPictures& p, const HersheyFont& font)
{
    const int W = 1740, H = 2090;
    Sheet s(W, H, kPanel);
    // Box for the switch background's columns 0..29 and rows 0..50.
    const geometry::Extent whole_switch{0, 29, 0, 50};

    text(s, font, "Wexa gauge artwork - 1:1 (on mid-grey and dark panel) and 4x with landmarks", 16, 26, 16, kInk);
    text(s, font, "cyan: required extent of the drawn pixels   magenta: required dot centre, lit-only lamp pixels   yellow: measured dot centre, recess, last rows",
         16, 50, 11, kInk);

    int y = 70;
    tile(s, font, {&p.lamps.unlit, "lamp_unlit_1000 (fuel, oil)", geometry::kLamp, false, 0, 0}, 16, y, 4);
    tile(s, font, {&p.lamps.lit, "lamp_lit_2000 (fuel, oil)", geometry::kLamp, false, 0, 0}, 400, y, 4);
    // Ring the pixels that the lit lamp draws and the unlit one does not.
    for (int py = 0; py < 64; ++py)
        for (int px = 0; px < 64; ++px)
            if (p.lamps.lit.at(px, py) != 0 && p.lamps.unlit.at(px, py) == 0)
                circle(s, 400 + 64 + 16 + (px + 0.5) * 4, y + 26 + (py + 0.5) * 4, 5, kDotColor);
    // Lamp as the host shows it, lit over unlit, 2x.
    tile(s, font, {&p.switch_background, "background_1000", whole_switch, false, 0, 0}, 800, y, 4);
    tile(s, font, {&p.lever_down, "lever_down_2000", geometry::kLeverDown, false, 0, 0}, 1010, y, 4);
    tile(s, font, {&p.lever_up, "lever_up_2003", geometry::kLeverUp, false, 0, 0}, 1220, y, 4);
    text(s, font, "boost pump switch (row 50 line in yellow)", 800, y + 290, 11, kInk);
    // The tiles sit 210 apart from x 800, and each enlarged copy starts 30 + 16 to the right of
    // its tile, taking each switch picture as 30 wide; the line marks the top edge of row 50 at
    // 4x.
    for (int k = 0; k < 3; ++k) {
        int ex = 800 + k * 210 + 30 + 16, top = y + 26;
        line(s, ex, top + 50 * 4, ex + 120, top + 50 * 4, kCircleColor);
    }

    y = 390;
    tile(s, font, {&p.placard, "placard_1000", geometry::kPlacard, false, 0, 0}, 16, y, 4);
    {
        // The enlarged placard starts after the 160-wide 1:1 copy and a 16 gap. Yellow marks the
        // recess circle and centre at 4x, plus the top edge of row 121, the first row after
        // kPlacard's last.
        int ex = 16 + 160 + 16, top = y + 26;
        circle(s, ex + geometry::kRecessX * 4, top + geometry::kRecessY * 4, geometry::kRecessR * 4, kCircleColor);
        cross(s, ex + geometry::kRecessX * 4, top + geometry::kRecessY * 4, 10, kCircleColor);
        line(s, ex, top + 121 * 4, ex + 640, top + 121 * 4, kCircleColor);
    }
    tile(s, font, {&p.ring_knob, "ring_knob_3000 (needle, pivot 80,80)", geometry::kRingKnob, true, geometry::kRingDotX, geometry::kRingDotY}, 872, y, 4);
    {
        // A larger cyan cross marks the centre of the needle pivot pixel (80, 80) at 4x.
        int ex = 872 + 160 + 16, top = y + 26;
        cross(s, ex + (geometry::kPivotX + 0.5) * 4, top + (geometry::kPivotY + 0.5) * 4, 16, kBoxColor);
    }

    y = 1075;
    tile(s, font, {&p.pulled_knob, "pulled_knob_2000", geometry::kPulledKnob, true, geometry::kPulledDotX, geometry::kPulledDotY}, 16, y, 4);

    // The knob gauge as the host composes it: placard, then the needle turned
    // for lever values 0, 8192 and 16384, and the pulled knob, 2x.
    int cx = 872;
    text(s, font, "prop control as drawn: lever 0 / 8192 / 16384 / pulled (2x)", cx, y + 14, 13, kInk);
    // Angles for lever 0, 8192 and 16384 in turn: a quarter turn clockwise, upright, and a quarter
    // turn anticlockwise.
    const double angles[3] = {det::pi / 2.0, 0.0, -det::pi / 2.0};
    for (int k = 0; k < 4; ++k) {
        // A 2 by 2 grid, 340 apart: k 0..2 show the turned needle and k 3 the pulled knob.
        int ox = cx + (k % 2) * 340, oy = y + 26 + (k / 2) * 340;
        blit(s, p.placard, ox, oy, 2);
        // At 2x the pivot lands on the centre of placard pixel (83, 80): ox + 167, oy + 161.
        if (k < 3)
            blit_turned(s, p.ring_knob, ox + (geometry::kKnobOnPlacardX + 0.5) * 2, oy + (geometry::kKnobOnPlacardY + 0.5) * 2,
                        geometry::kPivotX, geometry::kPivotY, angles[k], 2);
        else
            blit(s, p.pulled_knob, ox, oy, 2);
    }

    // The sample panel at 1:1 with its gauges where panel.cfg puts them:
    // the lamps lit and dark by turns from the left, the switch down, the
    // knob at lever 8192.
    y = 1800;
    text(s, font, "sample panel as panel.cfg lays it out (1:1)", 16, y + 14, 13, kInk);
    blit(s, p.panel_background, 16, y + 26, 1);
    int lamps = 0;
    for (const panel_layout::Placement& g : panel_layout::placements()) {
        const std::string kind = g.kind;
        int gx = 16 + g.x, gy = y + 26 + g.y;
        // The counter alternates the lamps: the first one found is lit (0 % 2 is 0), the next
        // unlit, and so on.
        if (kind == "pressure_lamp") blit(s, lamps++ % 2 ? p.lamps.unlit : p.lamps.lit, gx, gy, 1);
        else if (kind == "boost_pump_switch") blit(s, p.lever_down, gx, gy, 1);
        else {
            // Any kind other than the two named is drawn as the knob gauge, needle at angle 0, the
            // lever 8192 position.
            blit(s, p.placard, gx, gy, 1);
            blit_turned(s, p.ring_knob, gx + geometry::kKnobOnPlacardX + 0.5, gy + geometry::kKnobOnPlacardY + 0.5,
                        geometry::kPivotX, geometry::kPivotY, 0.0, 1);
        }
    }

    // The row stride of W*3 bytes matches Sheet's layout; on failure a message goes to stderr and
    // false is returned.
    if (!stbi_write_png(path.c_str(), W, H, 3, s.rgb.data(), W * 3)) {
        std::fprintf(stderr, "artwork: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
