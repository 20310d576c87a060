// A contact sheet: many pictures on one page, each enlarged by a whole
// factor to fill its cell (so single pixels stay visible) and captioned
// below, with a title across the top. A wide picture (a whole panel) may
// take a row of its own: a cell as wide as the sheet and two rows high.
#pragma once

#include <string>
#include <vector>

#include "canvas.h"
#include "text.h"

namespace bench::draw {

struct SheetPicture {
    Canvas picture;
    std::string caption;     // first caption line
    std::string subcaption;  // second, smaller line; may be empty
    bool starts_row = false;  // begins a new row of the sheet
    bool whole_row = false;   // takes a row of its own, the whole width and two rows high
};

struct SheetLayout {
    std::string title;
    int columns = 4;
    int cell_width = 280;   // room for the enlarged picture
    int cell_height = 280;
    int margin = 16;
    int caption_size = 15;  // pixel sizes of the lettering
    int subcaption_size = 12;
    int title_size = 22;
    Rgba page{38, 40, 44, 255};
    Rgba frame{52, 55, 60, 255};
    Rgba ink{235, 235, 230, 255};
    Rgba faint_ink{170, 174, 180, 255};
};

// The whole factor by which a w x h picture is enlarged to fit a cell, or
// 1 if it is too big for the cell at 1:1 (it is then shrunk: sheet_shrink).
int sheet_scale(int w, int h, const SheetLayout &layout);
// The whole factor by which a picture too big for its cell is shrunk (each
// shown pixel the average of a block); 1 for pictures that fit.
int sheet_shrink(int w, int h, const SheetLayout &layout);

Canvas compose_contact_sheet(const std::vector<SheetPicture> &pictures, const SheetLayout &layout,
                             TextWriter &text);

}  // namespace bench::draw
