// A label under a frame of an animation: the frame as drawn, with a strip
// below it that says what the frame shows (the pressure a lamp is at, say),
// so that a viewer needs no caption beside the picture to follow it.  The
// gauge's own pixels are left exactly as the bench drew them.
#pragma once

#include <string>

#include "canvas.h"
#include "text.h"

namespace bench::draw {

constexpr int kLabelSize = 11;          // pixel size of the lettering
constexpr int kLabelStripHeight = 16;   // room for capitals and descenders at that size
constexpr Rgba kLabelStrip{38, 40, 44, 255};
constexpr Rgba kLabelInk{235, 235, 230, 255};

// `frame` with a strip kLabelStripHeight high under it and `label` centred
// in the strip (an empty label leaves the strip plain).  Throws a
// BenchError sentence if the label is wider than the frame.
Canvas with_label(const Canvas &frame, const std::string &label, TextWriter &text);

}  // namespace bench::draw
