// The bench's drawing against small fixture pictures with exact expected
// pixels.  Pictures and expected frames are written as rows of letters:
// each letter is a palette entry (fixtures) or a colour (expectations).
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apng_file.h"
#include "canvas.h"
#include "contact_sheet.h"
#include "frame_label.h"
#include "gauge_host.h"
#include "lighting.h"
#include "picture.h"
#include "png_file.h"
#include "text.h"

using namespace bench::draw;
using bench::Dib;

namespace {

// Fixture palette: index 0 black, index 5 a second pure black.
const std::map<char, uint8_t> kIndexOf = {{'.', 0}, {'R', 1}, {'G', 2}, {'B', 3}, {'W', 4}, {'k', 5}, {'Y', 6}};

Dib fixture(const std::vector<std::string> &rows) {
    Dib d;
    d.width = int32_t(rows.at(0).size());
    d.height = int32_t(rows.size());
    d.bits_per_pixel = 8;
    d.palette = {{0, 0, 0}, {200, 40, 40}, {30, 180, 60}, {40, 60, 210}, {250, 250, 250}, {0, 0, 0}, {230, 200, 40}};
    d.palette.resize(256, bench::Rgb{1, 2, 3});
    for (const std::string &row : rows)
        for (char c : row) d.pixels.push_back(kIndexOf.at(c));
    return d;
}

const Rgba kPanel{90, 90, 90, 255};

// Expected colours: '-' the panel, letters the fixture colours drawn as
// they are, lower-case letters the same colours dimmed by panel lighting
// (worked out by hand: v * factor / 256, rounded).
const std::map<char, Rgba> kColourOf = {
    {'-', kPanel},
    {'.', {0, 0, 0, 255}},
    {'R', {200, 40, 40, 255}},
    {'G', {30, 180, 60, 255}},
    {'B', {40, 60, 210, 255}},
    {'W', {250, 250, 250, 255}},
    {'Y', {230, 200, 40, 255}},
    {'w', {112, 100, 82, 255}},   // 250*115/256 = 112.3, 250*102/256 = 99.6, 250*84/256 = 82.0
    {'r', {90, 16, 13, 255}},     // 200*115/256 = 89.8, 40*102/256 = 15.9, 40*84/256 = 13.1
    {'p', {40, 36, 30, 255}},     // the panel grey dimmed: 90*115/256 = 40.4, 35.9, 29.5
};

// Every pixel that differs, as "(x,y) got r,g,b,a want r,g,b,a" lines.
std::string differences(const Canvas &got, const std::vector<std::string> &want) {
    std::string out;
    if (got.height() != int(want.size()) || got.width() != int(want.at(0).size()))
        return "canvas is " + std::to_string(got.width()) + "x" + std::to_string(got.height());
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            Rgba g = got.at(x, y), w = kColourOf.at(want[y][x]);
            if (g == w) continue;
            char line[120];
            std::snprintf(line, sizeof line, "(%d,%d) got %d,%d,%d,%d want %d,%d,%d,%d ('%c')\n", x, y, g.r, g.g,
                          g.b, g.a, w.r, w.g, w.b, w.a, want[y][x]);
            out += line;
        }
    return out;
}

}  // namespace

// Static pictures: position, clipping at every edge, and which black is
// left out under IMAGE_USE_TRANSPARENCY.
TEST(DrawPicture, PlacesAndClipsAndLeavesOutBlack) {
    const Dib pic = fixture({
        ".RG",
        "kBW",
    });
    struct Row {
        const char *name;
        int x, y;
        uint32_t flags;
        std::vector<std::string> want;
    } rows[] = {
        {"at origin, transparent", 0, 0, IMAGE_USE_TRANSPARENCY, {"-RG--", "-BW--", "-----"}},
        {"at origin, opaque", 0, 0, 0, {".RG--", ".BW--", "-----"}},
        {"inside, transparent", 2, 1, IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE, {"-----", "---RG", "---BW"}},
        {"past the right and bottom", 3, 2, 0, {"-----", "-----", "---.R"}},
        {"past the left and top", -1, -1, 0, {"BW---", "-----", "-----"}},
        {"wholly outside", 5, 0, 0, {"-----", "-----", "-----"}},
        {"far outside", -2000000000, 2000000000, 0, {"-----", "-----", "-----"}},
    };
    for (const Row &row : rows) {
        Canvas c(5, 3, kPanel);
        draw_picture(c, pic, row.x, row.y, row.flags, PanelLight::off);
        EXPECT_EQ(differences(c, row.want), "") << row.name;
    }
}

// Positions, pivots and angles at the ends of what the records hold: the
// clipping works in 64 bits, so nothing lands outside the canvas (or reads
// outside the picture) and the pixels that should show still do.
TEST(DrawPicture, ExtremePositionsAndAnglesStayInside) {
    const Dib pic = fixture({"RG", "BW"});
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    const double nan = std::nan(""), inf = INFINITY;
    const std::vector<std::string> empty = {"----", "----", "----"};
    struct Row {
        const char *name;
        bool turned;
        int32_t x, y, pivot_x, pivot_y;
        double degrees;
        std::vector<std::string> want;
    } rows[] = {
        {"static at INT32_MIN, INT32_MIN", false, lo, lo, 0, 0, 0, empty},
        {"static at INT32_MAX, INT32_MAX", false, hi, hi, 0, 0, 0, empty},
        {"static at INT32_MIN, 0", false, lo, 0, 0, 0, 0, empty},
        {"static at 0, INT32_MAX", false, 0, hi, 0, 0, 0, empty},
        {"static just inside the right edge", false, 3, 2, 0, 0, 0, {"----", "----", "---R"}},
        {"needle at INT32_MIN, INT32_MIN", true, lo, lo, 0, 0, 0, empty},
        {"needle at INT32_MAX, INT32_MAX", true, hi, hi, 0, 0, 90, empty},
        {"needle pivot at INT32_MAX", true, 1, 1, hi, hi, 0, empty},
        {"needle pivot at INT32_MIN", true, 1, 1, lo, lo, 180, empty},
        {"needle pivot and position at the far ends", true, lo, hi, hi, lo, 270, empty},
        {"needle pivot far, position far the other way", true, hi, hi, hi, hi, 0, {"RG--", "BW--", "----"}},
        {"needle at NaN degrees", true, 1, 1, 0, 0, nan, empty},
        {"needle at inf degrees", true, 1, 1, 0, 0, inf, empty},
        {"needle at -inf degrees", true, 1, 1, 0, 0, -inf, empty},
        {"needle at 1e300 degrees, far away", true, lo, lo, 0, 0, 1e300, empty},
        {"needle at a whole number of turns", true, 1, 1, 0, 0, 360.0 * 1e6, {"----", "-RG-", "-BW-"}},
    };
    for (const Row &row : rows) {
        Canvas c(4, 3, kPanel);
        if (row.turned)
            draw_turned_picture(c, pic, row.pivot_x, row.pivot_y, row.x, row.y, row.degrees, 0, PanelLight::off);
        else
            draw_picture(c, pic, row.x, row.y, 0, PanelLight::off);
        EXPECT_EQ(differences(c, row.want), "") << row.name;
    }
}

// The canvas's own rectangles and pastes clip the same way.
TEST(Canvas, FillAndPasteClipFarRectangles) {
    const Rgba red = kColourOf.at('R');
    Canvas two(2, 1, red);
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    struct Row {
        const char *name;
        bool paste;
        int x, y, w_or_scale, h;
        std::vector<std::string> want;
    } rows[] = {
        {"fill from INT32_MIN, INT32_MAX wide", false, lo, 0, hi, 1, {"---", "---"}},
        {"fill from 1 to INT32_MAX", false, 1, 1, hi, hi, {"---", "-RR"}},
        {"fill from INT32_MAX", false, hi, hi, hi, hi, {"---", "---"}},
        {"paste at INT32_MIN", true, lo, lo, 1, 0, {"---", "---"}},
        {"paste at INT32_MAX, scale INT32_MAX", true, hi, hi, hi, 0, {"---", "---"}},
        {"paste at -1, scale INT32_MAX", true, -1, -1, hi, 0, {"RRR", "RRR"}},
        {"paste at 2, 1", true, 2, 1, 1, 0, {"---", "--R"}},
    };
    for (const Row &row : rows) {
        Canvas c(3, 2, kPanel);
        if (row.paste)
            c.paste(two, row.x, row.y, row.w_or_scale);
        else
            c.fill_rect(row.x, row.y, row.w_or_scale, row.h, red);
        EXPECT_EQ(differences(c, row.want), "") << row.name;
    }
}

// The element list: drawn in order, later over earlier; hidden elements
// and elements without a picture draw nothing.
TEST(DrawElements, OrderAndHidden) {
    const Dib back = fixture({"WWWW", "WWWW"});
    const Dib front = fixture({"R..G", ".BB."});
    const Dib needle = fixture({"YY"});
    DrawnElement background{&back, IMAGE_USE_TRANSPARENCY, 0, 0};
    DrawnElement icon{&front, IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE, 0, 0};
    DrawnElement hidden_icon = icon;
    hidden_icon.image_flags |= IMAGE_HIDDEN;
    DrawnElement turned{&needle, IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE, 1, 1, true, 0, 0, 0.0};
    DrawnElement hidden_needle = turned;
    hidden_needle.image_flags |= IMAGE_HIDDEN;
    DrawnElement no_picture{nullptr, 0, 0, 0};

    struct Row {
        const char *name;
        std::vector<DrawnElement> elements;
        std::vector<std::string> want;
    } rows[] = {
        {"background alone", {background}, {"WWWW", "WWWW"}},
        {"icon over background", {background, icon}, {"RWWG", "WBBW"}},
        {"background over icon", {icon, background}, {"WWWW", "WWWW"}},
        {"hidden icon", {background, hidden_icon}, {"WWWW", "WWWW"}},
        {"needle over icon", {background, icon, turned}, {"RWWG", "WYYW"}},
        {"hidden needle", {background, icon, hidden_needle}, {"RWWG", "WBBW"}},
        {"no picture", {no_picture, icon}, {"R--G", "-BB-"}},
    };
    for (const Row &row : rows) {
        Canvas c(4, 2, kPanel);
        draw_elements(c, row.elements, PanelLight::off);
        EXPECT_EQ(differences(c, row.want), "") << row.name;
    }
}

// A needle turned clockwise about its pivot by whole quarter turns lands
// exactly on pixels.  The pivot is the R at the start of the middle row;
// it always lands on (3, 3).
TEST(DrawNeedle, QuarterTurnsAreExact) {
    const Dib needle = fixture({
        "R..",
        "RGB",
        "...",
    });
    const std::vector<std::string> up_arm_right = {
        "-------", "-------", "---R---", "---RGB-", "-------", "-------", "-------"};
    const std::vector<std::string> right_arm_down = {
        "-------", "-------", "-------", "---RR--", "---G---", "---B---", "-------"};
    const std::vector<std::string> down_arm_left = {
        "-------", "-------", "-------", "-BGR---", "---R---", "-------", "-------"};
    const std::vector<std::string> left_arm_up = {
        "-------", "---B---", "---G---", "--RR---", "-------", "-------", "-------"};
    struct Row {
        double degrees;
        const std::vector<std::string> &want;
    } rows[] = {
        {0, up_arm_right},  {90, right_arm_down}, {180, down_arm_left}, {270, left_arm_up},
        {-90, left_arm_up}, {450, right_arm_down}, {-360, up_arm_right}, {720, up_arm_right},
    };
    for (const Row &row : rows) {
        Canvas c(7, 7, kPanel);
        draw_turned_picture(c, needle, 0, 1, 3, 3, row.degrees, IMAGE_USE_TRANSPARENCY, PanelLight::off);
        EXPECT_EQ(differences(c, row.want), "") << row.degrees << " degrees";
    }
}

// A needle turned by other angles is sampled smoothly: every pixel is a mix
// of the panel and the needle's own colour, never darkened by the
// transparent black around it.
TEST(DrawNeedle, NoDarkFringeAtOtherAngles) {
    const Dib needle = fixture({
        "...........",
        ".RRRRRRRRR.",
        ".RRRRRRRRR.",
        ".RRRRRRRRR.",
        "...........",
    });
    const Rgba white{255, 255, 255, 255}, red{200, 40, 40, 255};
    for (double degrees : {17.0, 45.0, 100.5, 233.3, 301.0}) {
        Canvas c(25, 25, white);
        draw_turned_picture(c, needle, 1, 2, 12, 12, degrees, IMAGE_USE_TRANSPARENCY, PanelLight::off);
        int full = 0, partial = 0;
        std::string bad;
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 25; ++x) {
                Rgba p = c.at(x, y);
                if (p == white) continue;
                p == red ? ++full : ++partial;
                // On the line from white to red: r = 255 - 55 a, g = b = 255 - 215 a.
                double a = (255.0 - p.g) / 215.0;
                if (p.g != p.b || std::fabs(p.r - (255.0 - 55.0 * a)) > 1.0 || p.a != 255)
                    bad += "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(p.r) + "," +
                           std::to_string(p.g) + "," + std::to_string(p.b) + "\n";
            }
        EXPECT_EQ(bad, "") << degrees << " degrees: pixels off the white-red line";
        EXPECT_GT(full, 10) << degrees << " degrees";
        EXPECT_GT(partial, 10) << degrees << " degrees";
    }
}

// Without IMAGE_USE_TRANSPARENCY the needle's black is drawn too.
TEST(DrawNeedle, OpaqueBlackIsDrawn) {
    const Dib needle = fixture({"R.", ".G"});
    Canvas c(4, 4, kPanel);
    draw_turned_picture(c, needle, 0, 0, 1, 1, 90, 0, PanelLight::off);
    // The pivot R stays at (1, 1); the black right of it turns to below it.
    EXPECT_EQ(differences(c, {"----", ".R--", "G.--", "----"}), "");
}

// Panel lighting: a bright element keeps its colours, its neighbours and
// the needle are dimmed; with the light off nothing is.
TEST(DrawLighting, BrightElementAgainstDimmedNeighbours) {
    const Dib back = fixture({"WWWW"});
    const Dib lamp = fixture({".R.."});
    const Dib needle = fixture({"R"});
    std::vector<DrawnElement> elements = {
        {&back, IMAGE_USE_TRANSPARENCY, 0, 0},
        {&lamp, IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE | IMAGE_USE_BRIGHT, 0, 0},
        {&needle, IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE, 3, 0, true, 0, 0, 180.0},
    };
    struct Row {
        PanelLight light;
        Rgba panel;
        std::vector<std::string> want;
    } rows[] = {
        {PanelLight::off, kPanel, {"WRWR-"}},
        {PanelLight::on, kColourOf.at('p'), {"wRwrp"}},
    };
    for (const Row &row : rows) {
        Canvas c(5, 1, row.panel);
        draw_elements(c, elements, row.light);
        EXPECT_EQ(differences(c, row.want), "") << (row.light == PanelLight::on ? "light on" : "light off");
    }
    EXPECT_EQ(dimmed(kPanel), kColourOf.at('p'));
}

TEST(Canvas, BlendsWithCoverage) {
    struct Row {
        Rgba under, over;
        unsigned coverage;
        Rgba want;
    } rows[] = {
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 255, {255, 255, 255, 255}},
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 0, {0, 0, 0, 255}},
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 128, {128, 128, 128, 255}},
        {{100, 0, 0, 255}, {200, 0, 0, 128}, 255, {150, 0, 0, 255}},
        {{0, 0, 0, 0}, {200, 100, 50, 255}, 51, {200, 100, 50, 51}},
    };
    for (const Row &row : rows) {
        Canvas c(1, 1, row.under);
        c.blend(0, 0, row.over, row.coverage);
        Rgba g = c.at(0, 0);
        EXPECT_EQ(g, row.want) << "coverage " << row.coverage << " got " << int(g.r) << "," << int(g.g) << ","
                               << int(g.b) << "," << int(g.a);
    }
}

TEST(PngFile, ReadsBackWhatItWrote) {
    auto dir = std::filesystem::temp_directory_path() / ("gaugebench-draw-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Canvas opaque(3, 2, kPanel);
    opaque.set(2, 1, Rgba{1, 2, 3, 255});
    Canvas with_alpha(2, 2, Rgba{10, 20, 30, 0});
    with_alpha.set(1, 0, Rgba{200, 100, 0, 77});
    for (const Canvas *c : {&opaque, &with_alpha}) {
        std::string path = (dir / "picture.png").string();
        write_png(path, *c);
        Canvas back = read_png(path);
        ASSERT_EQ(back.width(), c->width());
        ASSERT_EQ(back.height(), c->height());
        EXPECT_TRUE(back.pixels() == c->pixels()) << "pixels differ after a round trip";
    }
    std::filesystem::remove_all(dir);
}

TEST(PngFile, FailuresAreSentences) {
    try {
        write_png("/nonexistent-dir/x.png", Canvas(1, 1, kPanel));
        ADD_FAILURE() << "no error";
    } catch (const bench::BenchError &e) {
        EXPECT_STREQ(e.what(), "cannot write /nonexistent-dir/x.png: No such file or directory");
    }
    // A full disk: the writes themselves fail, and say why.
    for (const Canvas &c : {Canvas(1, 1, kPanel), Canvas(600, 600, kPanel)}) {
        try {
            write_png("/dev/full", c);
            ADD_FAILURE() << c.width() << " x " << c.height() << ": no error";
        } catch (const bench::BenchError &e) {
            EXPECT_STREQ(e.what(), "cannot write /dev/full: No space left on device") << c.width() << " x " << c.height();
        }
    }
    try {
        read_png("/proc/self/status");
        ADD_FAILURE() << "no error";
    } catch (const bench::BenchError &e) {
        EXPECT_STREQ(e.what(), "cannot read /proc/self/status: it is not a PNG file");
    }
}

TEST(Text, DrawsInkWhereItSaysItWill) {
    TextWriter text;
    EXPECT_GT(text.width("Wexa", 16), text.width("We", 16));
    EXPECT_EQ(text.width("", 16), 0);
    int w = text.width("PULL", 20), up = text.ascent(20);
    Canvas c(w + 20, 40, Rgba{0, 0, 0, 255});
    text.draw(c, 10, 30, "PULL", 20, Rgba{255, 255, 255, 255});
    int inked = 0, stray = 0;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            if (c.at(x, y).r == 0) continue;
            bool inside = x >= 9 && x <= 10 + w && y >= 30 - up - 1 && y <= 30;
            inside ? ++inked : ++stray;
        }
    EXPECT_GT(inked, 40);
    EXPECT_EQ(stray, 0);
    EXPECT_THROW(TextWriter("/nonexistent.ttf"), bench::BenchError);
}

// A label goes in a strip under the frame: the frame's pixels untouched,
// the ink inside the strip and centred, and a label wider than the frame
// refused with its width.
TEST(FrameLabel, StripUnderTheFrameWithTheLabelCentred) {
    TextWriter text;
    Canvas frame(64, 40, Rgba{72, 76, 80, 255});
    frame.set(5, 7, Rgba{200, 0, 0, 255});
    const struct {
        const char *label;
        bool inked;
    } rows[] = {{"8 psi", true}, {"26 psi", true}, {"", false}};
    for (const auto &row : rows) {
        Canvas out = with_label(frame, row.label, text);
        ASSERT_EQ(out.width(), 64) << row.label;
        ASSERT_EQ(out.height(), 40 + kLabelStripHeight) << row.label;
        int differ = 0, ink = 0, left = out.width(), right = -1;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                if (y < frame.height()) {
                    differ += !(out.at(x, y) == frame.at(x, y));
                } else if (!(out.at(x, y) == kLabelStrip)) {
                    ++ink;
                    left = std::min(left, x), right = std::max(right, x);
                }
            }
        EXPECT_EQ(differ, 0) << "label \"" << row.label << "\" changed the frame's own pixels";
        EXPECT_EQ(ink > 0, row.inked) << "label \"" << row.label << "\": " << ink << " inked pixels";
        if (row.inked) EXPECT_LE(std::abs(left - (out.width() - 1 - right)), 2) << row.label << ": not centred";
    }
    EXPECT_FALSE(with_label(frame, "8 psi", text).pixels() == with_label(frame, "9 psi", text).pixels());
    try {
        with_label(frame, "a label far wider than the frame", text);
        FAIL() << "a label wider than the frame was taken";
    } catch (const bench::BenchError &e) {
        std::string want = "the label \"a label far wider than the frame\" is " +
                           std::to_string(text.width("a label far wider than the frame", kLabelSize)) +
                           " pixels wide, wider than the 64-pixel frame";
        EXPECT_EQ(e.what(), want);
    }
}

TEST(ContactSheet, EnlargesEachPictureIntoItsCell) {
    TextWriter text;
    SheetLayout layout;
    layout.title = "fixtures";
    layout.columns = 2;
    layout.cell_width = 100;
    layout.cell_height = 60;
    Canvas small(10, 10, Rgba{255, 0, 0, 255});
    small.set(0, 0, Rgba{0, 255, 0, 255});
    Canvas wide(20, 5, Rgba{0, 0, 255, 255});
    Canvas huge(300, 300, Rgba{9, 9, 9, 255});
    EXPECT_EQ(sheet_scale(10, 10, layout), 6);
    EXPECT_EQ(sheet_scale(20, 5, layout), 5);
    EXPECT_EQ(sheet_scale(300, 300, layout), 1);
    EXPECT_EQ(sheet_shrink(300, 300, layout), 5);
    EXPECT_EQ(sheet_shrink(100, 60, layout), 1);

    Canvas tiny(6, 6, Rgba{250, 250, 0, 255});
    Canvas sheet = compose_contact_sheet(
        {{small, "small", ""}, {wide, "wide", "second line"}, {huge, "huge", ""}, {tiny, "row", "", true}}, layout,
        text);
    const int title = layout.title_size + layout.margin;
    const int caption = layout.caption_size + layout.subcaption_size + 14;
    EXPECT_EQ(sheet.width(), layout.margin + 2 * (100 + layout.margin));
    // Three rows: the fourth picture starts a row of its own.
    EXPECT_EQ(sheet.height(), layout.margin + title + 3 * (60 + caption + layout.margin));
    // The small picture at x6 is centred in the first cell: 60 x 60 from (36, 0).
    int cx = layout.margin + 20, cy = layout.margin + title;
    EXPECT_EQ(sheet.at(cx, cy), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(sheet.at(cx + 5, cy + 5), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(sheet.at(cx + 6, cy + 6), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(sheet.at(cx + 59, cy + 59), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(sheet.at(cx - 1, cy), layout.frame);
    // The wide one at x5 is 100 x 25, centred vertically in the second cell.
    int wx = layout.margin + 100 + layout.margin, wy = cy + (60 - 25) / 2;
    EXPECT_EQ(sheet.at(wx, wy), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(sheet.at(wx + 99, wy + 24), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(sheet.at(wx, wy - 1), layout.frame);
    // The huge one, shrunk to 60 x 60, stays inside the third cell.
    int hx = layout.margin + 20, hy = cy + 60 + caption + layout.margin;
    EXPECT_EQ(sheet.at(hx, hy), (Rgba{9, 9, 9, 255}));
    EXPECT_EQ(sheet.at(hx + 59, hy + 59), (Rgba{9, 9, 9, 255}));
    EXPECT_EQ(sheet.at(hx - 1, hy), layout.frame);
    EXPECT_EQ(sheet.at(hx + 60, hy), layout.frame);
    // The tiny one at x10, first in the third row; the second cell of the
    // second row stays empty.
    int tx = layout.margin + 20, ty = hy + 60 + caption + layout.margin;
    EXPECT_EQ(sheet.at(tx, ty), (Rgba{250, 250, 0, 255}));
    EXPECT_EQ(sheet.at(tx + 59, ty + 59), (Rgba{250, 250, 0, 255}));
    EXPECT_EQ(sheet.at(wx + 50, hy + 30), layout.page);
}

TEST(ContactSheet, WholeRowPictureTakesTheSheetsWidthAndTwoRows) {
    TextWriter text;
    SheetLayout layout;
    layout.title = "fixtures";
    layout.columns = 2;
    layout.cell_width = 100;
    layout.cell_height = 60;
    Canvas small(10, 10, Rgba{255, 0, 0, 255});
    Canvas panel(50, 20, Rgba{0, 0, 255, 255});
    panel.set(49, 19, Rgba{0, 255, 0, 255});
    Canvas tiny(6, 6, Rgba{250, 250, 0, 255});
    SheetPicture whole{panel, "panel", "", false, true};
    Canvas sheet = compose_contact_sheet({{small, "small", ""}, whole, {tiny, "after", ""}}, layout, text);
    const int title = layout.title_size + layout.margin;
    const int caption = layout.caption_size + layout.subcaption_size + 14;
    const int pitch_y = 60 + caption + layout.margin;
    EXPECT_EQ(sheet.width(), layout.margin + 2 * (100 + layout.margin));
    // The small picture's row, the panel's two rows, the tiny picture's row.
    EXPECT_EQ(sheet.height(), layout.margin + title + 4 * pitch_y);
    // The panel's cell is 216 wide and 2 x 60 + caption + margin high: x4
    // (by width) gives 200 x 80, centred.
    const int cell_w = 2 * 100 + layout.margin, cell_h = 2 * pitch_y - caption - layout.margin;
    int px = layout.margin + (cell_w - 200) / 2, py = layout.margin + title + pitch_y + (cell_h - 80) / 2;
    EXPECT_EQ(sheet.at(px, py), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(sheet.at(px + 195, py + 75), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(sheet.at(px + 196, py + 76), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(sheet.at(px + 199, py + 79), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(sheet.at(px - 1, py), layout.frame);
    EXPECT_EQ(sheet.at(px + 200, py + 79), layout.frame);
    EXPECT_EQ(sheet.at(px, py + 80), layout.frame);
    // The next picture starts the row below the panel's two.
    int tx = layout.margin + 20, ty = layout.margin + title + 3 * pitch_y;
    EXPECT_EQ(sheet.at(tx, ty), (Rgba{250, 250, 0, 255}));
    EXPECT_EQ(sheet.at(tx + 59, ty + 59), (Rgba{250, 250, 0, 255}));
}

namespace {

// An APNG as a viewer reads it, by a reader of its own: every chunk's CRC,
// the chunk order, the sequence numbers and the frame count checked, each
// frame composed over the one before.  Frames as whole pictures with their
// times in milliseconds; `channels` 3 or 4 as IHDR says.
struct ReadAnimation {
    int channels = 0;
    std::vector<std::pair<Canvas, double>> frames;
};

uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::vector<uint8_t> got;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return got;
    for (int ch; (ch = std::fgetc(f)) != EOF;) got.push_back(uint8_t(ch));
    std::fclose(f);
    return got;
}

Canvas unpack_rows(const std::vector<uint8_t> &packed, int w, int h, int channels) {
    const size_t stride = size_t(w) * channels;
    std::vector<uint8_t> raw((stride + 1) * size_t(h));
    uLongf size = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
    EXPECT_EQ(size, raw.size());
    Canvas out(w, h, Rgba{});
    std::vector<int> previous(stride, 0), row(stride);
    for (int y = 0; y < h; ++y) {
        int filter = raw[size_t(y) * (stride + 1)];
        for (size_t i = 0; i < stride; ++i) {
            int x = raw[size_t(y) * (stride + 1) + 1 + i];
            int a = i >= size_t(channels) ? row[i - channels] : 0, b = previous[i];
            int c = i >= size_t(channels) ? previous[i - channels] : 0;
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            int predicted[] = {0, a, b, (a + b) / 2, paeth};
            row[i] = (x + predicted[filter]) & 0xff;
        }
        for (int x = 0; x < w; ++x) {
            const int *px = &row[size_t(x) * channels];
            out.set(x, y, Rgba{uint8_t(px[0]), uint8_t(px[1]), uint8_t(px[2]), uint8_t(channels == 4 ? px[3] : 255)});
        }
        previous = row;
    }
    return out;
}

ReadAnimation read_animation(const std::string &path) {
    std::vector<uint8_t> b = file_bytes(path);
    ReadAnimation out;
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(b.size() > 8 && std::equal(signature, signature + 8, b.begin())) << "no PNG signature";
    std::vector<std::string> kinds;
    uint32_t declared = 0, sequence = 0;
    int width = 0, height = 0;
    Canvas canvas;
    struct Pending {
        uint32_t w, h, x, y;
        double ms;
        std::vector<uint8_t> data;
    };
    std::vector<Pending> pending;
    size_t at = 8;
    while (at + 12 <= b.size()) {
        uint32_t length = be32(b, at);
        std::string kind(b.begin() + long(at) + 4, b.begin() + long(at) + 8);
        if (at + 12 + length > b.size()) {
            ADD_FAILURE() << kind << " chunk at byte " << at << " is cut off";
            break;
        }
        std::vector<uint8_t> body(b.begin() + long(at) + 8, b.begin() + long(at) + 8 + length);
        uLong crc = crc32(crc32(0L, Z_NULL, 0), &b[at + 4], uInt(length + 4));
        EXPECT_EQ(be32(b, at + 8 + length), uint32_t(crc)) << kind << " chunk at byte " << at << ": wrong CRC";
        kinds.push_back(kind);
        if (kind == "IHDR") {
            width = int(be32(body, 0));
            height = int(be32(body, 4));
            out.channels = body[9] == 2 ? 3 : 4;
            canvas = Canvas(width, height, Rgba{0, 0, 0, 0});
        } else if (kind == "acTL") {
            declared = be32(body, 0);
            EXPECT_EQ(be32(body, 4), 0u) << "it should loop for ever";
        } else if (kind == "fcTL") {
            EXPECT_EQ(be32(body, 0), sequence++) << "fcTL sequence number";
            uint16_t num = uint16_t(body[20] << 8 | body[21]), den = uint16_t(body[22] << 8 | body[23]);
            pending.push_back({be32(body, 4), be32(body, 8), be32(body, 12), be32(body, 16), num * 1000.0 / den, {}});
        } else if (kind == "IDAT") {
            EXPECT_EQ(pending.size(), 1u) << "IDAT outside the first frame";
            pending.back().data.insert(pending.back().data.end(), body.begin(), body.end());
        } else if (kind == "fdAT") {
            EXPECT_EQ(be32(body, 0), sequence++) << "fdAT sequence number";
            pending.back().data.insert(pending.back().data.end(), body.begin() + 4, body.end());
        }
        at += 12 + length;
    }
    EXPECT_EQ(at, b.size()) << "bytes after the last chunk";
    EXPECT_TRUE(kinds.size() >= 5 && kinds[0] == "IHDR" && kinds[1] == "acTL" && kinds[2] == "fcTL" &&
                kinds[3] == "IDAT" && kinds.back() == "IEND")
        << "chunk order";
    EXPECT_EQ(declared, pending.size()) << "acTL's frame count";
    for (const Pending &p : pending) {
        EXPECT_TRUE(p.x + p.w <= uint32_t(width) && p.y + p.h <= uint32_t(height)) << "a frame outside the picture";
        Canvas part = unpack_rows(p.data, int(p.w), int(p.h), out.channels);
        for (int y = 0; y < int(p.h); ++y)
            for (int x = 0; x < int(p.w); ++x) canvas.set(int(p.x) + x, int(p.y) + y, part.at(x, y));
        out.frames.push_back({canvas, p.ms});
    }
    return out;
}

std::string temporary_file(const char *name) { return (std::filesystem::temp_directory_path() / name).string(); }

}  // namespace

// An animation's frames keep the first frame's size; equal frames in a row
// are one frame shown for their times together.
TEST(Animation, MergesEqualFramesAndRefusesAnotherSize) {
    std::string path = temporary_file("gaugebench_draw_test_merge.png");
    Animation a(path);
    Canvas red(3, 2, Rgba{200, 0, 0, 255}), blue(3, 2, Rgba{0, 0, 200, 255});
    a.add(red, 100);
    a.add(red, 50);
    a.add(blue, 70);
    EXPECT_EQ(a.frame_count(), 2u);
    EXPECT_EQ(a.total_ms(), 220u);
    try {
        a.add(Canvas(2, 3, Rgba{}), 10);
        FAIL() << "a 2 x 3 frame after 3 x 2 ones was taken";
    } catch (const bench::BenchError &e) {
        EXPECT_STREQ(e.what(), "the frame is 2 x 3 pixels, the animation's earlier frames 3 x 2");
    }
    EXPECT_THROW(a.add(red, 0), bench::BenchError);
    EXPECT_THROW(Animation(path).add(Canvas(), 10), bench::BenchError);
    std::remove(path.c_str());
}

// The file is a whole animation after every frame, and holds exactly the
// frames given (equal ones in a row merged, times added): the frame count
// raised and a lengthened last frame patched in place, new frames written
// over IEND, and the whole file again, read back from itself, when a frame
// with transparency turns it from RGB into RGBA.
TEST(Animation, AfterEveryFrameTheFileHoldsTheFramesSoFar) {
    std::string path = temporary_file("gaugebench_draw_test_animation.png");
    Canvas a(4, 3, Rgba{10, 20, 30, 255}), b = a, c = a;
    b.set(1, 1, Rgba{200, 0, 0, 255});
    c.set(3, 2, Rgba{0, 0, 0, 0});
    const struct {
        const Canvas *frame;
        unsigned ms;
    } steps[] = {{&a, 100}, {&b, 40}, {&b, 60}, {&a, 100}, {&c, 30}, {&a, 20}, {&a, 20}};
    Animation anim(path);
    std::vector<std::pair<Canvas, double>> want;
    for (size_t i = 0; i < std::size(steps); ++i) {
        anim.add(*steps[i].frame, steps[i].ms);
        if (!want.empty() && want.back().first.pixels() == steps[i].frame->pixels()) want.back().second += steps[i].ms;
        else want.push_back({*steps[i].frame, steps[i].ms});
        ReadAnimation got = read_animation(path);
        ASSERT_EQ(got.frames.size(), want.size()) << "after step " << i;
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got.frames[k].first.pixels(), want[k].first.pixels()) << "after step " << i << ", frame " << k;
            EXPECT_EQ(got.frames[k].second, want[k].second) << "after step " << i << ", frame " << k;
        }
        EXPECT_EQ(got.channels, i < 4 ? 3 : 4) << "after step " << i;
        EXPECT_EQ(anim.frame_count(), want.size());
    }
    EXPECT_EQ(anim.total_ms(), 370u);
    // A viewer without APNG shows the first frame.
    EXPECT_EQ(read_png(path).pixels(), a.pixels());
    std::remove(path.c_str());
}

// A frame's time holds 65,535 ms at most: equal frames past that go on in
// further frames of the same picture, so the file's time is the trace's.
TEST(Animation, AFrameLongerThanAFrameHoldsGoesOn) {
    std::string path = temporary_file("gaugebench_draw_test_long.png");
    Canvas a(5, 4, Rgba{1, 2, 3, 255});
    Animation anim(path);
    for (int i = 0; i < 20; ++i) anim.add(a, 60000);
    ReadAnimation got = read_animation(path);
    double total = 0;
    for (const auto &[picture, ms] : got.frames) {
        EXPECT_EQ(picture.pixels(), a.pixels());
        EXPECT_LE(ms, 65535.0);
        total += ms;
    }
    EXPECT_EQ(total, 1200000.0);
    EXPECT_EQ(anim.total_ms(), 1200000u);
    EXPECT_EQ(got.frames.size(), anim.frame_count());
    EXPECT_EQ(got.frames.size(), 19u);  // 18 of 65,535 ms and the rest
    std::remove(path.c_str());
}

// A file changed or replaced behind the animation's back is not patched.
TEST(Animation, AFileReplacedSinceTheLastFrameIsRefused) {
    std::string path = temporary_file("gaugebench_draw_test_replaced.png");
    Animation anim(path);
    Canvas a(2, 2, Rgba{1, 2, 3, 255}), b(2, 2, Rgba{4, 5, 6, 255});
    anim.add(a, 10);
    std::remove(path.c_str());
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("someone else's", f);
    std::fclose(f);
    try {
        anim.add(b, 10);
        FAIL() << "a frame was written into a file that replaced the animation";
    } catch (const bench::BenchError &e) {
        EXPECT_EQ(std::string(e.what()), path + " is no longer the animation written there (it was replaced or "
                                                "changed since its last frame)");
    }
    std::vector<uint8_t> left = file_bytes(path);
    EXPECT_EQ(std::string(left.begin(), left.end()), "someone else's");
    std::remove(path.c_str());
}
