// A gauge's frame as the host draws it: the installed element records read
// from guest memory, in drawing order (each element before its next list,
// hidden ones left out), each with the picture the host loaded for it.
//
// Needles: the calibrated angle (0 = straight up, clockwise positive, as
// element_list_install writes it into each calibration entry) says where
// the needle points.  The needle picture's own pointing direction is the
// line from its pivot (the element's offset point) to the two numbers that
// follow its value callback, read as a point of the picture; where those
// are (0, 0) the picture points to the right.  The picture is turned by the
// difference and placed with its pivot on the element's position.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "canvas.h"
#include "lighting.h"
#include "picture.h"

namespace bench {

class Cpu;
class HostServices;

// The panel around and behind the gauges, where their pictures are
// transparent.  Under panel lighting it is dimmed like everything else.
constexpr draw::Rgba kPanelColour{72, 76, 80, 255};

// The elements of the tree under `first` that a frame shows.  Throws a
// BenchError sentence for an element whose picture was never loaded.
std::vector<draw::DrawnElement> frame_elements(const Cpu &cpu, const HostServices &host, uint32_t first);

// The frame: the size of the first element's picture, the panel colour,
// then the elements.  `before_drawing`, if given, hears the frame's size and
// the pixels the drawing will visit before the frame is made, and may throw
// to refuse it.
using FrameCheck = std::function<void(int width, int height, uint64_t work)>;
draw::Canvas draw_frame(const Cpu &cpu, const HostServices &host, uint32_t first, draw::PanelLight light,
                        const FrameCheck &before_drawing = {});

// Clockwise turn of a needle picture that points along `picture_direction`
// (degrees, 0 = up) so that it points at `angle`.
double needle_turn(double angle, double picture_direction);

}  // namespace bench
