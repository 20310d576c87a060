#include "panel_view.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench.h"
#include "cpu.h"
#include "dib.h"
#include "errors.h"
#include "host_services.h"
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
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(std::max(0, to - from)));
    double scale = double(source) / target;
    for (int i = from; i < to; ++i) {
        std::vector<Tap> &t = taps[size_t(i - from)];
        if (scale >= 1.0) {
            // Shrinking: the source span under the output pixel, each source
            // pixel weighted by how much of it lies in the span.
            double lo = i * scale, hi = (i + 1) * scale;
            for (int k = int(std::floor(lo)); k < int(std::ceil(hi)) && k < source; ++k) {
                double overlap = std::min(hi, k + 1.0) - std::max(lo, double(k));
                if (overlap > 1e-12) t.push_back({k, overlap / scale});
            }
        } else {
            // Growing: between the two nearest source pixel centres.
            double centre = (i + 0.5) * scale - 0.5;
            int k = int(std::floor(centre));
            double f = centre - k;
            t.push_back({std::clamp(k, 0, source - 1), 1.0 - f});
            if (f > 0) t.push_back({std::clamp(k + 1, 0, source - 1), f});
        }
    }
    return taps;
}

uint8_t to_byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Output pixels [x0, x1) x [y0, y1) of `src` resized to width x height,
// each handed to put(x, y, colour) unless it is fully transparent.  Only
// those pixels are computed, so a box far larger than what shows of it
// costs no more than what shows.
template <class Put>
void resample(const draw::Canvas &src, int width, int height, int x0, int x1, int y0, int y1, Put put) {
    if (src.width() <= 0 || src.height() <= 0 || x0 >= x1 || y0 >= y1) return;
    std::vector<std::vector<Tap>> across = axis_taps(src.width(), width, x0, x1);
    std::vector<std::vector<Tap>> down = axis_taps(src.height(), height, y0, y1);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double a = 0, r = 0, g = 0, b = 0;
            for (const Tap &ty : down[size_t(y - y0)])
                for (const Tap &tx : across[size_t(x - x0)]) {
                    draw::Rgba c = src.at(tx.index, ty.index);
                    double w = ty.weight * tx.weight * c.a;
                    a += w;
                    r += w * c.r, g += w * c.g, b += w * c.b;
                }
            if (a < 0.5) continue;  // rounds to fully transparent
            put(x, y, draw::Rgba{to_byte(r / a), to_byte(g / a), to_byte(b / a), to_byte(a)});
        }
}

}  // namespace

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
    for (uint32_t i = 0; address && i < kLongest; ++i) {
        char c = 0;
        cpu.read(address + i, &c, 1);
        if (!c) break;
        name += c;
    }
    return name;
}

std::string gauge_name_mismatch(const PanelGauge &line, const Bench &bench, const LoadedModule &module) {
    if (line.gauge.empty()) return "";
    std::string held = gauge_header_name(bench.cpu(), bench.gauge_header(module).name.addr);
    if (ascii_lower(line.gauge) == ascii_lower(held)) return "";
    return module.name() + ".gau holds the gauge " + one_line(held) + ", not " + one_line(line.gauge);
}

std::optional<fs::path> find_in_folder(const fs::path &folder, const std::string &name) {
    std::error_code ec;
    if (fs::is_regular_file(folder / name, ec)) return folder / name;
    std::string wanted = ascii_lower(name);
    for (const auto &entry : fs::directory_iterator(folder, ec))
        if (ascii_lower(entry.path().filename().string()) == wanted && entry.is_regular_file(ec)) return entry.path();
    return std::nullopt;
}

Background load_background(const PanelConfig &config, const PanelWindow &window) {
    auto fail = [&](unsigned line, const std::string &sentence) -> PanelFault { return PanelFault(config.path, line, sentence); };
    Background bg;
    if (window.file.empty()) {
        if (!window.units_width)
            throw fail(window.line, window.key() + " has neither a background bitmap (file=) nor a size (size_mm=)");
        bg.space = {*window.units_width, *window.units_height, *window.units_width, *window.units_height};
        bg.picture = draw::Canvas(bg.space.pixel_width, bg.space.pixel_height, kPanelColour);
        return bg;
    }
    // Written for Windows: backslashes part the folders.
    std::string relative = window.file;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path wanted = fs::path(config.path).parent_path() / relative;
    std::optional<fs::path> found = find_in_folder(wanted.parent_path(), wanted.filename().string());
    if (!found)
        throw fail(window.file_line, window.key() + " background " + one_line(window.file) + " is not in " +
                                         (wanted.parent_path().empty() ? "." : wanted.parent_path().string()));
    std::ifstream in(*found, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw fail(window.file_line, "cannot read " + found->string());
    RgbImage image;
    try {
        image = parse_bmp_file(bytes, found->filename().string());
    } catch (const BenchError &e) {
        throw fail(window.file_line, window.key() + " background " + e.what());
    }
    bg.space.pixel_width = image.width;
    bg.space.pixel_height = image.height;
    bg.space.units_width = window.units_width.value_or(image.width);
    bg.space.units_height = window.units_height.value_or(image.height);
    bg.picture = draw::Canvas(image.width, image.height, {});
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgb &c = image.at(x, y);
            bg.picture.set(x, y, draw::Rgba{c.r, c.g, c.b, 255});
        }
    return bg;
}

Units gauge_units(const PanelGauge &gauge, int natural_width, int natural_height) {
    Units u;
    u.width = gauge.width ? *gauge.width : natural_width;
    u.height = gauge.height ? double(*gauge.height) : u.width * natural_height / natural_width;
    return u;
}

Units outline_units(const PanelGauge &gauge) {
    Units u;
    u.width = gauge.width.value_or(kOutlineUnits);
    u.height = gauge.height ? double(*gauge.height) : u.width;
    return u;
}

std::optional<GaugePixel> gauge_pixel(const PixelBox &box, int natural_width, int natural_height, double px, double py) {
    if (!box.contains(px, py)) return std::nullopt;
    GaugePixel p;
    p.x = std::min(natural_width - 1, int(std::floor((px - box.left) * natural_width / box.width)));
    p.y = std::min(natural_height - 1, int(std::floor((py - box.top) * natural_height / box.height)));
    return p;
}

draw::Canvas scale_picture(const draw::Canvas &src, int width, int height) {
    draw::Canvas out(width, height, draw::Rgba{0, 0, 0, 0});
    if (width == src.width() && height == src.height()) return src;
    resample(src, width, height, 0, width, 0, height, [&](int x, int y, draw::Rgba c) { out.set(x, y, c); });
    return out;
}

void draw_scaled(draw::Canvas &dst, const draw::Canvas &src, const PixelBox &box) {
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
    int room_x = box.width - 2 * thick - 4, room_y = box.height - 2 * thick - 2;
    int smallest = 1;
    while (smallest < kLargest && text.ascent(smallest) < kLabelCapitals) ++smallest;
    if (room_y < smallest) return {};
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
    canvas.fill_rect(box.left, box.top, box.width, thick, kLine);
    canvas.fill_rect(box.left, box.top + box.height - thick, box.width, thick, kLine);
    canvas.fill_rect(box.left, box.top, thick, box.height, kLine);
    canvas.fill_rect(box.left + box.width - thick, box.top, thick, box.height, kLine);
    OutlineLabel fitted = outline_label(box, label, text);
    if (fitted.text.empty()) return;
    int size = fitted.pixel_size;
    int baseline = box.top + (box.height + text.ascent(size)) / 2;
    int left = box.left + std::max(thick + 2, (box.width - text.width(fitted.text, size)) / 2);
    // Letters are kept inside the box's border (and on the canvas).
    int ix0 = std::max(x0, box.left + thick), ix1 = std::min(x1, box.left + box.width - thick);
    int iy0 = std::max(y0, box.top + thick), iy1 = std::min(y1, box.top + box.height - thick);
    if (ix0 >= ix1 || iy0 >= iy1) return;
    draw::Canvas strip(ix1 - ix0, iy1 - iy0, {0, 0, 0, 0});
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

draw::Canvas lit_background(const draw::Canvas &background, draw::PanelLight light) {
    if (light == draw::PanelLight::off) return background;
    draw::Canvas out = background;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) out.set(x, y, draw::dimmed(out.at(x, y)));
    return out;
}

}  // namespace bench::panel
