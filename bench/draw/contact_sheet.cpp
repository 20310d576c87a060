/*
 * Lays out a contact sheet in two passes. The first gives each picture a cell, row by row, and the
 * page height follows from the last row. The second fills each cell's frame, shrinks or enlarges
 * the picture by a whole factor, centres it, and draws two caption lines below, each cut to the
 * cell's width. sheet_scale and sheet_shrink are both worked out for every picture, and at most
 * one of them exceeds 1 for a given cell.
 */
#include "contact_sheet.h"

#include <algorithm>

namespace bench::draw {

namespace {

// Cuts a caption to fit `width`, ending it with "..." when it had to go.
std::string fitted(TextWriter &text, const std::string &s, int size, int width) {
    if (text.width(s, size) <= width) return s;
    std::string cut = s;
    // Each pass drops one whole UTF-8 character: first its continuation bytes (10xxxxxx), then its
    // lead byte. If no text fits, the result is "..." alone, which may itself be wider than
    // `width`.
    while (!cut.empty() && text.width(cut + "...", size) > width) {
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xc0) == 0x80) cut.pop_back();
        if (!cut.empty()) cut.pop_back();  // a whole character, never half of one
    }
    return cut + "...";
}

}  // namespace

int sheet_scale(int w, int h, const SheetLayout &layout) {
    if (w <= 0 || h <= 0) return 1;
    // Example: a 64 x 40 picture in a 280 x 280 cell gives min(280/64, 280/40) = min(4, 7) = 4. A
    // picture bigger than the cell gives 0 there, which is raised to 1.
    return std::max(1, std::min(layout.cell_width / w, layout.cell_height / h));
}

int sheet_shrink(int w, int h, const SheetLayout &layout) {
    if (w <= 0 || h <= 0 || layout.cell_width <= 0 || layout.cell_height <= 0) return 1;
    // Ceiling division keeps the shrunk picture within the cell. Example: 600 x 200 in a 280 cell
    // gives (600+279)/280 = 3, so it is shown at 200 x 66.
    int by_width = (w + layout.cell_width - 1) / layout.cell_width;
    int by_height = (h + layout.cell_height - 1) / layout.cell_height;
    return std::max({1, by_width, by_height});
}

namespace {

Canvas shrunk(const Canvas &src, int factor) {
    // Integer division drops the last width % factor columns and rows of `src`, so every block
    // averaged below lies wholly inside it.
    Canvas out(src.width() / factor, src.height() / factor, Rgba{});
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // `n` is the block's pixel count. Each channel, alpha included, is averaged as stored
            // and rounded, with no weighting by alpha.
            unsigned r = 0, g = 0, b = 0, a = 0, n = unsigned(factor * factor);
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx) {
                    Rgba p = src.at(x * factor + dx, y * factor + dy);
                    r += p.r, g += p.g, b += p.b, a += p.a;
                }
            out.set(x, y, Rgba{uint8_t((r + n / 2) / n), uint8_t((g + n / 2) / n), uint8_t((b + n / 2) / n),
                               uint8_t((a + n / 2) / n)});
        }
    return out;
}

}  // namespace

Canvas compose_contact_sheet(const std::vector<SheetPicture> &pictures, const SheetLayout &layout,
                             TextWriter &text) {
    const int columns = std::max(1, layout.columns);
    // Room for the two caption lines: their pixel sizes plus 14 pixels of spacing.
    const int caption_height = layout.caption_size + layout.subcaption_size + 14;
    const int title_height = layout.title.empty() ? 0 : layout.title_size + layout.margin;
    const int pitch_x = layout.cell_width + layout.margin;
    const int pitch_y = layout.cell_height + caption_height + layout.margin;
    // Each picture's cell, row by row; a picture that starts a row moves
    // down to the next one, and a whole-row picture fills two rows alone.
    struct Cell {
        int x, y, width, height;
    };
    std::vector<Cell> cells;
    int column = 0, row_top = layout.margin + title_height, row_pitch = pitch_y;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const SheetPicture &p = pictures[i];
        // A row breaks when it is full, or when a starts_row or whole_row picture would otherwise
        // share it. The first picture never moves. After a whole_row picture, column equals
        // columns, so the next picture always starts a fresh row.
        bool new_row = i > 0 && (column == columns || ((p.starts_row || p.whole_row) && column > 0));
        // row_top advances by the pitch of the row just left, which is doubled after a whole-row
        // picture. Only then is the pitch reset for the new row.
        if (new_row) row_top += row_pitch, column = 0, row_pitch = pitch_y;
        if (p.whole_row) {
            row_pitch = 2 * pitch_y;
            // Example with the defaults (4 columns, 280 cells, margin 16, captions 15+12+14 = 41):
            // width 4*296-16 = 1168 and height 2*337-41-16 = 617. That leaves one caption strip
            // and margin at the bottom of the doubled row.
            cells.push_back({layout.margin, row_top, columns * pitch_x - layout.margin,
                             2 * pitch_y - caption_height - layout.margin});
            column = columns;
        } else {
            cells.push_back({layout.margin + column++ * pitch_x, row_top, layout.cell_width, layout.cell_height});
        }
    }
    // With no pictures the sheet keeps one empty row's height. Otherwise it ends after the last
    // row's pitch.
    const int bottom = pictures.empty() ? layout.margin + title_height + pitch_y : row_top + row_pitch;
    Canvas sheet(layout.margin + columns * pitch_x, bottom, layout.page);

    if (!layout.title.empty())
        text.draw(sheet, layout.margin, layout.margin + text.ascent(layout.title_size), layout.title,
                  layout.title_size, layout.ink);

    for (size_t i = 0; i < pictures.size(); ++i) {
        const SheetPicture &p = pictures[i];
        const Cell &cell = cells[i];
        // This copy carries the cell's own size, so whole-row cells get scale and shrink factors
        // that fit them.
        SheetLayout fit = layout;
        fit.cell_width = cell.width;
        fit.cell_height = cell.height;
        int cell_x = cell.x, cell_y = cell.y;
        sheet.fill_rect(cell_x, cell_y, cell.width, cell.height, layout.frame);
        int scale = sheet_scale(p.picture.width(), p.picture.height(), fit);
        int shrink = sheet_shrink(p.picture.width(), p.picture.height(), fit);
        Canvas shown = shrink > 1 ? shrunk(p.picture, shrink) : p.picture;
        int shown_w = shown.width() * scale, shown_h = shown.height() * scale;
        // Each offset is half the spare room, rounded toward zero.
        sheet.paste(shown, cell_x + (cell.width - shown_w) / 2, cell_y + (cell.height - shown_h) / 2, scale);

        // The first baseline sits 6 pixels below the cell plus the caption's ascent. The second
        // sits 6 pixels below the first plus its own ascent.
        int line1 = cell_y + cell.height + 6 + text.ascent(layout.caption_size);
        std::string caption = fitted(text, p.caption, layout.caption_size, cell.width);
        text.draw(sheet, cell_x, line1, caption, layout.caption_size, layout.ink);
        // The second line always reports the factor used; any subcaption comes first, joined by a
        // middle dot.
        std::string enlarged = shrink > 1 ? "shown 1/" + std::to_string(shrink) : "shown x" + std::to_string(scale);
        std::string sub = fitted(text, p.subcaption.empty() ? enlarged : p.subcaption + "  \u00b7  " + enlarged,
                                 layout.subcaption_size, cell.width);
        text.draw(sheet, cell_x, line1 + 6 + text.ascent(layout.subcaption_size), sub, layout.subcaption_size,
                  layout.faint_ink);
    }
    return sheet;
}

}  // namespace bench::draw
