// What `check` and `panel` warn of in a window's layout: the host draws
// these as written, but a panel builder rarely means them.  Gauges that lie
// off the window or partly off it, gauges that overlap, and a size_mm of
// another shape than the background (every gauge then stretched).
#pragma once

#include <optional>
#include <vector>

#include "panel_config.h"
#include "panel_view.h"

namespace bench::panel {

// A gauge line with its size in panel units where that is known: always
// for a gauge that runs; for one that does not, only when w and h are
// both given.
struct PlacedGauge {
    const PanelGauge *line = nullptr;
    std::optional<Units> units;
};

// Warnings for one window, in its gauges' file order: one a gauge line for
// each kind (off the window, past an edge, over gauges before it), at most
// kMaxListed of a kind listed one by one, the rest counted on one more
// line.  Overlaps are found by a sweep, in about n log n for n gauges
// however many of them overlap.
constexpr size_t kMaxListed = 100;
std::vector<PanelDiagnostic> layout_warnings(const PanelWindow &window, const WindowSpace &space,
                                             const std::vector<PlacedGauge> &gauges);

// What the simulator's View menu makes of the windows: a window without
// its WindowNN= line under [Window Titles], and a window after a gap in the
// numbers (no [Window02] between [Window01] and [Window03]) are left out of
// it, as the users' readme says; one warning each, for the windows given
// (those checked or drawn), at their section lines.
std::vector<PanelDiagnostic> window_list_warnings(const PanelConfig &config,
                                                  const std::vector<const PanelWindow *> &windows);

// A virtual cockpit's space: panel units from size_mm (else pixel_size,
// else its background), pixels from pixel_size (else its background, else
// size_mm); the background's headers only are read.  A section with none
// of the three is a PanelFault of its line.
WindowSpace vcockpit_space(const PanelConfig &config, const PanelWindow &vcockpit);
// What is wrong with a virtual cockpit's texture line, as warnings: none
// given (its gauges are then drawn on no surface of the model).
std::vector<PanelDiagnostic> vcockpit_warnings(const PanelWindow &vcockpit);

// A rectangle in panel units, [x0, x1) x [y0, y1).
struct UnitBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// For each box, whether it overlaps (by an area, not an edge) a box before
// it in the list; boxes without a value take no part.
std::vector<bool> overlaps_one_before(const std::vector<std::optional<UnitBox>> &boxes);

// The size a gauge that cannot run is known to have (w and h both given).
std::optional<Units> given_units(const PanelGauge &line);

// Diagnostics as one line each, "PATH:LINE: error|warning: SENTENCE".
std::string describe_all(const std::string &path, const std::vector<PanelDiagnostic> &diagnostics);

}  // namespace bench::panel
