/*
 * Turns one panel window into pixels: the background bitmap, each gauge's frame resampled into its
 * box, and an outline with a label for a gauge the bench cannot run. WindowSpace maps the panel
 * units of gauge lines to bitmap pixels. window_space reads only the bitmap's headers, while
 * load_background reads the whole file, re-checks it and builds the picture. DrawBudget is fed
 * each window and then each gauge's box, and it refuses a run before the memory or the work is
 * taken. Faults become PanelFaults carrying the panel.cfg line that caused them, so a caller can
 * report them as that line's diagnostics.
 */
#include "panel_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench.h"
#include "cpu.h"
#include "dib.h"
#include "errors.h"
#include "host_services.h"
#include "outside_file.h"
#include "panel_frame.h"
#include "text.h"

namespace bench::panel {

namespace fs = std::filesystem;

namespace {

// One output pixel's share of the source pixels along one axis.
struct Tap {
    int index;
    double weight;
};

// The taps of output pixels [from, to) of `target`, indexed from `from`.
std::vector<std::vector<Tap>> axis_taps(int source, int target, int from, int to) {
    // max(0, ...) makes an empty or reversed range yield no taps instead of a negative size.
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(std::max(0, to - from)));
    // Source pixels per output pixel; for example, a source of 100 shrunk to 40 gives 2.5.
    double scale = double(source) / target;
    for (int i = from; i < to; ++i) {
        std::vector<Tap> &t = taps[size_t(i - from)];
        if (scale >= 1.0) {
            // Shrinking: the source span under the output pixel, each source
            // pixel weighted by how much of it lies in the span.
            double lo = i * scale, hi = (i + 1) * scale;
            // With scale 2.5 and i = 1, the span is [2.5, 5.0); pixels 2, 3 and 4 overlap it by
            // 0.5, 1 and 1, giving weights 0.2, 0.4 and 0.4, which sum to 1. The test k < source
            // keeps a span whose end floats just past the last pixel from reading beyond it.
            for (int k = int(std::floor(lo)); k < int(std::ceil(hi)) && k < source; ++k) {
                double overlap = std::min(hi, k + 1.0) - std::max(lo, double(k));
                // Drops the slivers that floating-point error leaves at a span's ends.
                if (overlap > 1e-12) t.push_back({k, overlap / scale});
            }
        } else {
            // Growing: between the two nearest source pixel centres.
            double centre = (i + 0.5) * scale - 0.5;
            // With a source of 10 grown to 40 (scale 0.25), output pixel 0 has centre -0.375, so k
            // = -1 and f = 0.625. Clamping turns both taps into source pixel 0, with weights 0.375
            // and 0.625, so the edge repeats the outer pixel.
            int k = int(std::floor(centre));
            double f = centre - k;
            t.push_back({std::clamp(k, 0, source - 1), 1.0 - f});
            // When the centre falls exactly on a source pixel, f is 0 and the one tap carries the
            // whole weight.
            if (f > 0) t.push_back({std::clamp(k + 1, 0, source - 1), f});
        }
    }
    return taps;
}

// Rounds to the nearest integer, then clamps into 0..255, so sums that overshoot, such as 255.4,
// still fit a byte.
uint8_t to_byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Output pixels [x0, x1) x [y0, y1) of `src` resized to width x height,
// each handed to put(x, y, colour) unless it is fully transparent.  Only
// those pixels are computed, so a box far larger than what shows of it
// costs no more than what shows.
template <class Put>
void resample(const draw::Canvas &src, int width, int height, int x0, int x1, int y0, int y1, Put put) {
    // An empty source or an empty output range draws nothing.
    if (src.width() <= 0 || src.height() <= 0 || x0 >= x1 || y0 >= y1) return;
    std::vector<std::vector<Tap>> across = axis_taps(src.width(), width, x0, x1);
    std::vector<std::vector<Tap>> down = axis_taps(src.height(), height, y0, y1);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double a = 0, r = 0, g = 0, b = 0;
            for (const Tap &ty : down[size_t(y - y0)])
                for (const Tap &tx : across[size_t(x - x0)]) {
                    draw::Rgba c = src.at(tx.index, ty.index);
                    // Each tap's colour is weighted by its alpha (premultiplied), so a fully
                    // transparent source pixel adds no colour at all.
                    double w = ty.weight * tx.weight * c.a;
                    a += w;
                    r += w * c.r, g += w * c.g, b += w * c.b;
                }
            // Because the weights sum to about 1, a is the output alpha on the 0..255 scale. For
            // example, an opaque pixel at half weight gives a = 127.5, which is kept and stored as
            // 128.
            if (a < 0.5) continue;  // rounds to fully transparent
            // Dividing by a undoes the premultiplying, so the colour of the covered part comes
            // back at full strength.
            put(x, y, draw::Rgba{to_byte(r / a), to_byte(g / a), to_byte(b / a), to_byte(a)});
        }
}

}  // namespace

// With a scale of 1.5, a gauge at x = 1, w = 1 spans pixels 2 to 3. Its neighbour at x = 2 starts
// at pixel 3, so the two meet with no gap or overlap. max(1, ...) keeps a gauge narrower than a
// pixel visible.
PixelBox WindowSpace::box(double x, double y, double w, double h) const {
    PixelBox b;
    b.left = int(std::lround(x * scale_x()));
    b.top = int(std::lround(y * scale_y()));
    b.width = std::max(1, int(std::lround((x + w) * scale_x())) - b.left);
    b.height = std::max(1, int(std::lround((y + h) * scale_y())) - b.top);
    return b;
}

std::string gauge_header_name(const Cpu &cpu, uint32_t address) {
    constexpr uint32_t kLongest = 64;
    std::string name;
    // Reads byte by byte until a NUL or 64 bytes, whichever comes first. Address 0 gives an empty
    // name, and a longer name is cut.
    for (uint32_t i = 0; address && i < kLongest; ++i) {
        char c = 0;
        cpu.read(address + i, &c, 1);
        if (!c) break;
        name += c;
    }
    return name;
}

std::string gauge_name_mismatch(const PanelGauge &line, const Bench &bench, const LoadedModule &module) {
    // A line that names only the module (no !gauge) has nothing to compare.
    if (line.gauge.empty()) return "";
    std::string held = gauge_header_name(bench.cpu(), bench.gauge_header(module).name.addr);
    // Compared without ASCII case, as the simulator compares names.
    if (ascii_lower(line.gauge) == ascii_lower(held)) return "";
    return module.name() + ".gau holds the gauge " + one_line(held) + ", not " + one_line(line.gauge);
}

draw::Canvas start_gauge(Bench &bench, const LoadedModule &module) {
    GAUGEHDR h = bench.gauge_header(module);
    // Each phase runs only if the header gives it a nonzero routine, and the phases run in this
    // order. install receives the module's base and generate receives 0.
    if (h.install) bench.call(h.install, {module.base()}, "gauge install");
    if (h.initialize) bench.call(h.initialize, {}, "gauge initialize");
    if (h.update) bench.call(h.update, {}, "gauge update");
    if (h.generate) bench.call(h.generate, {0}, "gauge generate");  // the one phase this host draws in
    if (h.draw) bench.call(h.draw, {}, "gauge draw");
    try {
        return gauge_layer(bench.cpu(), bench.host(), bench.first_element(module), bench.host().panel_light());
    } catch (const BenchError &e) {
        // The layer's BenchError is rethrown as a ModuleFault prefixed with the module's name.
        throw ModuleFault(module.name() + ": " + e.what());
    }
}

std::optional<fs::path> find_in_folder(const fs::path &folder, const std::string &name) {
    std::error_code ec;
    // symlink_status also counts a dangling link as present, so the exact name wins whatever its
    // kind. When the folder cannot be listed, the iterator is empty and the result is nullopt.
    // When several entries differ only in case, the first one listed is taken.
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found && !ec) return folder / name;
    std::string wanted = ascii_lower(name);
    for (const auto &entry : fs::directory_iterator(folder, ec))
        if (ascii_lower(entry.path().filename().string()) == wanted) return entry.path();
    return std::nullopt;
}

namespace {

PanelFault at_line(const PanelConfig &config, unsigned line, const std::string &sentence) {
    return PanelFault(config.path, line, sentence);
}

// Before the memory for a window's picture is taken.
void check_window_pixels(const PanelConfig &config, const PanelWindow &window, unsigned line, int64_t width,
                         int64_t height) {
    // Both sides come from 32-bit sizes, so their product fits in int64. The check runs before any
    // canvas is allocated.
    int64_t pixels = width * height;
    if (pixels > kMaxWindowPixels)
        throw at_line(config, line,
                      window.key() + " has " + std::to_string(pixels) + " pixels (" + std::to_string(width) + " x " +
                          std::to_string(height) + "), more than the " + std::to_string(kMaxWindowPixels) +
                          " the bench draws for one window");
}

// The window's background bitmap; with `whole` false only its headers are
// read, and the image has its size but no pixels.
RgbImage read_background(const PanelConfig &config, const PanelWindow &window, bool whole) {
    auto fail = [&](const std::string &sentence) {
        return at_line(config, window.file_line, window.key() + " background " + sentence);
    };
    // Written for Windows: backslashes part the folders.
    std::string relative = window.file;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Resolved from panel.cfg's own folder. Only the last component is matched without case, so
    // the folders on the way must exist as written.
    fs::path wanted = fs::path(config.path).parent_path() / relative;
    std::optional<fs::path> found = find_in_folder(wanted.parent_path(), wanted.filename().string());
    if (!found)
        throw fail(one_line(window.file) + " is not in " +
                   (wanted.parent_path().empty() ? "." : wanted.parent_path().string()));
    std::string name = found->filename().string();
    std::optional<OutsideFile> file;
    std::vector<uint8_t> bytes;
    try {
        file.emplace(found->string(), "a bitmap");
        // Only the headers are read first, so that a huge file is judged by what it claims before
        // its rows are read.
        bytes = file->read(0, kBmpHeadBytes);
    } catch (const BenchError &e) {
        throw fail(one_line(window.file) + ": " + e.what());
    }
    // Headers the reader would refuse: enough of the file for it to say why.
    constexpr uint64_t kEnoughToRefuse = 65536;
    // When the headers cannot be used, extent is empty. Even a headers-only call then falls
    // through to read up to 64 KiB, so that parse_bmp_file can give its reason.
    std::optional<BmpExtent> extent = bmp_file_extent(bytes);
    if (extent) {
        check_window_pixels(config, window, window.file_line, extent->width, extent->height);
        // The claimed end is checked against kMaxBackgroundBytes before that many bytes are read.
        if (extent->end > kMaxBackgroundBytes)
            throw fail(one_line(window.file) + ": its headers put its pixel rows up to byte " +
                       std::to_string(extent->end) + ", past the " + size_words(kMaxBackgroundBytes) +
                       " the bench reads of a bitmap");
        if (!whole) return RgbImage{extent->width, extent->height, {}};
    }
    try {
        bytes = file->read(0, extent ? extent->end : kEnoughToRefuse);
        // The file is closed before parsing; a parse error still names the file= line.
        file.reset();
        return parse_bmp_file(bytes, name);
    } catch (const BenchError &e) {
        throw fail(e.what());
    }
}

}  // namespace

WindowSpace window_space(const PanelConfig &config, const PanelWindow &window) {
    if (window.file.empty()) {
        if (!window.units_width)
            throw at_line(config, window.line,
                          window.key() + " has neither a background bitmap (file=) nor a size (size_mm=)");
        check_window_pixels(config, window, window.line, *window.units_width, *window.units_height);
        // Without a bitmap, size_mm is both the pixel size and the unit size, so one unit is one
        // pixel.
        return {*window.units_width, *window.units_height, *window.units_width, *window.units_height};
    }
    RgbImage head = read_background(config, window, false);
    // When size_mm is absent, units default to the bitmap's pixels, giving a scale of 1.
    return {head.width, head.height, window.units_width.value_or(head.width), window.units_height.value_or(head.height)};
}

Background load_background(const PanelConfig &config, const PanelWindow &window) {
    Background bg;
    // The headers pass runs the size and file checks before the whole file is read. The space is
    // then rebuilt from the parsed image.
    bg.space = window_space(config, window);
    if (window.file.empty()) {
        bg.picture = draw::Canvas(bg.space.pixel_width, bg.space.pixel_height, kPanelColour);
        return bg;
    }
    RgbImage image = read_background(config, window, true);
    bg.space.pixel_width = image.width;
    bg.space.pixel_height = image.height;
    bg.space.units_width = window.units_width.value_or(image.width);
    bg.space.units_height = window.units_height.value_or(image.height);
    bg.picture = draw::Canvas(image.width, image.height, {});
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgb &c = image.at(x, y);
            // A BMP has no alpha here, so every background pixel is opaque.
            bg.picture.set(x, y, draw::Rgba{c.r, c.g, c.b, 255});
        }
    return bg;
}

void DrawBudget::count(int64_t pixels, unsigned line, const std::string &key) {
    // The total is added before the check, so after the throw spent() reports true.
    drawn_ += pixels;
    if (drawn_ > kMaxDrawnPixels)
        throw at_line(config_, line,
                      key + " takes what the panel draws to " + std::to_string(drawn_) +
                          " pixels (each window's own and what shows of each gauge), more than the " +
                          std::to_string(kMaxDrawnPixels) + " the bench draws in one run");
}

void DrawBudget::add_window(const PanelWindow &window, const WindowSpace &space) {
    count(int64_t(space.pixel_width) * space.pixel_height, window.line, window.key());
}

void DrawBudget::add_gauge(const PanelGauge &line, const PixelBox &box, const WindowSpace &space) {
    int64_t pixels = int64_t(box.width) * box.height;
    // The whole box is limited, even where most of it lies off the window.
    if (pixels > kMaxGaugePixels)
        throw at_line(config_, line.line,
                      line.key + " has " + std::to_string(pixels) + " pixels (" + std::to_string(box.width) + " x " +
                          std::to_string(box.height) + ") at its place, more than the " +
                          std::to_string(kMaxGaugePixels) + " the bench draws for one gauge");
    // Only the part on the window is counted. For example, a box at left -10 with width 30 on a
    // 100-pixel window counts columns 0 to 20, that is 20 of them.
    int64_t x0 = std::max(box.left, 0), x1 = std::min<int64_t>(int64_t(box.left) + box.width, space.pixel_width);
    int64_t y0 = std::max(box.top, 0), y1 = std::min<int64_t>(int64_t(box.top) + box.height, space.pixel_height);
    count(std::max<int64_t>(0, x1 - x0) * std::max<int64_t>(0, y1 - y0), line.line, line.key);
}

Units gauge_units(const PanelGauge &gauge, int natural_width, int natural_height) {
    Units u;
    u.width = gauge.width ? *gauge.width : natural_width;
    // With a natural frame of 80 x 40 and w = 120, h becomes 120 * 40 / 80 = 60. The width is a
    // double, so the result may be fractional.
    u.height = gauge.height ? double(*gauge.height) : u.width * natural_height / natural_width;
    return u;
}

Units outline_units(const PanelGauge &gauge) {
    Units u;
    u.width = gauge.width.value_or(kOutlineUnits);
    // Without h, the outline is square.
    u.height = gauge.height ? double(*gauge.height) : u.width;
    return u;
}

std::optional<GaugePixel> gauge_pixel(const PixelBox &box, int natural_width, int natural_height, double px, double py) {
    if (!box.contains(px, py)) return std::nullopt;
    GaugePixel p;
    // Maps the position back through the scaling. For a 30-pixel box over a 60-pixel frame, an
    // offset of 29.9 gives floor(59.8) = 59. min guards the last column against rounding.
    p.x = std::min(natural_width - 1, int(std::floor((px - box.left) * natural_width / box.width)));
    p.y = std::min(natural_height - 1, int(std::floor((py - box.top) * natural_height / box.height)));
    return p;
}

draw::Canvas scale_picture(const draw::Canvas &src, int width, int height) {
    draw::Canvas out(width, height, draw::Rgba{0, 0, 0, 0});
    // At the same size, src is returned untouched and no resampling happens.
    if (width == src.width() && height == src.height()) return src;
    resample(src, width, height, 0, width, 0, height, [&](int x, int y, draw::Rgba c) { out.set(x, y, c); });
    return out;
}

void draw_scaled(draw::Canvas &dst, const draw::Canvas &src, const PixelBox &box) {
    // The bounds are in box coordinates and cover only the part of the box on dst. A box wholly
    // off dst gives an empty range, and resample returns at once.
    int x0 = std::max(0, -box.left), x1 = std::min(box.width, dst.width() - box.left);
    int y0 = std::max(0, -box.top), y1 = std::min(box.height, dst.height() - box.top);
    resample(src, box.width, box.height, x0, x1, y0, y1,
             [&](int x, int y, draw::Rgba c) { dst.blend(box.left + x, box.top + y, c); });
}

void lay_over(draw::Canvas &dst, const draw::Canvas &src, int x, int y) {
    for (int sy = 0; sy < src.height(); ++sy)
        for (int sx = 0; sx < src.width(); ++sx) dst.blend(x + sx, y + sy, src.at(sx, sy));
}

int outline_thickness(const PixelBox &box) { return box.width >= 16 && box.height >= 16 ? 2 : 1; }

OutlineLabel outline_label(const PixelBox &box, const std::string &name, draw::TextWriter &text) {
    constexpr int kLargest = 14;
    int thick = outline_thickness(box);
    // The room left inside both borders, with 2 pixels of margin on each side across and 1 pixel
    // down.
    int room_x = box.width - 2 * thick - 4, room_y = box.height - 2 * thick - 2;
    // The smallest size allowed is the first whose capitals reach kLabelCapitals, capped at
    // kLargest.
    int smallest = 1;
    while (smallest < kLargest && text.ascent(smallest) < kLabelCapitals) ++smallest;
    if (room_y < smallest) return {};
    // Starts as large as the room allows and shrinks while the whole name is too wide. shortened
    // then cuts whatever still does not fit at the smallest size.
    int size = std::min(kLargest, room_y);
    while (size > smallest && text.width(name, size) > room_x) --size;
    OutlineLabel label{text.shortened(name, size, room_x), size};
    if (label.text.empty()) return {};
    return label;
}

void draw_outline(draw::Canvas &canvas, const PixelBox &box, const std::string &label, draw::TextWriter &text) {
    constexpr draw::Rgba kLine{255, 196, 0, 255}, kShade{0, 0, 0, 96}, kLabel{255, 236, 160, 255};
    int thick = outline_thickness(box);
    // Only what lies on the canvas is touched: a box may reach far beyond it.
    int x0 = std::max(box.left, 0), x1 = std::min(box.left + box.width, canvas.width());
    int y0 = std::max(box.top, 0), y1 = std::min(box.top + box.height, canvas.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) canvas.blend(x, y, kShade);
    // The four border strips are drawn over the shade.
    canvas.fill_rect(box.left, box.top, box.width, thick, kLine);
    canvas.fill_rect(box.left, box.top + box.height - thick, box.width, thick, kLine);
    canvas.fill_rect(box.left, box.top, thick, box.height, kLine);
    canvas.fill_rect(box.left + box.width - thick, box.top, thick, box.height, kLine);
    OutlineLabel fitted = outline_label(box, label, text);
    if (fitted.text.empty()) return;
    int size = fitted.pixel_size;
    // Centres the ascent vertically in the box.
    int baseline = box.top + (box.height + text.ascent(size)) / 2;
    // Centred across, but never nearer the left border than thick + 2.
    int left = box.left + std::max(thick + 2, (box.width - text.width(fitted.text, size)) / 2);
    // Letters are kept inside the box's border (and on the canvas); the
    // strip they are drawn on is only as large as they can reach (a glyph
    // stays within its size of the pen), not the whole box.
    int ix0 = std::max({x0, box.left + thick, left - size}),
        ix1 = std::min({x1, box.left + box.width - thick, left + text.width(fitted.text, size) + size});
    int iy0 = std::max({y0, box.top + thick, baseline - 2 * size}), iy1 = std::min({y1, box.top + box.height - thick, baseline + size});
    if (ix0 >= ix1 || iy0 >= iy1) return;
    draw::Canvas strip(ix1 - ix0, iy1 - iy0, {0, 0, 0, 0});
    // The pen position is moved into the strip's coordinates.
    text.draw(strip, left - ix0, baseline - iy0, fitted.text, size, kLabel);
    lay_over(canvas, strip, ix0, iy0);
}

draw::Canvas gauge_layer(const Cpu &cpu, const HostServices &host, uint32_t first, draw::PanelLight light) {
    // The frame the gauge's own draw routine had plotted gives the size.
    const draw::Canvas *plotted = host.last_frame(first);
    if (!plotted) throw BenchError("its draw routine drew nothing (no element_list_plot)");
    draw::Canvas layer(plotted->width(), plotted->height(), draw::Rgba{0, 0, 0, 0});
    std::vector<draw::DrawnElement> elements = frame_elements(cpu, host, first);
    draw::draw_elements(layer, elements, light);
    return layer;
}

}  // namespace bench::panel

namespace bench::panel {

draw::Canvas lit_background(draw::Canvas background, draw::PanelLight light) {
    // With the light off, the background comes back unchanged; otherwise every pixel is dimmed.
    if (light == draw::PanelLight::off) return background;
    for (int y = 0; y < background.height(); ++y)
        for (int x = 0; x < background.width(); ++x) background.set(x, y, draw::dimmed(background.at(x, y)));
    return background;
}

}  // namespace bench::panel
