// `gaugebench serve --panel`: one window of a panel.cfg on the live page.
// The modules the window names that the bench can run go on the panel
// session; the page gets the window's background (lit and unlit) and
// each gauge's rectangle in the background's pixels, and lays the gauge
// pictures out over it, scaled.  A click on the page is turned back into
// the gauge's own pixels by the same rule the `panel` command uses (see
// panel_view.h), so the session's pointer API stays in gauge pixels.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gauges_folder.h"
#include "panel_config.h"
#include "panel_view.h"
#include "request_checks.h"

namespace bench::serve {

struct PanelPlan {
    panel::PanelConfig config;
    const panel::PanelWindow *window = nullptr;
    panel::Background background;
    GaugesFolder gauges;
    std::vector<std::string> module_paths;  // each runnable module once, in the order first placed
    struct Place {
        const panel::PanelGauge *line = nullptr;
        std::string gauge;  // the session's name for it; empty: an outline
        std::string why;    // why it is an outline
    };
    std::vector<Place> places;  // in file order
};

// Reads the panel and its window (the first one when `window` is not
// given) and tries each module in a bench of its own, from `gauges_dir`
// ("": found as `panel` finds it, gauges_folder.h; `dist_dir` the build's).  Throws a
// BenchError sentence for a panel that cannot be drawn; a faulty panel.cfg
// text throws all its diagnostics, one line each.
PanelPlan plan_panel(const std::string &panel, std::optional<unsigned> window, const std::string &gauges_dir,
                     const std::string &dist_dir);

// The warnings `panel` prints for the window (and the file), once the
// session knows each gauge's size.
std::vector<panel::PanelDiagnostic> panel_warnings(const PanelPlan &plan, std::span<const GaugeShape> shapes);

// What /api/panel adds as "layout": the window, its background as PNG data
// URLs ("off", "on" under panel lighting), and every place with its box
// [left, top, width, height] in background pixels.
nlohmann::json panel_layout(const PanelPlan &plan, std::span<const GaugeShape> shapes);

}  // namespace bench::serve
