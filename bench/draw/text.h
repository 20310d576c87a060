// Captions for the contact sheet: one line of text drawn with FreeType from
// a TrueType font (DejaVu Sans from Debian's fonts-dejavu-core by default).
#pragma once

#include <memory>
#include <string>

#include "canvas.h"

namespace bench::draw {

constexpr const char *kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TextWriter {
public:
    // Throws a BenchError naming the font file if FreeType cannot open it.
    explicit TextWriter(const std::string &font_path = kDefaultFontPath);
    ~TextWriter();
    TextWriter(const TextWriter &) = delete;
    TextWriter &operator=(const TextWriter &) = delete;

    // Width in pixels of `text` (ASCII and Latin-1 UTF-8) at `pixel_size`.
    int width(const std::string &text, int pixel_size);
    // Height of a line from the top of capitals to the baseline.
    int ascent(int pixel_size);
    // `text` whole if it is at most `max_width` pixels wide at `pixel_size`;
    // else its first and last characters with an ellipsis (U+2026) between,
    // as many as fit, one more kept at the start than at the end when odd;
    // empty if not even the ellipsis fits.
    std::string shortened(const std::string &text, int pixel_size, int max_width);
    // Draws `text` with its baseline at y, starting at x.
    void draw(Canvas &canvas, int x, int baseline_y, const std::string &text, int pixel_size, Rgba colour);

private:
    struct Face;
    std::unique_ptr<Face> face_;
    std::string path_;
};

}  // namespace bench::draw
