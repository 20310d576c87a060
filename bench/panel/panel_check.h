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

// Warnings for one window, in its gauges' file order.
std::vector<PanelDiagnostic> layout_warnings(const PanelWindow &window, const WindowSpace &space,
                                             const std::vector<PlacedGauge> &gauges);

// The size a gauge that cannot run is known to have (w and h both given).
std::optional<Units> given_units(const PanelGauge &line);

// Diagnostics as one line each, "PATH:LINE: error|warning: SENTENCE".
std::string describe_all(const std::string &path, const std::vector<PanelDiagnostic> &diagnostics);

}  // namespace bench::panel
