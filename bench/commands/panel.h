// `gaugebench panel PANEL [--window N] [--gauges DIR] [--png FILE]
// [--trace FILE] [SCRIPT]`: a panel window drawn as panel.cfg lays it out,
// with the gauges our bench can run drawn from their own code, each
// scaled into its place, and every other gauge as a labelled outline.
//
// One bench holds every module the windows name (each loaded once, however
// often it is placed).  Each gauge is installed and initialized, as the
// host does when the panel opens; then the script's steps run; then every
// gauge gets one update, generate and draw, and the windows are composed.
//
// The script is the `run` script with these rules: `gauge NAME` (a module
// name, or module!gauge) chooses the gauge that the gauge steps after it
// drive; `set`, `sound`, `fpu`, `light` and `model` need no gauge;
// `point X Y [FLAGS]` is a pointer event at panel position (X, Y) of the
// window drawn, sent to the topmost gauge there at the gauge pixel under
// it; `unload` is refused, since the panel needs its gauges to draw.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "panel_view.h"

namespace bench {

struct PanelRequest {
    std::string panel;  // a panel folder or its panel.cfg
    std::optional<unsigned> window;
    std::string gauges_dir;  // "": found as gauges_folder.h says
    std::string png;         // "": panel.png
    std::string script;      // "": none; "-": standard input
    std::string trace;       // "": no trace is written
    bool strict = false;     // warnings fail the run
    bool keep_going = false; // every missed expect is told, the run goes on
};

// The modules' folder that a build without one named uses.
std::string build_dist_dir();

int panel_command(const PanelRequest &request, std::istream &script, std::ostream &out, std::ostream &err);
// The same with the script as the request names it: none, "-" (standard
// input) or a file, opened as `run` opens its script.
int panel_command(const PanelRequest &request, std::ostream &out, std::ostream &err);

}  // namespace bench
