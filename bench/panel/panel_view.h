// A panel window as the host lays it out: the background bitmap, and each
// gauge's frame scaled into its rectangle.
//
// Coordinates: a window's gauge lines are in panel units, the window's
// size_mm space, or the background bitmap's pixels when size_mm is absent.
// A gauge at (x, y) with width w covers the panel units [x, x+w); on the
// bitmap that is the pixels from round(x * sx) to round((x+w) * sx), where
// sx is the bitmap's width over the window's width in units (sy likewise).
// Rounding the edges, not the sizes, keeps neighbouring gauges flush.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "canvas.h"
#include "lighting.h"
#include "panel_config.h"

namespace bench {
class Bench;
class Cpu;
class HostServices;
struct LoadedModule;
namespace draw {
class TextWriter;
}
}  // namespace bench

namespace bench::panel {

// A rectangle on the window's bitmap, in its pixels.
struct PixelBox {
    int left = 0, top = 0, width = 0, height = 0;
    bool contains(double x, double y) const { return x >= left && y >= top && x < left + width && y < top + height; }
};

// Panel units over bitmap pixels.
struct WindowSpace {
    int pixel_width = 0, pixel_height = 0;
    int units_width = 0, units_height = 0;
    double scale_x() const { return double(pixel_width) / units_width; }
    double scale_y() const { return double(pixel_height) / units_height; }
    // The pixels that panel units [x, x+w) x [y, y+h) cover (at least one).
    PixelBox box(double x, double y, double w, double h) const;
};

// Drawing has a budget, as a call into a module has; each limit is checked
// before the memory or the work is taken, and passing one is one sentence
// naming the panel.cfg line.  Far above any real panel: a window of the
// simulator's era is a screen, 2 megapixels at most.
constexpr int64_t kMaxWindowPixels = int64_t(8192) * 8192;  // one window's picture
constexpr int64_t kMaxGaugePixels = kMaxWindowPixels;       // one gauge's box at its place
// A whole run: every window's own pixels, and what shows of every gauge's
// box (only that is computed).  At this many a run takes some 15 s and
// 300 MB, most of it in writing the PNG files.
constexpr int64_t kMaxDrawnPixels = 2 * kMaxWindowPixels;
// The most of a background file that is read: the pixel rows of the largest
// window at 24 bits, with room for its headers and palette.
constexpr uint64_t kMaxBackgroundBytes = uint64_t(256) << 20;

// The window's background, lit as the panel is not, and its space.  A
// window without file= is the panel colour over its size_mm.  The bitmap
// is read only as far as its headers say its pixels go.  Errors are
// PanelFaults naming the panel.cfg line of file= (or of the section).
struct Background {
    draw::Canvas picture;
    WindowSpace space;
};
Background load_background(const PanelConfig &config, const PanelWindow &window);
// The same window's space from the bitmap's headers alone, with the same
// checks of the file and of the window's size; its pixels are not read.
WindowSpace window_space(const PanelConfig &config, const PanelWindow &window);

// What one run draws, counted against kMaxDrawnPixels as it is placed.
class DrawBudget {
public:
    explicit DrawBudget(const PanelConfig &config) : config_(config) {}
    // Counts the window's own pixels.
    void add_window(const PanelWindow &window, const WindowSpace &space);
    // Refuses a box of more than kMaxGaugePixels; counts what of it lies
    // on the window.
    void add_gauge(const PanelGauge &line, const PixelBox &box, const WindowSpace &space);
    int64_t drawn() const { return drawn_; }
    // Past kMaxDrawnPixels: every count from here on would be refused too.
    bool spent() const { return drawn_ > kMaxDrawnPixels; }

private:
    void count(int64_t pixels, unsigned line, const std::string &key);
    const PanelConfig &config_;
    int64_t drawn_ = 0;
};

// A gauge's size in panel units: w as given, else its picture's width; h
// as given, else what keeps the picture's aspect.
struct Units {
    double width = 0, height = 0;
};
Units gauge_units(const PanelGauge &gauge, int natural_width, int natural_height);
// A gauge that is drawn as an outline has no picture: without w it is
// kOutlineUnits wide, without h as high as it is wide.
constexpr int32_t kOutlineUnits = 40;
Units outline_units(const PanelGauge &gauge);

// The gauge pixel of a `natural_width` x `natural_height` frame drawn into
// `box` that lies under the bitmap position (px, py); nullopt outside it.
struct GaugePixel {
    int32_t x = 0, y = 0;
};
std::optional<GaugePixel> gauge_pixel(const PixelBox &box, int natural_width, int natural_height, double px, double py);

// `src` resized to width x height: area-averaged where it shrinks,
// bilinear where it grows, over premultiplied alpha so that transparent
// pixels add no dark fringe.  The same size is an exact copy.
draw::Canvas scale_picture(const draw::Canvas &src, int width, int height);
// `src` resized as scale_picture does into `box` and laid over `dst`; only
// the part of the box that lies on `dst` is computed.
void draw_scaled(draw::Canvas &dst, const draw::Canvas &src, const PixelBox &box);
// `src` laid over `dst` with its top left at (x, y), straight alpha.
void lay_over(draw::Canvas &dst, const draw::Canvas &src, int x, int y);

// The label inside a gauge's outline: the largest size up to 14 pixels at
// which the whole name fits, but never smaller than capitals
// kLabelCapitals pixels high; a name too long even then is shortened in
// the middle.  No label (empty text) where the box is too low for such
// letters or too narrow for the ellipsis.
constexpr int kLabelCapitals = 9;
struct OutlineLabel {
    std::string text;
    int pixel_size = 0;
};
OutlineLabel outline_label(const PixelBox &box, const std::string &name, draw::TextWriter &text);
// The border's thickness in pixels: 2, or 1 in a box under 16 pixels.
int outline_thickness(const PixelBox &box);

// A gauge the bench cannot run: its rectangle outlined, its label inside.
void draw_outline(draw::Canvas &canvas, const PixelBox &box, const std::string &label, draw::TextWriter &text);

// The background under the panel lighting (dimmed like every panel colour).
// Taken by value: a caller done with the background hands it over.
draw::Canvas lit_background(draw::Canvas background, draw::PanelLight light);

// A gauge's frame as element_list_plot draws it, but transparent wherever
// no element covers it, so that the panel's background shows through.
// Throws a BenchError sentence if the gauge's draw routine plotted nothing.
draw::Canvas gauge_layer(const Cpu &cpu, const HostServices &host, uint32_t first, draw::PanelLight light);

// The gauge name the gauge header's name field points at, as far as the
// bench reads names (64 bytes).
std::string gauge_header_name(const Cpu &cpu, uint32_t name_address);
// Why a line naming a gauge (module!gauge) cannot be drawn from its loaded
// module: "M.gau holds the gauge Y, not X"; "" when the module holds it.
std::string gauge_name_mismatch(const PanelGauge &line, const Bench &bench, const LoadedModule &module);

// What a host does first with a gauge on a panel: install, initialize, then
// one frame (update, generate, draw); returns the frame as gauge_layer draws
// it.  Throws a ModuleFault sentence naming the routine that went wrong.
draw::Canvas start_gauge(Bench &bench, const LoadedModule &module);

// `name` in `folder`, matched without regard to case as Windows would
// when the exact name is not there; nullopt when neither is.  What is
// found may be any kind of file: its reader says what is wrong with it.
std::optional<std::filesystem::path> find_in_folder(const std::filesystem::path &folder, const std::string &name);

}  // namespace bench::panel
