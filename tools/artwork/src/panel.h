// The sample panel: one window's background and the panel.cfg that puts the
// four gauges on it at their natural sizes.
#pragma once

#include <string>

#include "hershey.h"
#include "indexed.h"

namespace panel_layout {

// size_mm is the bitmap's own size, so a panel unit is one background pixel
// and a gauge given its natural width is drawn 1:1.
constexpr int kWidth = 480, kHeight = 220;

struct Placement {
    const char* gauge;  // module and gauge have the same name
    int x, y, w, h;     // panel units; w and h the gauge's natural size
};
constexpr Placement kGauges[4] = {
    {"Wexa_Warn_Fuel_Press", 34, 64, 64, 64},
    {"Wexa_Warn_Oil", 124, 64, 64, 64},
    {"Wexa_Switch_Boost_Pump", 230, 68, 30, 51},
    {"Wexa_Prop_Control", 294, 26, 160, 160},
};

constexpr const char* kBackgroundFile = "Wexa_Panel.bmp";

}  // namespace panel_layout

IndexedImage draw_panel_background(const HersheyFont& font);

// panel.cfg with CRLF line ends, as the simulator's own files have.
std::string panel_cfg_text();
