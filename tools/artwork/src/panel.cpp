/*
 * Builds the sample panel's background bitmap and its panel.cfg text from the gauge table.
 * placements() gathers the gauges marked for the sample panel once and orders them left to right.
 * placements_ok checks them against the fixed kEngraved list and against the panel bounds, and
 * placed() relies on that check having passed. engraving lays out frames and labels as segments
 * around those positions. paint_panel renders them through a distance field into painted metal
 * with an edge lip and screws, and draw_panel_background reduces, flattens and quantises the
 * result. panel_cfg_text lists the same placements as gauge lines.
 */
#include "panel.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "gauge_table.h"
#include "shade.h"
#include "strokes.h"

namespace panel_layout {

const std::vector<Placement>& placements()
{
    // Built on the first call only. Later calls return the same vector, so its addresses stay
    // valid.
    static const std::vector<Placement> placed = [] {
        std::vector<Placement> out;
        for (const wexa_gauge& g : wexa_gauges)
            if (g.on_sample_panel) out.push_back({g.module, g.kind, g.panel_x, g.panel_y, g.width, g.height});
        // Sorts by x only. The stable sort keeps the table's order among gauges at the same x, so
        // the gauge numbers come out the same on every run.
        std::stable_sort(out.begin(), out.end(), [](const Placement& a, const Placement& b) { return a.x < b.x; });
        return out;
    }();
    return placed;
}

}  // namespace panel_layout

namespace {

using det::clamp;
using det::smoothstep;
using panel_layout::kHeight;
using panel_layout::kWidth;

// The gauges the engraving is drawn around, each with its labels below.
const char* const kEngraved[] = {"Wexa_Warn_Fuel_Press", "Wexa_Warn_Oil", "Wexa_Switch_Boost_Pump", "Wexa_Prop_Control"};

// The lettering and lines are engraved and filled with off-white paint,
// as on a real instrument panel.
constexpr double kCap = 7.0;         // capital height of the labels, pixels
constexpr double kStrokeHalf = 0.55;  // half width of an engraved line

// Linear search by gauge name.
const panel_layout::Placement& placed(const char* gauge)
{
    for (const auto& p : panel_layout::placements())
        if (std::string(p.gauge) == gauge) return p;
    std::abort();  // placements_ok() has made sure
}

void centred_text(std::vector<Segment>& out, const HersheyFont& font, const std::string& text,
                  double cx, double baseline, double cap, double tracking = 2.0)
{
    // The width is the font advance plus tracking between letters, scaled by cap / 21. Half of it
    // is subtracted from cx so the string is centred on cx.
    double width = (font.advance(text) + tracking * double(text.size() - 1)) * cap / HersheyFont::kCapHeight;
    std::vector<Segment> s = line_text(font, text, cx - width / 2.0, baseline, cap, tracking);
    out.insert(out.end(), s.begin(), s.end());
}

double text_width(const HersheyFont& font, const std::string& text, double cap, double tracking = 2.0)
{
    return (font.advance(text) + tracking * double(text.size() - 1)) * cap / HersheyFont::kCapHeight;
}

// A quarter circle of radius r about (cx, cy) from angle a0, as short segments.
void corner(std::vector<Segment>& out, double cx, double cy, double r, double a0)
{
    // Six segments per quarter circle, each spanning 15 degrees.
    const int steps = 6;
    for (int i = 0; i < steps; ++i) {
        double t0 = a0 + det::pi / 2.0 * i / steps, t1 = a0 + det::pi / 2.0 * (i + 1) / steps;
        out.push_back({cx + r * det::cos(t0), cy + r * det::sin(t0), cx + r * det::cos(t1), cy + r * det::sin(t1)});
    }
}

// A rounded frame with its title set into a gap of the top line.
void titled_frame(std::vector<Segment>& out, const HersheyFont& font, const std::string& title, double x0,
                  double y0, double x1, double y1)
{
    // The corner radius is 6 pixels.
    const double r = 6.0, pi = det::pi;
    double tw = text_width(font, title, kCap), mid = (x0 + x1) / 2.0;
    // The top line stops 5 pixels short of the title on each side.
    out.push_back({x0 + r, y0, mid - tw / 2.0 - 5.0, y0});
    out.push_back({mid + tw / 2.0 + 5.0, y0, x1 - r, y0});
    out.push_back({x1, y0 + r, x1, y1 - r});
    out.push_back({x1 - r, y1, x0 + r, y1});
    out.push_back({x0, y1 - r, x0, y0 + r});
    // Angles follow screen axes with y pointing down, so starting at pi sweeps the top-left
    // corner, 3pi/2 the top-right, 0 the bottom-right and pi/2 the bottom-left.
    corner(out, x0 + r, y0 + r, r, pi);
    corner(out, x1 - r, y0 + r, r, 3.0 * pi / 2.0);
    corner(out, x1 - r, y1 - r, r, 0.0);
    corner(out, x0 + r, y1 - r, r, pi / 2.0);
    // The baseline sits kCap/2 below the top line, so the capitals reach kCap/2 above it and the
    // title is centred vertically on the line.
    centred_text(out, font, title, mid, y0 + kCap / 2.0, kCap);
}

std::vector<Segment> engraving(const HersheyFont& font)
{
    std::vector<Segment> s;
    // placed() aborts on a missing name, so placements_ok() has to pass before this runs.
    const auto& fuel = placed(kEngraved[0]);
    const auto& oil = placed(kEngraved[1]);
    const auto& pump = placed(kEngraved[2]);
    const auto& prop = placed(kEngraved[3]);

    // The two lamps as one group; the lamp's glass is centred at (33, 30) of its picture.
    const double lamp_cx = 33.0, lamp_bottom = 62.0;
    // The frame reaches 14 pixels beyond the fuel lamp on the left and the oil lamp on the right,
    // and starts 22 pixels above the fuel lamp.
    titled_frame(s, font, "ENGINE", fuel.x - 14.0, fuel.y - 22.0, oil.x + oil.w + 14.0,
                 fuel.y + lamp_bottom + 26.0);
    centred_text(s, font, "FUEL PRESS", fuel.x + lamp_cx, fuel.y + lamp_bottom + 14.0, kCap);
    centred_text(s, font, "OIL PRESS", oil.x + lamp_cx, oil.y + lamp_bottom + 14.0, kCap);

    // The switch: ON over the lever's up position, OFF under its down one.
    const double pump_cx = pump.x + pump.w / 2.0;
    // The ON baseline is half a pixel above the switch picture's top edge.
    centred_text(s, font, "ON", pump_cx, pump.y - 0.5, kCap);
    centred_text(s, font, "OFF", pump_cx, pump.y + pump.h + 8.5, kCap);
    centred_text(s, font, "BOOST PUMP", pump_cx, pump.y + pump.h + 28.5, kCap);

    // The knob: its name under the place the pulled-out knob reaches.
    centred_text(s, font, "PROPELLER", prop.x + 83.0, prop.y + prop.h + 16.0, kCap);
    return s;
}

// The panel's own edge: a narrow rolled lip, dark at the very rim.
Rgb panel_edge(Rgb col, double x, double y)
{
    // Distances to each of the four panel edges, in pixels.
    double left = x, top = y, right = kWidth - x, bottom = kHeight - y;
    double depth = std::min(std::min(left, right), std::min(top, bottom));
    const double lip = 3.0;
    if (depth >= lip) return col;
    double gx = 0, gy = 0;
    // The nearest edge sets the direction in which the normal tilts. Ties are settled in the order
    // left, right, top, bottom.
    if (depth == left) gx = -1;
    else if (depth == right) gx = 1;
    else if (depth == top) gy = -1;
    else gy = 1;
    // The tilt runs from 0.9 radians at the rim down to 0 at the lip's inner edge: a depth of 1.5
    // gives 0.45.
    double phi = (1.0 - depth / lip) * 0.9;
    Vec3 n = normalize({gx * det::sin(phi), gy * det::sin(phi), det::cos(phi)});
    Rgb lit = matte(col * (1.0 / 0.85), n, 0.05, 12.0);
    // Within 0.9 pixels of the rim the colour darkens towards 45% of the lit value.
    return mix(lit, lit * 0.45, smoothstep(0.9, 0.0, depth));
}

Canvas paint_panel(const HersheyFont& font)
{
    Canvas c(kWidth, kHeight, 4);
    DistanceField lines(c, engraving(font), 2.0);
    const Rgb paint = rgb(76, 86, 78);  // grey-green panel paint
    const Rgb infill = rgb(228, 226, 212);

    c.paint(c.full(), [&](double x, double y) {
        // Painted metal: orange peel at two scales, broad mottling, and the
        // flood light falling off from the upper left.
        double peel = value_noise(x * 0.9, y * 0.9, 41u) * 0.022 + value_noise(x * 2.7, y * 2.7, 43u) * 0.012;
        double mottle = value_noise(x * 0.035, y * 0.05, 47u) * 0.025;
        // Light falloff: 1.07 at the top-left corner down to 0.93 at the bottom-right.
        double fall = 1.07 - 0.14 * (0.45 * x / kWidth + 0.55 * y / kHeight);
        Rgb col = matte(paint * (fall + peel + mottle), {0, 0, 1}, 0.0, 1.0);
        col = panel_edge(col, x, y);
        // Engraving: a dark lip around the off-white infill.
        double d = lines.at(x, y);
        // Inside the stroke's half width the off-white infill is used. The next 0.6 pixels out are
        // darkened to 78% to form the lip.
        if (d < kStrokeHalf)
            col = infill * (0.97 + peel);
        else if (d < kStrokeHalf + 0.6)
            col = col * 0.78;
        return Paint{clamp255(col), 1.0};
    });

    // Four slotted screws in the corners, each turned its own way.
    const double inset = 11.5;
    // Each row holds a screw's x, y and slot angle in radians.
    const double screws[4][3] = {{inset, inset, 0.35},
                                 {kWidth - inset, inset, -0.6},
                                 {inset, kHeight - inset, 1.15},
                                 {kWidth - inset, kHeight - inset, 0.1}};
    for (const auto& s : screws) {
        const double sx = s[0], sy = s[1], r = 4.6;
        double sn, cs;
        det::sincos(s[2], sn, cs);
        // Shadow of the raised head on the paint.
        c.paint({sx - 8, sy - 8, sx + 8, sy + 8}, [&](double x, double y) {
            // The shadow circle is 0.6 pixels wider than the head and shifted down and to the
            // right.
            double d = sd_circle(x, y, sx + 0.8, sy + 1.1, r + 0.6);
            if (d >= 1.2) return Paint{};
            return Paint{rgb(20, 24, 21), 0.55 * smoothstep(1.2, -0.8, d)};
        });
        c.paint({sx - 6, sy - 6, sx + 6, sy + 6}, [&](double x, double y) {
            double dx = x - sx, dy = y - sy, rr = det::sqrt(dx * dx + dy * dy);
            if (rr >= r) return Paint{};
            // Domed head: the normal tilts outwards towards the rim.
            double tilt = 0.9 * det::pow(rr / r, 2.0);
            // At the exact centre no direction exists, and the tilt there is zero anyway.
            double ux = rr > 1e-9 ? dx / rr : 0, uy = rr > 1e-9 ? dy / rr : 0;
            Vec3 n = normalize({ux * det::sin(tilt), uy * det::sin(tilt), det::cos(tilt)});
            Rgb col = metal(rgb(150, 152, 148), n, 26.0, 0.55);
            // The slot runs 3.7 pixels each way from the centre along the screw's angle. Within
            // 0.6 pixels of it is dark, and out to 1.0 pixels is shaded.
            double slot = sd_segment(x, y, sx - 3.7 * cs, sy - 3.7 * sn, sx + 3.7 * cs, sy + 3.7 * sn);
            if (slot < 0.6) col = rgb(34, 36, 34);
            else if (slot < 1.0) col = col * 0.75;
            return Paint{clamp255(col), 1.0};
        });
    }
    return c;
}

}  // namespace

bool panel_layout::placements_ok()
{
    bool ok = true;
    // Every engraved name must be a placed gauge.
    for (const char* name : kEngraved) {
        bool there = false;
        for (const Placement& p : placements()) there = there || std::string(p.gauge) == name;
        if (!there) {
            std::fprintf(stderr, "artwork: the sample panel's engraving is drawn around %s, which facts/gauges.ini "
                                 "does not put on the sample panel (sample_panel)\n", name);
            ok = false;
        }
    }
    // Every placed gauge must have a place in the engraving and must lie wholly inside the panel.
    // All problems are reported before returning.
    for (const Placement& p : placements()) {
        bool engraved = false;
        for (const char* name : kEngraved) engraved = engraved || std::string(p.gauge) == name;
        if (!engraved) {
            std::fprintf(stderr, "artwork: facts/gauges.ini puts %s on the sample panel, but its engraving "
                                 "(kEngraved in tools/artwork/src/panel.cpp) has no place for it\n", p.gauge);
            ok = false;
        }
        if (p.x < 0 || p.y < 0 || p.x + p.w > kWidth || p.y + p.h > kHeight) {
            std::fprintf(stderr, "artwork: facts/gauges.ini puts %s at %d, %d, where its %d x %d leave the %d x %d "
                                 "sample panel\n", p.gauge, p.x, p.y, p.w, p.h, kWidth, kHeight);
            ok = false;
        }
    }
    return ok;
}

IndexedImage draw_panel_background(const HersheyFont& font)
{
    // The painted canvas is reduced, cut down to opaque pixels, and quantised into the palette
    // bitmap.
    return quantize(flatten(reduce(paint_panel(font))));
}

std::string panel_cfg_text()
{
    using namespace panel_layout;
    std::string t;
    // Every line ends in CRLF.
    auto line = [&t](const std::string& s) { t += s + "\r\n"; };
    // Counts below nine are written as words, so four placements read "the four gauges".
    static const char* const kCounts[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight"};
    const size_t count = placements().size();
    line("// Wexa gauge pack: a sample panel window with the " +
         (count < 9 ? std::string(kCounts[count]) : std::to_string(count)) + " gauges.");
    line("//");
    line("// Positions and sizes are panel units. size_mm is the background bitmap's");
    line("// own size in pixels, so one unit is one pixel of " + std::string(kBackgroundFile) + " and");
    line("// each gauge below is drawn at its natural size.");
    line("// gaugeNN=module!gauge, x, y, width");
    line("// The switch also needs FSSound.dll, in the simulator's own folder");
    line("// (beside FS2002.exe or FS2000.exe), not in the Gauges folder.");
    line("");
    line("[Window Titles]");
    line("Window00=Wexa Engine Panel");
    line("");
    line("[Window00]");
    line("file=" + std::string(kBackgroundFile));
    line("size_mm=" + std::to_string(kWidth) + "," + std::to_string(kHeight));
    line("// position 7: the bottom centre of the screen; ident: any number that no");
    line("// other window of the aircraft uses.");
    line("position=7");
    line("visible=1");
    line("ident=10480");
    for (size_t i = 0; i < placements().size(); ++i) {
        const Placement& g = placements()[i];
        char number[24];
        // Two-digit numbers starting at gauge00, in the same left-to-right order as placements().
        std::snprintf(number, sizeof number, "%02zu", i);
        // The gauge name is written on both sides of '!'.
        line(std::string("gauge") + number + "=" + g.gauge + "!" + g.gauge + ", " + std::to_string(g.x) + ", " +
             std::to_string(g.y) + ", " + std::to_string(g.w));
    }
    return t;
}
