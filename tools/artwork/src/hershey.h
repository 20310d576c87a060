// Hershey stroke fonts (.jhf), read at generation time, and lettering laid
// out along straight lines or arcs as line segments in pixel units.
#pragma once

#include <string>
#include <vector>

struct Segment {
    double ax, ay, bx, by;
};

struct Glyph {
    int left = 0, right = 0;                         // advance bounds, font units
    std::vector<std::vector<std::pair<int, int>>> strokes;  // pen-down runs, y down
};

class HersheyFont {
public:
    // Loads a .jhf file whose glyphs are in ASCII order from the space on.
    // Exits with a message if the file cannot be read or parsed.
    static HersheyFont load(const std::string& path);

    const Glyph& glyph(char c) const;
    // Width of a string in font units.
    double advance(const std::string& text) const;

    // Font units from the baseline to the top of the capitals, and the
    // baseline's y in font units.
    static constexpr double kCapHeight = 21.0;
    static constexpr double kBaseline = 9.0;

private:
    std::vector<Glyph> glyphs_;
};

// Lettering along a circle about (cx, cy). With outward true the letters
// stand on the arc with their tops away from the centre and read clockwise
// (text over the top of a dial); otherwise their tops point to the centre
// and they read anticlockwise (text under the bottom). centre_angle is the
// screen angle (radians, y down, 0 = right, pi/2 = down) of the middle of the
// string; baseline_radius is where the letters stand; cap_height in pixels;
// tracking adds space between letters in font units; width_scale narrows
// (below 1) or widens the letters.
std::vector<Segment> arc_text(const HersheyFont& font, const std::string& text, double cx,
                              double cy, double baseline_radius, double centre_angle,
                              double cap_height, bool outward, double tracking = 0.0,
                              double width_scale = 1.0);

// Lettering along a straight baseline starting at (x, y), left to right.
std::vector<Segment> line_text(const HersheyFont& font, const std::string& text, double x,
                               double y, double cap_height, double tracking = 0.0);
