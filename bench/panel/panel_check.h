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
