/*
 * Reads a Hershey .jhf font into per-glyph stroke lists and turns strings into line segments. load
 * strips carriage returns, then parses records made of an 8-column header followed by coordinate
 * pairs, each coordinate a character offset from 'R', and it splits runs at pen-up pairs. glyph()
 * finds a character's record by counting from the space. layout walks a string's glyphs and moves
 * a pen by each glyph's bounds plus tracking, handing each font-unit point to a placement
 * callback. arc_text and line_text supply callbacks that bend the baseline round a circle or keep
 * it straight, scaled to pixels.
 */
#include "hershey.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "detmath.h"

HersheyFont HersheyFont::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "artwork: cannot read font %s\n", path.c_str());
        std::exit(1);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string raw = ss.str(), text;
    // Carriage returns are dropped, so CRLF files parse like LF files and no '\r' ends up in a
    // glyph's coordinate data.
    for (char c : raw)
        if (c != '\r') text.push_back(c);

    HersheyFont font;
    size_t pos = 0;
    while (pos < text.size()) {
        // Line breaks between records are skipped.
        if (text[pos] == '\n') {
            ++pos;
            continue;
        }
        // A trailing fragment shorter than a header ends parsing instead of being read as a glyph.
        if (pos + 8 > text.size()) break;
        // Columns 0-4: glyph number; 5-7: vertex count including the bounds pair.
        int count = std::atoi(text.substr(pos + 5, 3).c_str());
        pos += 8;
        std::string data;
        // A glyph's pairs may run over several lines, so newlines are skipped while exactly count
        // pairs are gathered.
        while (data.size() < size_t(count) * 2 && pos < text.size()) {
            if (text[pos] != '\n') data.push_back(text[pos]);
            ++pos;
        }
        // A count of zero or less, or a file that ends before 2 * count characters, stops the
        // program.
        if (count < 1 || data.size() < size_t(count) * 2) {
            std::fprintf(stderr, "artwork: %s: glyph %zu is cut short\n", path.c_str(),
                         font.glyphs_.size());
            std::exit(1);
        }
        Glyph g;
        // The first pair is the left and right advance bounds, not a point: for example 'I' - 'R'
        // gives -9.
        g.left = data[0] - 'R';
        g.right = data[1] - 'R';
        std::vector<std::pair<int, int>> run;
        for (int i = 1; i < count; ++i) {
            char a = data[size_t(i) * 2], b = data[size_t(i) * 2 + 1];
            // The pair " R" lifts the pen and closes the current run. Empty runs are never stored.
            if (a == ' ' && b == 'R') {  // pen up
                if (run.size() > 0) g.strokes.push_back(run);
                run.clear();
                continue;
            }
            run.push_back({a - 'R', b - 'R'});
        }
        if (run.size() > 0) g.strokes.push_back(run);
        font.glyphs_.push_back(g);
    }
    // Fewer than 95 records stops the program. Any extra records are kept and reachable through
    // glyph().
    if (font.glyphs_.size() < 95) {
        std::fprintf(stderr, "artwork: %s holds %zu glyphs, not the 95 printable ASCII ones\n",
                     path.c_str(), font.glyphs_.size());
        std::exit(1);
    }
    return font;
}

const Glyph& HersheyFont::glyph(char c) const
{
    int i = int(static_cast<unsigned char>(c)) - 32;
    // Control characters and bytes past the end of the table fall back to record 0, the space.
    if (i < 0 || size_t(i) >= glyphs_.size()) i = 0;
    return glyphs_[size_t(i)];
}

double HersheyFont::advance(const std::string& text) const
{
    double w = 0;
    // Tracking is not included here, so callers add it themselves, once per gap between letters.
    for (char c : text) w += glyph(c).right - glyph(c).left;
    return w;
}

namespace {

// Lays out text in font units along a straight baseline and hands each point
// (distance along, height above the baseline, both font units) to place().
template <class Place>
std::vector<Segment> layout(const HersheyFont& font, const std::string& text, double tracking,
                            Place place)
{
    std::vector<Segment> out;
    double pen = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const Glyph& g = font.glyph(text[k]);
        for (const auto& run : g.strokes) {
            double px = 0, py = 0;
            for (size_t i = 0; i < run.size(); ++i) {
                // u is measured from the glyph's left bound, so each glyph begins exactly at the
                // pen.
                double u = pen + (run[i].first - g.left);
                // Converts y-down font rows to height above the baseline: a row of 9 gives v = 0,
                // and a row of -12 gives v = 21, the cap height.
                double v = HersheyFont::kBaseline - run[i].second;
                double x, y;
                place(u, v, x, y);
                if (i > 0) out.push_back({px, py, x, y});
                // A one-point run becomes a zero-length segment, so dots are still drawn.
                if (run.size() == 1) out.push_back({x, y, x, y});
                px = x;
                py = y;
            }
        }
        pen += g.right - g.left;
        // Tracking is added only between letters, which matches the total width that arc_text
        // centres on.
        if (k + 1 < text.size()) pen += tracking;
    }
    return out;
}

}  // namespace

std::vector<Segment> arc_text(const HersheyFont& font, const std::string& text, double cx,
                              double cy, double baseline_radius, double centre_angle,
                              double cap_height, bool outward, double tracking,
                              double width_scale)
{
    // Pixels per font unit; a 7-pixel cap height gives 7 / 21 = 1/3.
    double scale = cap_height / HersheyFont::kCapHeight;
    double along = scale * width_scale;
    double total = (font.advance(text) + tracking * double(text.size() - 1)) * along;
    double dir = outward ? 1.0 : -1.0;
    // Half of the arc length is turned into radians by dividing by the radius, then stepped back
    // against the reading direction, so the string's middle falls on centre_angle.
    double start = centre_angle - dir * total / 2.0 / baseline_radius;
    return layout(font, text, tracking, [&](double u, double v, double& x, double& y) {
        double angle = start + dir * u * along / baseline_radius;
        // When outward is true, the tops of the letters lie further from the centre: with v = 21
        // and scale 1/3, r is baseline_radius + 7.
        double r = baseline_radius + dir * v * scale;
        double s, c;
        det::sincos(angle, s, c);
        x = cx + r * c;
        y = cy + r * s;
    });
}

std::vector<Segment> line_text(const HersheyFont& font, const std::string& text, double x0,
                               double y0, double cap_height, double tracking)
{
    double scale = cap_height / HersheyFont::kCapHeight;
    return layout(font, text, tracking, [&](double u, double v, double& x, double& y) {
        x = x0 + u * scale;
        // Height is subtracted because screen y grows downwards.
        y = y0 - v * scale;
    });
}
