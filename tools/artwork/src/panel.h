// The sample panel: one window's background and the panel.cfg that puts
// its gauges on it at their natural sizes.  Which gauges, and where, is the
// gauge table's (facts/gauges.ini: sample_panel); the engraving around them
// is drawn for the gauges it names.
#pragma once

#include <string>
#include <vector>

#include "hershey.h"
#include "indexed.h"

namespace panel_layout {

// size_mm is the bitmap's own size, so a panel unit is one background pixel
// and a gauge given its natural width is drawn 1:1.
constexpr int kWidth = 480, kHeight = 220;

struct Placement {
    const char* gauge;  // module and gauge have the same name
    const char* kind;
    int x, y, w, h;     // panel units; w and h the gauge's natural size
};
// The gauges on the sample panel, left to right.
const std::vector<Placement>& placements();
// False, after saying why, unless the engraving's gauges are the panel's.
bool placements_ok();

constexpr const char* kBackgroundFile = "Wexa_Panel.bmp";

}  // namespace panel_layout

IndexedImage draw_panel_background(const HersheyFont& font);

// panel.cfg with CRLF line ends, as the simulator's own files have.
std::string panel_cfg_text();
