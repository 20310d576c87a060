// The gauge pictures, each drawn procedurally from its geometry.
#pragma once

#include "hershey.h"
#include "indexed.h"

struct LampPictures {
    IndexedImage unlit, lit;
};

LampPictures draw_lamps(const HersheyFont& font);
IndexedImage draw_placard(const HersheyFont& font);
IndexedImage draw_ring_knob();
IndexedImage draw_pulled_knob();
IndexedImage draw_lever(bool up);
IndexedImage draw_switch_background();

// The pictures' geometry that the review sheet marks.
namespace geometry {
// Pixel extents (inclusive) of the drawn shapes.
struct Extent {
    int x0, x1, y0, y1;
};
constexpr Extent kLamp{4, 61, 1, 61};
constexpr Extent kPlacard{0, 159, 0, 120};
constexpr Extent kRingKnob{15, 146, 22, 139};
constexpr Extent kPulledKnob{34, 151, 26, 157};
constexpr Extent kLeverDown{4, 26, 15, 48};
constexpr Extent kLeverUp{4, 26, 3, 36};
// Pixel whose centre the index dots are centred on.
constexpr int kRingDotX = 114, kRingDotY = 81;
constexpr int kPulledDotX = 93, kPulledDotY = 59;
// The knob recess of the placard, in pixels (centre of pixel (82, 76)).
constexpr double kRecessX = 82.5, kRecessY = 76.5, kRecessR = 40.0;
// The needle pivot within the ring knob picture and on the placard.
constexpr int kPivotX = 80, kPivotY = 80;
constexpr int kKnobOnPlacardX = 83, kKnobOnPlacardY = 80;
}  // namespace geometry
