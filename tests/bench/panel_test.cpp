// panel.cfg reading, background bitmaps and the scaling of gauge frames:
// tables of small inputs made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "dib.h"
#include "errors.h"
#include "panel_config.h"
#include "panel_view.h"

namespace {

using bench::panel::PanelConfig;
using bench::panel::parse_panel_config;

PanelConfig parse(const std::string &text) { return parse_panel_config(text, "panel.cfg"); }

std::string error_of(const std::string &text) {
    try {
        parse(text);
    } catch (const bench::BenchError &e) {
        return e.what();
    }
    return "(no error)";
}

// What a good file reads as: one line per fact, so a row shows what differs.
std::string summary(const PanelConfig &c) {
    std::string s;
    for (const auto &w : c.windows) {
        s += w.key() + " line " + std::to_string(w.line) + " title \"" + w.title + "\" file \"" + w.file + "\"";
        if (w.units_width) s += " size " + std::to_string(*w.units_width) + "x" + std::to_string(*w.units_height);
        if (w.position) s += " position " + std::to_string(*w.position);
        if (w.visible) s += std::string(" visible ") + (*w.visible ? "1" : "0");
        if (!w.ident.empty()) s += " ident " + w.ident;
        s += "\n";
        for (const auto &g : w.gauges) {
            s += "  " + g.key + " line " + std::to_string(g.line) + " " + g.name() + " at " + std::to_string(g.x) + "," +
                 std::to_string(g.y);
            if (g.width) s += " w " + std::to_string(*g.width);
            if (g.height) s += " h " + std::to_string(*g.height);
            s += "\n";
        }
    }
    return s;
}

struct ReadCase {
    const char *name;
    std::string text;
    std::string want;
};

TEST(PanelConfig, ReadsWhatPanelBuildersWrite) {
    const std::vector<ReadCase> cases = {
        {"LF, natural size, width, width and height",
         "[Window00]\nfile=panel.bmp\ngauge00=A!a, 1, 2\ngauge01=B!b, 3, 4, 50\ngauge02=C!c, -5, 6, 70, 80\n",
         "window00 line 1 title \"\" file \"panel.bmp\"\n  gauge00 line 3 A!a at 1,2\n  gauge01 line 4 B!b at 3,4 w 50\n"
         "  gauge02 line 5 C!c at -5,6 w 70 h 80\n"},
        {"CRLF, title in Windows-1252 (0xE9, 0x80), every window key",
         "[Window Titles]\r\nWindow00=Caf\xE9 \x80\r\n\r\n[Window00]\r\nfile=p.bmp\r\nsize_mm=640,480\r\nposition=7\r\n"
         "visible=0\r\nident=MAIN_PANEL\r\ngauge00=A!a,1,2\r\n",
         "window00 line 4 title \"Caf\xC3\xA9 \xE2\x82\xAC\" file \"p.bmp\" size 640x480 position 7 visible 0 ident MAIN_PANEL\n"
         "  gauge00 line 10 A!a at 1,2\n"},
        {"UTF-8 with a byte order mark stays UTF-8",
         "\xEF\xBB\xBF[Window Titles]\nwindow00=Caf\xC3\xA9\n[Window00]\nsize_mm=10,10\n",
         "window00 line 3 title \"Caf\xC3\xA9\" file \"\" size 10x10\n"},
        {"comments whole-line and trailing, // and ;",
         "// a panel\n; another\n[Window00] ; main\nfile=p.bmp // the face\ngauge00=A!a, 1, 2 ; lamp\n//gauge01=B!b, 3, 4\n",
         "window00 line 3 title \"\" file \"p.bmp\"\n  gauge00 line 5 A!a at 1,2\n"},
        {"names of sections and keys in any case, spaces around",
         "[WINDOW TITLES]\nWINDOW01 = Radio\n[window01]\nFILE = r.bmp\nGauge07 =  A!a , 1 , 2 \n",
         "window01 line 3 title \"Radio\" file \"r.bmp\"\n  gauge07 line 5 A!a at 1,2\n"},
        {"unknown sections and keys ignored, gauges in file order",
         "[Views]\nVIEW_FORWARD_WINDOWS=MAIN_PANEL\nnonsense line\n[Window00]\nfile=p.bmp\nzoom=1.0\ntype=special\n"
         "gauge02=B!b, 3, 4\ngauge00=A!a, 1, 2\n[Vcockpit01]\ngauge00=X!x, 0, 0\n",
         "window00 line 4 title \"\" file \"p.bmp\"\n  gauge02 line 8 B!b at 3,4\n  gauge00 line 9 A!a at 1,2\n"},
        {"a module without a gauge name", "[Window00]\nfile=p.bmp\ngauge00=Lamp, 1, 2\n",
         "window00 line 1 title \"\" file \"p.bmp\"\n  gauge00 line 3 Lamp at 1,2\n"},
        {"two windows, a title for a window with no section",
         "[Window Titles]\nwindow00=Main\nwindow01=GPS\nwindow02=Spare\n[Window00]\nfile=a.bmp\n[Window01]\nsize_mm=100,50\n",
         "window00 line 5 title \"Main\" file \"a.bmp\"\nwindow01 line 7 title \"GPS\" file \"\" size 100x50\n"},
        {"no newline at the end", "[Window00]\nfile=p.bmp", "window00 line 1 title \"\" file \"p.bmp\"\n"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(summary(parse(c.text)), c.want);
        } catch (const bench::BenchError &e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
}

TEST(PanelConfig, EachFaultIsOneSentenceWithItsLine) {
    const std::vector<ReadCase> cases = {
        {"no window", "[Window Titles]\nwindow00=Main\n", "panel.cfg has no [WindowNN] section, so there is no window to draw"},
        {"empty file", "", "panel.cfg has no [WindowNN] section, so there is no window to draw"},
        {"no closing bracket", "[Window00\nfile=p.bmp\n", "panel.cfg:1: the section name \"[Window00\" has no closing ]"},
        {"a line that is no key", "[Window00]\nfile p.bmp\n",
         "panel.cfg:2: \"file p.bmp\" is not a key=value line, a section name or a comment"},
        {"no key before =", "[Window00]\n=p.bmp\n", "panel.cfg:2: \"=p.bmp\" has no key before the ="},
        {"window twice", "[Window00]\nfile=a.bmp\n[window00]\nfile=b.bmp\n", "panel.cfg:3: [Window00] is given twice (first at line 1)"},
        {"title twice", "[Window Titles]\nwindow00=A\nWindow00=B\n[Window00]\n", "panel.cfg:3: window00 is titled twice (first at line 2)"},
        {"file twice", "[Window00]\nfile=a.bmp\nFILE=b.bmp\n", "panel.cfg:3: window00 gives file twice (first at line 2)"},
        {"empty file", "[Window00]\nfile=\n", "panel.cfg:2: window00 file= names no bitmap"},
        {"gauge twice", "[Window00]\nfile=p.bmp\ngauge03=A!a,1,2\nGauge03=B!b,3,4\n",
         "panel.cfg:4: gauge03 is given twice in [Window00] (first at line 3)"},
        {"no y", "[Window00]\nfile=p.bmp\n\ngauge03=A!a, 10\n",
         "panel.cfg:4: gauge03 has no y position (the form is module!gauge, x, y[, w[, h]])"},
        {"no x", "[Window00]\ngauge00=A!a\n", "panel.cfg:2: gauge00 has no x position (the form is module!gauge, x, y[, w[, h]])"},
        {"empty x", "[Window00]\ngauge00=A!a, , 5\n",
         "panel.cfg:2: gauge00 has no x position (the form is module!gauge, x, y[, w[, h]])"},
        {"no name", "[Window00]\ngauge00=, 1, 2\n", "panel.cfg:2: gauge00 names no gauge (the form is module!gauge, x, y[, w[, h]])"},
        {"no module", "[Window00]\ngauge00=!a, 1, 2\n", "panel.cfg:2: gauge00 \"!a\" has no module name before the !"},
        {"no gauge after !", "[Window00]\ngauge00=A!, 1, 2\n", "panel.cfg:2: gauge00 \"A!\" has no gauge name after the !"},
        {"x not a number", "[Window00]\ngauge00=A!a, 1o, 2\n", "panel.cfg:2: gauge00 x position \"1o\" is not a whole number"},
        {"y a fraction", "[Window00]\ngauge00=A!a, 1, 2.5\n", "panel.cfg:2: gauge00 y position \"2.5\" is not a whole number"},
        {"width zero", "[Window00]\ngauge00=A!a, 1, 2, 0\n", "panel.cfg:2: gauge00 width 0 is out of range (1 to 16384)"},
        {"height negative", "[Window00]\ngauge00=A!a, 1, 2, 5, -5\n", "panel.cfg:2: gauge00 height -5 is out of range (1 to 16384)"},
        {"empty height", "[Window00]\ngauge00=A!a, 1, 2, 5,\n", "panel.cfg:2: gauge00 has an empty height after its last comma"},
        {"x far out", "[Window00]\ngauge00=A!a, 99999999999, 2\n",
         "panel.cfg:2: gauge00 x position 99999999999 is out of range (-16384 to 16384)"},
        {"too many numbers", "[Window00]\ngauge00=A!a, 1, 2, 3, 4, 5\n",
         "panel.cfg:2: gauge00 has 5 numbers after its name, more than x, y, w and h"},
        {"size_mm one number", "[Window00]\nsize_mm=640\n", "panel.cfg:2: window00 size_mm \"640\" is not a width and a height (W,H)"},
        {"size_mm word", "[Window00]\nsize_mm=640,tall\n", "panel.cfg:2: window00 size_mm height \"tall\" is not a whole number"},
        {"size_mm zero", "[Window00]\nsize_mm=0,10\n", "panel.cfg:2: window00 size_mm width 0 is out of range (1 to 16384)"},
        {"position 9", "[Window00]\nposition=9\n", "panel.cfg:2: window00 position 9 is out of range (0 to 8)"},
        {"visible yes", "[Window00]\nvisible=yes\n", "panel.cfg:2: window00 visible \"yes\" is not 0 or 1"},
        {"CRLF counts lines alike", "[Window00]\r\nfile=p.bmp\r\ngauge00=A!a, 1\r\n",
         "panel.cfg:3: gauge00 has no y position (the form is module!gauge, x, y[, w[, h]])"},
        {"a control byte is shown, not sent", "[Window00]\ngauge00=A!a, 1\x1b, 2\n",
         "panel.cfg:2: gauge00 x position \"1\\x1b\" is not a whole number"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.text), c.want);
    }
}

TEST(PanelConfig, Windows1252TurnsIntoUtf8) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"plain", "plain"},
        {"\xE9", "\xC3\xA9"},
        {"\x80", "\xE2\x82\xAC"},
        {"\x9F", "\xC5\xB8"},
        {"\x81", "\xC2\x81"},  // undefined in the code page: the C1 control, as Windows maps it
        {"\xFF", "\xC3\xBF"},
    };
    for (const Row &r : rows) EXPECT_EQ(bench::panel::windows1252_to_utf8(r.in), r.out) << "input byte " << int(uint8_t(r.in[0]));
}

// A .bmp file: w x h, 24-bit (colour per pixel) or 8-bit (grey palette).
std::vector<uint8_t> bmp(int w, int h, int bits, bool top_down = false) {
    int stride = ((w * bits / 8) + 3) / 4 * 4;
    int palette = bits == 8 ? 1024 : 0;
    uint32_t offset = 14 + 40 + palette;
    std::vector<uint8_t> b(offset + size_t(stride) * h);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put(2, uint32_t(b.size()), 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    put(22, uint32_t(top_down ? -h : h), 4);
    put(26, 1, 2);
    put(28, uint32_t(bits), 2);
    if (bits == 8)
        for (int i = 0; i < 256; ++i) put(54 + 4 * i, uint32_t(i * 0x010101), 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int stored = top_down ? y : h - 1 - y;
            size_t at = offset + size_t(stored) * stride + size_t(x) * (bits / 8);
            if (bits == 24) b[at] = uint8_t(10 * x), b[at + 1] = uint8_t(10 * y), b[at + 2] = 200;  // blue, green, red
            else b[at] = uint8_t(10 * x + y);
        }
    return b;
}

// The same file with `gap` bytes between the palette and the rows, the
// file header's offset saying so.
std::vector<uint8_t> gap_before_rows(std::vector<uint8_t> file, uint32_t gap) {
    uint32_t offset = uint32_t(file[10] | file[11] << 8 | file[12] << 16 | uint32_t(file[13]) << 24);
    file.insert(file.begin() + offset, gap, 0xEE);
    offset += gap;
    for (int i = 0; i < 4; ++i) file[10 + i] = uint8_t(offset >> (8 * i));
    return file;
}

TEST(PanelBackground, ReadsEightAndTwentyFourBitFiles) {
    struct Row {
        const char *name;
        std::vector<uint8_t> file;
        bench::Rgb want_at_2_1;
    } rows[] = {
        {"24-bit bottom-up", bmp(3, 2, 24), {200, 10, 20}},
        {"24-bit top-down", bmp(3, 2, 24, true), {200, 10, 20}},
        {"8-bit palette", bmp(3, 2, 8), {21, 21, 21}},
        {"8-bit, rows after a gap", gap_before_rows(bmp(3, 2, 8), 6), {21, 21, 21}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bench::RgbImage image = bench::parse_bmp_file(r.file, "p.bmp");
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        const bench::Rgb &c = image.at(2, 1);
        EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{r.want_at_2_1.r, r.want_at_2_1.g, r.want_at_2_1.b}));
    }
}

TEST(PanelBackground, RefusesWhatItCannotRead) {
    std::vector<uint8_t> rows_cut = bmp(3, 2, 24);
    rows_cut.resize(rows_cut.size() - 1);
    std::vector<uint8_t> sixteen = bmp(3, 2, 24);
    sixteen[28] = 16;
    std::vector<uint8_t> rows_in_palette = bmp(3, 2, 8);
    rows_in_palette[10] = 60;  // the rows would start inside the palette
    rows_in_palette[11] = 0;
        std::vector<uint8_t> not_bm = bmp(3, 2, 24);
    not_bm[0] = 'X';
    struct Row {
        const char *name;
        std::vector<uint8_t> file;
        std::string want;
    } rows[] = {
        {"rows cut short", rows_cut, "p.bmp is damaged: its pixel rows run past the end"},
        {"16 bits per pixel", sixteen, "p.bmp has 16 bits per pixel; a background is read with 8 or 24"},
        {"8-bit rows inside the palette", rows_in_palette,
         "p.bmp is damaged: its pixel rows start at 60, inside its header or palette or past the end"},
        {"no BM", not_bm, "p.bmp is not a BMP file (it does not start with BM)"},
        {"too short", std::vector<uint8_t>{'B', 'M', 0}, "p.bmp is not a BMP file (it does not start with BM)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            bench::parse_bmp_file(r.file, "p.bmp");
            ADD_FAILURE() << "read";
        } catch (const bench::FormatError &e) {
            EXPECT_EQ(std::string(e.what()), r.want);
        }
    }
}

TEST(PanelBackground, HeadersSayHowFarToRead) {
    std::vector<uint8_t> not_bm = bmp(3, 2, 24);
    not_bm[0] = 'X';
    std::vector<uint8_t> sixteen = bmp(3, 2, 24);
    sixteen[28] = 16;
    std::vector<uint8_t> core_header = bmp(3, 2, 24);
    core_header[14] = 12;  // OS/2's 12-byte header, which the reader refuses
    std::vector<uint8_t> zero_wide = bmp(3, 2, 24);
    zero_wide[18] = 0;
    std::vector<uint8_t> cut = bmp(3, 2, 24);
    cut.resize(53);
    struct Row {
        const char *name;
        std::vector<uint8_t> file;
        int64_t want_end;  // -1: the headers are not ones the reader takes
    } rows[] = {
        {"24-bit: 54 header bytes, two rows of 12", bmp(3, 2, 24), 54 + 2 * 12},
        {"24-bit top-down", bmp(3, 2, 24, true), 54 + 2 * 12},
        {"8-bit: the palette, two rows of 4", bmp(3, 2, 8), 54 + 1024 + 2 * 4},
        {"8-bit, rows after a gap", gap_before_rows(bmp(3, 2, 8), 6), 54 + 1024 + 6 + 2 * 4},
        {"not BM", not_bm, -1},
        {"16 bits per pixel", sixteen, -1},
        {"a 12-byte header", core_header, -1},
        {"no width", zero_wide, -1},
        {"cut inside the headers", cut, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> head(r.file.begin(), r.file.begin() + std::min<size_t>(r.file.size(), bench::kBmpHeadBytes));
        std::optional<bench::BmpExtent> extent = bench::bmp_file_extent(head);
        ASSERT_EQ(extent ? int64_t(extent->end) : -1, r.want_end);
        if (!extent) continue;
        EXPECT_EQ((std::vector<int>{extent->width, extent->height}), (std::vector<int>{3, 2}));
        // What the headers cover is all the reader needs, trailing bytes or not.
        std::vector<uint8_t> longer = r.file;
        longer.resize(longer.size() + 100, 0xAB);
        std::vector<uint8_t> covered(longer.begin(), longer.begin() + std::ptrdiff_t(extent->end));
        EXPECT_EQ(bench::parse_bmp_file(covered, "p.bmp").pixels.size(), 6u);
    }
}

// A panel of one window, sized by size_mm, with gauge lines at the given
// boxes; the budget's verdict as the sentence it throws, or "fits".
std::string budget_of(int width, int height, std::vector<bench::panel::PixelBox> boxes) {
    std::string text = "[Window00]\nsize_mm=" + std::to_string(width) + "," + std::to_string(height) + "\n";
    for (size_t i = 0; i < boxes.size(); ++i) text += "gauge0" + std::to_string(i) + "=A!a, 0, 0\n";
    try {
        PanelConfig c = parse(text);
        const bench::panel::PanelWindow &w = c.windows[0];
        bench::panel::WindowSpace space = bench::panel::window_space(c, w);
        bench::panel::DrawBudget budget(c);
        budget.add_window(w, space);
        for (size_t i = 0; i < boxes.size(); ++i) budget.add_gauge(w.gauges[i], boxes[i], space);
    } catch (const bench::BenchError &e) {
        return e.what();
    }
    return "fits";
}

TEST(PanelBudget, EachWindowGaugeAndRunHasItsLimit) {
    struct Row {
        const char *name;
        int width, height;
        std::vector<bench::panel::PixelBox> boxes;
        std::string want;
    } rows[] = {
        {"the largest window", 8192, 8192, {}, "fits"},
        {"a row more", 8192, 8193, {},
         "panel.cfg:1: window00 has 67117056 pixels (8192 x 8193), more than the 67108864 the bench draws for one window"},
        {"a long thin window of the same pixels", 16384, 4096, {}, "fits"},
        {"a window and one gauge over all of it: the whole run", 8192, 8192, {{0, 0, 8192, 8192}}, "fits"},
        {"a second gauge's pixel past the run",
         8192, 8192, {{0, 0, 8192, 8192}, {0, 0, 1, 1}},
         "panel.cfg:4: gauge01 takes what the panel draws to 134217729 pixels (each window's own and what shows of each "
         "gauge), more than the 134217728 the bench draws in one run"},
        {"a gauge box past its own limit", 100, 100, {{0, 0, 8193, 8192}},
         "panel.cfg:3: gauge00 has 67117056 pixels (8193 x 8192) at its place, more than the 67108864 the bench draws for one gauge"},
        {"only what shows of a box counts toward the run", 8192, 8192, {{-4096, -4096, 8192, 8192}, {0, 0, 8192, 6144}},
         "fits"},
        {"a box wholly beside the window costs nothing", 100, 100, {{200, 200, 8000, 8000}}, "fits"},
    };
    for (const Row &r : rows) EXPECT_EQ(budget_of(r.width, r.height, r.boxes), r.want) << r.name;
}

std::string rgba(bench::draw::Rgba c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

TEST(PanelScaling, AveragesOverAlphaWithoutFringes) {
    using bench::draw::Canvas;
    using bench::draw::Rgba;
    // 4 x 2: opaque red, opaque green, transparent black, half-covered blue.
    Canvas src(4, 2, Rgba{0, 0, 0, 0});
    for (int y = 0; y < 2; ++y) {
        src.set(0, y, Rgba{255, 0, 0, 255});
        src.set(1, y, Rgba{0, 255, 0, 255});
        src.set(3, y, Rgba{0, 0, 255, 128});
    }
    struct Row {
        const char *name;
        int width, height;
        int x, y;
        std::string want;
    } rows[] = {
        {"same size is a copy", 4, 2, 3, 1, "0,0,255,128"},
        {"half: red and green mix", 2, 1, 0, 0, "128,128,0,255"},
        // The transparent black takes away coverage but adds no black.
        {"half: blue beside transparent keeps its colour", 2, 1, 1, 0, "0,0,255,64"},
        {"whole row to one pixel", 1, 1, 0, 0, "102,102,51,160"},
        {"doubled: the left edge is the first pixel", 8, 4, 0, 0, "255,0,0,255"},
        {"doubled: between red and green", 8, 4, 2, 1, "64,191,0,255"},
        {"doubled: between green and transparent", 8, 4, 3, 1, "0,255,0,191"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Canvas out = bench::panel::scale_picture(src, r.width, r.height);
        ASSERT_EQ(out.width(), r.width);
        ASSERT_EQ(out.height(), r.height);
        EXPECT_EQ(rgba(out.at(r.x, r.y)), r.want);
    }
}

TEST(PanelScaling, OnlyWhatShowsOfAHugeBoxIsDrawn) {
    using bench::draw::Canvas;
    using bench::draw::Rgba;
    Canvas src(2, 2, Rgba{200, 100, 50, 255});
    struct Row {
        const char *name;
        bench::panel::PixelBox box;
        std::string want_at_0_0, want_at_3_3;
    } rows[] = {
        {"a million pixels each way, from outside", {-5, -5, 1000000, 1000000}, "200,100,50,255", "200,100,50,255"},
        {"partly off the left and top", {-1, -1, 3, 3}, "200,100,50,255", "9,9,9,255"},
        {"wholly beside the canvas", {10, 0, 5, 5}, "9,9,9,255", "9,9,9,255"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Canvas dst(4, 4, Rgba{9, 9, 9, 255});
        bench::panel::draw_scaled(dst, src, r.box);
        EXPECT_EQ(rgba(dst.at(0, 0)), r.want_at_0_0);
        EXPECT_EQ(rgba(dst.at(3, 3)), r.want_at_3_3);
    }
}

TEST(PanelScaling, UnitsMapToPixelsAndBack) {
    bench::panel::WindowSpace space{400, 200, 800, 400};  // size_mm twice the bitmap
    struct Row {
        const char *name;
        double x, y, w, h;
        bench::panel::PixelBox want;
        double px, py;             // a bitmap position in it
        int natural_w, natural_h;  // the gauge's own frame
        int gx, gy;                // the gauge pixel under it
    } rows[] = {
        {"halved", 100, 50, 64, 64, {50, 25, 32, 32}, 50.2, 25.2, 64, 64, 0, 0},
        {"halved, far corner", 100, 50, 64, 64, {50, 25, 32, 32}, 81.9, 56.9, 64, 64, 63, 63},
        {"odd edges round, not sizes", 3, 3, 3, 3, {2, 2, 1, 1}, 2.5, 2.5, 30, 30, 15, 15},
        {"stretched tall", 0, 0, 60, 300, {0, 0, 30, 150}, 15.5, 75.5, 30, 51, 15, 25},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bench::panel::PixelBox b = space.box(r.x, r.y, r.w, r.h);
        EXPECT_EQ((std::vector<int>{b.left, b.top, b.width, b.height}),
                  (std::vector<int>{r.want.left, r.want.top, r.want.width, r.want.height}));
        auto p = bench::panel::gauge_pixel(b, r.natural_w, r.natural_h, r.px, r.py);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ((std::vector<int>{p->x, p->y}), (std::vector<int>{r.gx, r.gy}));
    }
    EXPECT_FALSE(bench::panel::gauge_pixel({50, 25, 32, 32}, 64, 64, 82.0, 30.0).has_value()) << "just right of the box";
}

}  // namespace
