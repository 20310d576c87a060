// Panel lighting.  With it off every element shows its own colours.  With
// it on, the panel is lit by a dim warm flood: every colour is scaled down
// (red x0.45, green x0.40, blue x0.33) except in the elements marked
// IMAGE_USE_BRIGHT, which glow at their own full colours.  The factors are
// kept in 1/256 steps so that every drawn pixel is an exact integer result.
#pragma once

#include "canvas.h"

namespace bench::draw {

enum class PanelLight { off, on };

constexpr unsigned kDimRed = 115;    // 0.449
constexpr unsigned kDimGreen = 102;  // 0.398
constexpr unsigned kDimBlue = 84;    // 0.328

// The colour as the dimmed panel shows it; alpha unchanged.
Rgba dimmed(Rgba c);

// The colour an element shows under `light`: dimmed unless the panel light
// is off or the element is bright.
inline Rgba under_light(Rgba c, PanelLight light, bool bright) {
    return light == PanelLight::on && !bright ? dimmed(c) : c;
}

}  // namespace bench::draw
