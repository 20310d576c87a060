/*
 * Scales each colour channel by its dimming factor in 1/256 steps, rounded to nearest.
 */
#include "lighting.h"

namespace bench::draw {

Rgba dimmed(Rgba c) {
    auto scale = [](uint8_t v, unsigned factor) { return uint8_t((v * factor + 128) >> 8); };
    return Rgba{scale(c.r, kDimRed), scale(c.g, kDimGreen), scale(c.b, kDimBlue), c.a};
}

}  // namespace bench::draw
