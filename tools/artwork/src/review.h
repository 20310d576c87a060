// The review sheet: every picture at 1:1 and enlarged, on a panel colour,
// with its landmarks drawn over the enlarged copy.
#pragma once

#include <string>

#include "hershey.h"
#include "pictures.h"

struct AllPictures {
    LampPictures lamps;
    IndexedImage placard, ring_knob, pulled_knob, switch_background, lever_down, lever_up;
    IndexedImage panel_background;
};

// Returns false (with a message) if the PNG cannot be written.
bool write_review_sheet(const std::string& path, const AllPictures& pics, const HersheyFont& font);
