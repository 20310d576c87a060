// Landmark checks of the committed gauge pictures and click sound.
//
// Reads the files under resources/ with a small bitmap reader of its own and
// checks them against one table of each kind's pictures, by name (every
// gauge of facts/gauges.ini has its kind's): format, palette, transparency,
// extents, index dots, the placard's recess, the lamp pair and the click's
// samples.  Each failure names the picture and shows what came back.
//
//   artwork_landmarks_test RESOURCES_DIR
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gauge_table.h"

namespace {

// Counts every fail() call; checks keep going after a failure, and main exits 1 whenever this is
// non-zero, so one run reports every broken landmark.
int failures = 0;
// Prefix of every failure message; main sets it before each check, so a check run without setting
// it reports under the previous name.
std::string context;

// Prints "context: message" to stderr and counts it; it never stops the run.
void fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "%s: ", context.c_str());
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
    ++failures;
}

// A missing or unreadable file gives an empty vector, which read_bitmap reports as too short and
// check_click as the wrong size.
std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian readers; the caller must make sure o + 1 (u16) or o + 3 (u32) lies inside b.
uint32_t u16(const std::vector<uint8_t>& b, size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8; }
uint32_t u32(const std::vector<uint8_t>& b, size_t o) { return u16(b, o) | u16(b, o + 2) << 16; }

struct Rgb8 {
    int r, g, b;
};

// One palette index byte per pixel, row-major, so at(x, y) reads index[y * w + x]; w and h stay 0
// until read_bitmap accepts the header.
struct Bitmap {
    int w = 0, h = 0;
    Rgb8 palette[256];
    std::vector<uint8_t> index;  // top row first
    int at(int x, int y) const { return index[size_t(y) * w + x]; }
    Rgb8 color(int x, int y) const { return palette[at(x, y)]; }
};

// Reads and checks the file format; returns false after reporting if the
// file is not an 8-bit palette bitmap of the given size in the house form.
bool read_bitmap(const std::string& path, int want_w, int want_h, Bitmap& bmp)
{
    std::vector<uint8_t> b = read_all(path);
    // 14 bytes of file header, 40 of info header and 256 four-byte palette entries make 1078, the
    // pixel offset required below.
    if (b.size() < 14 + 40 + 1024) {
        fail("file is %zu bytes, too short for a bitmap", b.size());
        return false;
    }
    // Each row is padded to a multiple of 4 bytes: a width of 30 gives a stride of 32, while 64
    // and 160 need no padding.
    const uint32_t stride = (uint32_t(want_w) + 3) & ~3u;
    // For the 30 x 51 switch pictures: 32 * 51 = 1632 bytes of pixels, so the file must be 1078 +
    // 1632 = 2710 bytes.
    const uint32_t image = stride * uint32_t(want_h);
    struct Field {
        const char* name;
        uint32_t got, want;
    } fields[] = {
        {"signature", u16(b, 0), 0x4D42},
        {"file size field", u32(b, 2), uint32_t(b.size())},
        {"file size", uint32_t(b.size()), 1078 + image},
        {"reserved", u32(b, 6), 0},
        {"pixel offset", u32(b, 10), 1078},
        {"info header size", u32(b, 14), 40},
        {"width", u32(b, 18), uint32_t(want_w)},
        {"height (positive: bottom-up)", u32(b, 22), uint32_t(want_h)},
        {"planes", u16(b, 26), 1},
        {"bits per pixel", u16(b, 28), 8},
        {"compression", u32(b, 30), 0},
        {"image size", u32(b, 34), image},
        {"x pels per metre", u32(b, 38), 0},
        {"y pels per metre", u32(b, 42), 0},
        {"colours used", u32(b, 46), 256},
        {"colours important", u32(b, 50), 256},
    };
    // Every field is compared before returning, so all wrong header fields are listed at once.
    bool ok = true;
    for (const Field& f : fields)
        if (f.got != f.want) {
            fail("%s is %u, expected %u", f.name, f.got, f.want);
            ok = false;
        }
    // Pixels are read only after the size fields matched, which keeps every offset below inside b.
    if (!ok) return false;
    bmp.w = want_w;
    bmp.h = want_h;
    for (int i = 0; i < 256; ++i) {
        size_t o = 54 + size_t(i) * 4;
        // Palette entries are stored blue, green, red, reserved.
        bmp.palette[i] = {b[o + 2], b[o + 1], b[o]};
        if (b[o + 3] != 0) fail("palette entry %d has reserved byte %u, expected 0", i, b[o + 3]);
    }
    bmp.index.resize(size_t(want_w) * want_h);
    for (int row = 0; row < want_h; ++row) {
        size_t o = 1078 + size_t(row) * stride;
        // The file holds rows bottom-up: with h = 51, file row 0 becomes picture row 50.
        int y = want_h - 1 - row;
        for (int x = 0; x < want_w; ++x) bmp.index[size_t(y) * want_w + x] = b[o + size_t(x)];
        // Bytes past the width up to the stride must be zero; they are reported by picture row y.
        for (uint32_t x = uint32_t(want_w); x < stride; ++x)
            if (b[o + x] != 0) fail("row %d padding byte %u is %u, expected 0", y, x, b[o + x]);
    }
    return true;
}

bool is_black(const Rgb8& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
// Black must match exactly, while white accepts light greys down to 180 (blue down to 170).
bool is_white(const Rgb8& c) { return c.r >= 180 && c.g >= 180 && c.b >= 170; }
// Rec. 601 luma weights, giving 0..255 for 8-bit channels.
double luminance(const Rgb8& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

struct Extent {
    int x0, x1, y0, y1;
};

// Index 0 counts as transparent; bounds are inclusive, and a picture with no drawn pixel gives {w,
// -1, h, -1}.
Extent opaque_extent(const Bitmap& bmp)
{
    Extent e{bmp.w, -1, bmp.h, -1};
    for (int y = 0; y < bmp.h; ++y)
        for (int x = 0; x < bmp.w; ++x)
            if (bmp.at(x, y) != 0) {
                e.x0 = std::min(e.x0, x);
                e.x1 = std::max(e.x1, x);
                e.y0 = std::min(e.y0, y);
                e.y1 = std::max(e.y1, y);
            }
    return e;
}

// The pictures of each kind of gauge, by file name: every gauge of the
// table (facts/gauges.ini) has its kind's, in resources/MODULE/.
struct PictureCase {
    // Matched against the kind of each gauge in gauge_table.h; each gauge of that kind gets this
    // file checked in its module's folder.
    const char *kind;
    const char *file;
    // Also compared in main against the size the table gives the gauge.
    int w, h;
    bool blank;            // every pixel 0, every entry black
    // Inclusive columns x0..x1 and rows y0..y1, row 0 at the top.
    Extent extent;         // of the non-zero pixels
    bool dot;              // has a white index dot
    // Expected mean position of the white drawn pixels, to within 1 pixel.
    double dot_x, dot_y;   // its centre
    bool recess;           // dark knob recess
    // Expected centre and radius; dark pixels are sought within radius + 8 of the centre.
    double recess_x, recess_y, recess_r;
};

// picture() later looks these file names up per module, so the names used in the lamp, knob and
// switch checks must appear here under their kind.
const PictureCase kPictures[] = {
    {"pressure_lamp", "lamp_unlit_1000.bmp", 64, 64, false, {4, 61, 1, 61}, false, 0, 0, false, 0, 0, 0},
    {"pressure_lamp", "lamp_lit_2000.bmp", 64, 64, false, {4, 61, 1, 61}, false, 0, 0, false, 0, 0, 0},
    {"prop_control", "placard_1000.bmp", 160, 160, false, {0, 159, 0, 120}, false, 0, 0, true, 82, 76, 40},
    {"prop_control", "ring_knob_3000.bmp", 160, 160, false, {15, 146, 22, 139}, true, 114, 81, false, 0, 0, 0},
    {"prop_control", "pulled_knob_2000.bmp", 160, 160, false, {34, 151, 26, 157}, true, 93, 59, false, 0, 0, 0},
    {"boost_pump_switch", "background_1000.bmp", 30, 51, true, {0, -1, 0, -1}, false, 0, 0, false, 0, 0, 0},
    {"boost_pump_switch", "lever_down_2000.bmp", 30, 51, false, {4, 26, 15, 48}, false, 0, 0, false, 0, 0, 0},
    {"boost_pump_switch", "lever_up_2003.bmp", 30, 51, false, {4, 26, 3, 36}, false, 0, 0, false, 0, 0, 0},
};

void check_picture(const std::string& path, const PictureCase& c, Bitmap& bmp)
{
    // On a bad header nothing else is checked, and bmp keeps w = h = 0 and an empty index.
    if (!read_bitmap(path, c.w, c.h, bmp)) return;

    // Index 0 is the transparent index and must be black.
    if (!is_black(bmp.palette[0]))
        fail("palette entry 0 is (%d, %d, %d), expected black", bmp.palette[0].r, bmp.palette[0].g, bmp.palette[0].b);
    bool used[256] = {};
    for (uint8_t i : bmp.index) used[i] = true;
    // A blank picture needs all 256 entries black and only index 0 used; nothing else is checked
    // for it.
    if (c.blank) {
        for (int i = 0; i < 256; ++i)
            if (!is_black(bmp.palette[i])) fail("palette entry %d is not black", i);
        for (int i = 1; i < 256; ++i)
            if (used[i]) fail("index %d is used; every pixel must be 0", i);
        return;
    }
    // Among used entries only index 0 may be black, so black always means transparent.
    for (int i = 1; i < 256; ++i)
        if (used[i] && is_black(bmp.palette[i])) fail("palette entry %d is black and used", i);

    // All four corners must be transparent.
    const int corners[4][2] = {{0, 0}, {c.w - 1, 0}, {0, c.h - 1}, {c.w - 1, c.h - 1}};
    for (const auto& k : corners)
        if (bmp.at(k[0], k[1]) != 0) fail("corner (%d, %d) is index %d, expected 0", k[0], k[1], bmp.at(k[0], k[1]));

    Extent e = opaque_extent(bmp);
    if (e.x0 != c.extent.x0 || e.x1 != c.extent.x1 || e.y0 != c.extent.y0 || e.y1 != c.extent.y1)
        fail("drawn pixels span columns %d..%d, rows %d..%d; expected columns %d..%d, rows %d..%d", e.x0, e.x1,
             e.y0, e.y1, c.extent.x0, c.extent.x1, c.extent.y0, c.extent.y1);

    // The dot is the centroid of the drawn white pixels: at least 12 of them, within 1 pixel of
    // (dot_x, dot_y), e.g. (114, 81) for the ring knob.
    if (c.dot) {
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (bmp.at(x, y) != 0 && is_white(bmp.color(x, y))) {
                    sx += x;
                    sy += y;
                    n += 1;
                }
        if (n < 12) fail("index dot has %g white pixels, expected a dot of at least 12", n);
        else if (std::fabs(sx / n - c.dot_x) > 1.0 || std::fabs(sy / n - c.dot_y) > 1.0)
            fail("index dot centred at (%.2f, %.2f), expected (%g, %g) within 1 pixel", sx / n, sy / n, c.dot_x, c.dot_y);
    }

    if (c.recess) {
        // The dark pixels near the expected centre make up the recess.
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                double dx = x - c.recess_x, dy = y - c.recess_y;
                if (dx * dx + dy * dy > (c.recess_r + 8) * (c.recess_r + 8)) continue;
                if (bmp.at(x, y) != 0 && luminance(bmp.color(x, y)) < 110) {
                    sx += x;
                    sy += y;
                    n += 1;
                }
            }
        // The radius comes from the area, n = πr²: a recess of radius 40 is about 5027 dark
        // pixels; tolerances are 1.5 pixels on the centre and 2 on the radius.
        double r = std::sqrt(n / 3.14159265358979);
        // n == 0 fails at once, which also avoids dividing by zero in the message.
        if (n == 0 || std::fabs(sx / n - c.recess_x) > 1.5 || std::fabs(sy / n - c.recess_y) > 1.5 ||
            std::fabs(r - c.recess_r) > 2.0)
            fail("dark recess centred at (%.2f, %.2f) with radius %.2f; expected (%g, %g), radius %g", n ? sx / n : 0,
                 n ? sy / n : 0, r, c.recess_x, c.recess_y, c.recess_r);
    }
}

// Assumes both pictures are 64 x 64, as kPictures gives both lamp files: lit must draw every pixel
// unlit draws, plus exactly 2 more.
void check_lamp_pair(const Bitmap& unlit, const Bitmap& lit)
{
    int extra = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            if (unlit.at(x, y) != 0 && lit.at(x, y) == 0) fail("pixel (%d, %d) is drawn unlit but transparent lit", x, y);
            if (unlit.at(x, y) == 0 && lit.at(x, y) != 0) ++extra;
        }
    if (extra != 2) fail("lit lamp draws %d pixels that the unlit one leaves transparent, expected 2", extra);
    // The lit lens is bright at its centre, the unlit one dark.
    Rgb8 u = unlit.color(33, 30), l = lit.color(33, 30);
    // Lit needs luminance of at least 150 and red of at least 220 at (33, 30).
    if (luminance(l) < 150 || l.r < 220) fail("lit lens centre is (%d, %d, %d), expected bright red-white", l.r, l.g, l.b);
    // Unlit needs luminance of at most 90 and red at least 30 above green.
    if (luminance(u) > 90 || u.r < u.g + 30) fail("unlit lens centre is (%d, %d, %d), expected dark red", u.r, u.g, u.b);
}

// The host turns the needle picture about its pivot, so its light must not
// come from one side: in each ring about the hexagon's centre, the six
// sectors of the hexagon (the index dot left out) are equally bright on
// average. Lit from one side, the chamfer's sectors differ by some 40 levels.
void check_needle_light_all_round(const Bitmap& knob)
{
    // Fixed hexagon centre for the 160 x 160 ring knob.
    const double cx = 81.0, cy = 81.0, pi = 3.14159265358979;
    const struct Ring {
        const char* name;
        double r0, r1;
    } rings[] = {{"flat top", 30.0, 45.0}, {"chamfer", 50.0, 58.0}};
    for (const Ring& ring : rings) {
        double sum[6] = {}, count[6] = {};
        for (int y = 0; y < knob.h; ++y)
            for (int x = 0; x < knob.w; ++x) {
                // Distances and angles are measured from pixel centres, hence the + 0.5.
                double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                double r = std::sqrt(dx * dx + dy * dy);
                if (knob.at(x, y) == 0 || r < ring.r0 || r >= ring.r1) continue;
                // Leaves out everything within 8 pixels of (114, 81), the dot centre kPictures
                // expects for this picture.
                if (std::hypot(x - 114.0, y - 81.0) < 8.0) continue;  // the dot and its recess
                // atan2 gives -180..180; adding 390 (360 + 30) keeps fmod non-negative and puts
                // each sector's boundaries 30 degrees either side of a multiple of 60: an angle of
                // 0 gives 390, then 30, then sector 0, and -31 gives 359, then sector 5.
                double degrees = std::atan2(dy, dx) * 180.0 / pi + 390.0;
                int sector = int(std::fmod(degrees, 360.0) / 60.0);
                sum[sector] += luminance(knob.color(x, y));
                count[sector] += 1;
            }
        double lo = 1e9, hi = -1e9;
        for (int k = 0; k < 6; ++k) {
            // An empty sector counts as mean 0, which widens the range past 3 and fails the ring.
            double mean = count[k] ? sum[k] / count[k] : 0;
            lo = std::min(lo, mean);
            hi = std::max(hi, mean);
        }
        if (hi - lo > 3.0)
            fail("%s: its six sectors' mean brightness ranges over %.1f levels (%.1f to %.1f), expected at most 3",
                 ring.name, hi - lo, lo, hi);
    }
}

void check_click(const std::string& path)
{
    std::vector<uint8_t> b = read_all(path);
    // An exact size keeps every offset used below, up to 171, inside b.
    if (b.size() != 172) {
        fail("file is %zu bytes, expected 172", b.size());
        return;
    }
    struct Field {
        const char* name;
        size_t offset, size;
        uint32_t want;
    } fields[] = {
        {"\"RIFF\"", 0, 4, 0x46464952}, {"RIFF size", 4, 4, 164},   {"\"WAVE\"", 8, 4, 0x45564157},
        {"\"fmt \"", 12, 4, 0x20746D66}, {"fmt size", 16, 4, 16},     {"format", 20, 2, 1},
        {"channels", 22, 2, 1},           {"sample rate", 24, 4, 22050}, {"byte rate", 28, 4, 22050},
        {"block align", 32, 2, 1},        {"bits", 34, 2, 8},         {"\"data\"", 36, 4, 0x61746164},
        {"data size", 40, 4, 127},        {"pad byte", 171, 1, 0},
    };
    for (const Field& f : fields) {
        // The field's size picks the reader; size 1 reads a single byte.
        uint32_t got = f.size == 4 ? u32(b, f.offset) : f.size == 2 ? u16(b, f.offset) : b[f.offset];
        if (got != f.want) fail("%s at offset %zu is 0x%X, expected 0x%X", f.name, f.offset, got, f.want);
    }
    int lows = 0, highs = 0;
    // Unsigned 8-bit samples: each must lie in 27..222, and each limit must be hit at least 3
    // times.
    for (size_t i = 44; i < 44 + 127; ++i) {
        if (b[i] < 27 || b[i] > 222) fail("sample %zu is %u, outside 27..222", i - 44, b[i]);
        lows += b[i] == 27;
        highs += b[i] == 222;
    }
    if (lows < 3 || highs < 3) fail("limits reached %d times (27) and %d times (222), expected several each", lows, highs);
    // In unsigned 8-bit PCM, 128 is silence, so the first and last samples must not be 128.
    if (b[44] == 128 || b[44 + 126] == 128) fail("the burst starts or ends in silence (first %u, last %u)", b[44], b[44 + 126]);
}


// A gauge's picture, read and checked once: by module and file name.
struct Checked {
    std::string module, file;
    // Filled by check_picture in place; if the header failed it keeps w = h = 0.
    Bitmap bitmap;
};

// A linear search by module and file name; an absent pair aborts the whole run instead of counting
// a failure.
const Bitmap& picture(const std::vector<Checked>& checked, const std::string& module, const char* file)
{
    for (const Checked& c : checked)
        if (c.module == module && c.file == file) return c.bitmap;
    std::fprintf(stderr, "%s/%s was not checked\n", module.c_str(), file);
    std::abort();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCES_DIR\n", argv[0]);
        // Exit 2 for a usage error, distinct from 1 for failed checks.
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<Checked> checked;
    // For each gauge, each picture of its kind is recorded and then checked; the bitmap is filled
    // through checked.back() before the next push_back can move the elements.
    for (const wexa_gauge& g : wexa_gauges) {
        bool drawn = false;
        for (const PictureCase& c : kPictures) {
            if (std::string(c.kind) != g.kind) continue;
            drawn = true;
            checked.push_back({g.module, c.file, {}});
            // The context doubles as the file's path relative to the resources folder.
            context = checked.back().module + "/" + c.file;
            if (c.w != g.width || c.h != g.height)
                fail("is %d x %d, but facts/gauges.ini gives %s the size %d x %d", c.w, c.h, g.module, g.width, g.height);
            check_picture(dir + "/" + context, c, checked.back().bitmap);
        }
        // The context is reset to the module so that an unknown kind is reported under the gauge's
        // name.
        context = g.module;
        if (!drawn) fail("facts/gauges.ini gives it the kind %s, which this test has no pictures for", g.kind);
    }

    // Every lamp has the same two pictures, byte for byte, and the pair
    // lights as a lamp does.
    const char* first_lamp = nullptr;
    // The first lamp gauge gets the pair check; every later one must match its files byte for
    // byte, so the pair check covers them all.
    for (const wexa_gauge& g : wexa_gauges) {
        if (std::string(g.kind) != "pressure_lamp") continue;
        if (!first_lamp) {
            first_lamp = g.module;
            context = std::string(g.module) + " lamp pair";
            check_lamp_pair(picture(checked, g.module, "lamp_unlit_1000.bmp"), picture(checked, g.module, "lamp_lit_2000.bmp"));
            continue;
        }
        for (const char* file : {"lamp_unlit_1000.bmp", "lamp_lit_2000.bmp"}) {
            context = std::string(g.module) + "/" + file;
            std::string first = std::string(first_lamp) + "/" + file;
            if (read_all(dir + "/" + context) != read_all(dir + "/" + first)) fail("differs from %s", first.c_str());
        }
    }
    // Checks specific to a kind, run on the bitmaps already read; the click file is read here
    // directly.
    for (const wexa_gauge& g : wexa_gauges) {
        const std::string kind = g.kind;
        if (kind == "prop_control") {
            context = std::string(g.module) + "/ring_knob_3000.bmp";
            check_needle_light_all_round(picture(checked, g.module, "ring_knob_3000.bmp"));
        }
        if (kind == "boost_pump_switch") {
            context = std::string(g.module) + "/click_3000.wav";
            check_click(dir + "/" + context);
            // The last row stays clear: the click area ends above it.
            for (const char* file : {"background_1000.bmp", "lever_down_2000.bmp", "lever_up_2003.bmp"}) {
                context = std::string(g.module) + "/" + file;
                const Bitmap& b = picture(checked, g.module, file);
                for (int x = 0; x < b.w; ++x)
                    if (b.h == 51 && b.at(x, 50) != 0) fail("row 50 column %d is index %d, expected 0", x, b.at(x, 50));
            }
        }
    }

    if (failures) std::fprintf(stderr, "%d landmark check(s) failed\n", failures);
    return failures ? 1 : 0;
}
