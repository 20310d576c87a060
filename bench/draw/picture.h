// Drawing the gauge pictures the way the host does: a palette picture laid
// on the frame buffer at a position, or turned about its pivot for a needle.
//
// Transparency: under IMAGE_USE_TRANSPARENCY every pixel whose palette
// colour is pure black (0, 0, 0) lets what lies beneath show through,
// whatever its index.  Without the flag black is drawn like any colour.
//
// Needles: the picture's pivot pixel lands on the target pixel, and the
// picture turns clockwise about that pixel's centre by the given number of
// degrees.  Turned pictures are sampled bilinearly with the transparent
// pixels weighted out (premultiplied), so edges come out smooth without a
// dark fringe from the black around the shape; turns by whole quarter turns
// are exact pixel moves.
#pragma once

#include <cstdint>
#include <span>

#include "canvas.h"
#include "dib.h"
#include "lighting.h"

namespace bench::draw {

// One element as the host draws it: what the bench reads from the element
// records once they are installed.
struct DrawnElement {
    const Dib *picture = nullptr;
    uint32_t image_flags = 0;  // IMAGE_* bits as the element carries them
    int32_t x = 0, y = 0;      // picture's top left; for a needle, where the pivot goes
    bool is_needle = false;
    int32_t pivot_x = 0, pivot_y = 0;  // needle: its pivot within the picture
    double rotation_degrees = 0;       // needle: clockwise turn of the picture
};

// The colour of a palette index, black for an index beyond the palette.
Rgba palette_colour(const Dib &picture, uint8_t index);

void draw_picture(Canvas &canvas, const Dib &picture, int32_t x, int32_t y, uint32_t image_flags,
                  PanelLight light);
void draw_turned_picture(Canvas &canvas, const Dib &picture, int32_t pivot_x, int32_t pivot_y, int32_t x,
                         int32_t y, double rotation_degrees, uint32_t image_flags, PanelLight light);

// The pixels of a `width` x `height` canvas that drawing `element` visits
// (its clipped box), known before anything is drawn: the host counts them
// against a call's work budget.
uint64_t element_work(int width, int height, const DrawnElement &element);

// One element; nothing at all when it is hidden or has no picture.
void draw_element(Canvas &canvas, const DrawnElement &element, PanelLight light);
// Elements in the order given, later ones over earlier ones.
void draw_elements(Canvas &canvas, std::span<const DrawnElement> elements, PanelLight light);

}  // namespace bench::draw
