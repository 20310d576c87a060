/*
 * Measures, shortens and draws one line of UTF-8 text with FreeType. Each method decodes the
 * string into code points and sets the face's pixel size. It then walks the glyphs, adding the
 * kerning between neighbours and each glyph's advance in 26.6 fixed point. width and draw share
 * this walk, so a string that shortened has measured draws to the same pen positions.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "errors.h"

namespace bench::draw {

struct TextWriter::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face is released before the library that created it. If the constructor throws, face_ is
    // already built, so this still frees whatever FreeType had opened.
    ~Face() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

// UTF-8 to code points; a broken sequence becomes '?'.
std::vector<uint32_t> code_points(const std::string &text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        // The lead byte gives the count of continuation bytes: 0xxxxxxx none, 110xxxxx one,
        // 1110xxxx two, 11110xxx three. A stray continuation byte or 0xF8 and up gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A bad lead byte, or a sequence cut off by the end of the string, gives one '?' and skips
        // only that byte, so decoding resumes at the next one.
        if (extra < 0 || (extra > 0 && i + extra >= text.size())) {
            out.push_back('?');
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits (0x1f, 0x0f or 0x07), e.g. 0xC3 0xA9 gives 0x03<<6 |
        // 0x29 = 0xE9.
        uint32_t cp = extra == 0 ? c : c & (0x3f >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = text[i + k];
            if ((d & 0xc0) != 0x80) ok = false;
            cp = cp << 6 | (d & 0x3f);
        }
        out.push_back(ok ? cp : '?');
        // On a bad continuation byte only the lead byte is consumed, so the bad byte is decoded
        // afresh.
        i += ok ? extra + 1 : 1;
    }
    return out;
}

void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | cp >> 6);
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3f));
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

}  // namespace

TextWriter::TextWriter(const std::string &font_path) : face_(std::make_unique<Face>()), path_(font_path) {
    if (FT_Init_FreeType(&face_->library) != 0) throw BenchError("FreeType could not start");
    if (FT_New_Face(face_->library, font_path.c_str(), 0, &face_->face) != 0)
        throw BenchError("cannot read the font " + font_path);
}

TextWriter::~TextWriter() = default;

int TextWriter::width(const std::string &text, int pixel_size) {
    FT_Set_Pixel_Sizes(face_->face, 0, FT_UInt(pixel_size));
    long advance = 0;
    FT_UInt previous = 0;
    for (uint32_t cp : code_points(text)) {
        FT_UInt glyph = FT_Get_Char_Index(face_->face, cp);
        // Kerning needs both glyphs found, since index 0 is the missing glyph, and a face with
        // kerning. The first character has no previous glyph.
        if (previous && glyph && FT_HAS_KERNING(face_->face)) {
            FT_Vector k;
            FT_Get_Kerning(face_->face, previous, glyph, FT_KERNING_DEFAULT, &k);
            advance += k.x;
        }
        // A glyph that fails to load adds no advance but still kerns against the next one.
        if (FT_Load_Glyph(face_->face, glyph, FT_LOAD_DEFAULT) == 0) advance += face_->face->glyph->advance.x;
        previous = glyph;
    }
    // Adding 63 before the shift rounds the 26.6 advance up, e.g. 641 units gives 11 px.
    return int((advance + 63) >> 6);
}

int TextWriter::ascent(int pixel_size) {
    FT_Set_Pixel_Sizes(face_->face, 0, FT_UInt(pixel_size));
    // The capital H's top bearing serves as the cap height. If H cannot be loaded, the pixel size
    // itself is returned.
    FT_UInt glyph = FT_Get_Char_Index(face_->face, 'H');
    if (FT_Load_Glyph(face_->face, glyph, FT_LOAD_DEFAULT) != 0) return pixel_size;
    return int((face_->face->glyph->metrics.horiBearingY + 63) >> 6);
}

std::string TextWriter::shortened(const std::string &text, int pixel_size, int max_width) {
    if (width(text, pixel_size) <= max_width) return text;
    const std::vector<uint32_t> cps = code_points(text);
    if (cps.empty()) return {};
    auto keep = [&](size_t kept) {
        // The odd character goes to the start: kept 5 gives head 3 and tail 2.
        size_t head = (kept + 1) / 2, tail = kept / 2;
        std::string s;
        for (size_t i = 0; i < head; ++i) append_utf8(s, cps[i]);
        append_utf8(s, 0x2026);
        for (size_t i = cps.size() - tail; i < cps.size(); ++i) append_utf8(s, cps[i]);
        return s;
    };
    // The width grows with the characters kept: the most that fit, by halving.
    size_t lo = 0, hi = cps.size() - 1;
    // If the ellipsis alone is too wide, the result is empty.
    if (width(keep(0), pixel_size) > max_width) return {};
    while (lo < hi) {
        // Rounding mid up makes lo advance when lo+1 == hi, so the loop ends. lo finishes as the
        // largest count that fits, at most all but one character.
        size_t mid = (lo + hi + 1) / 2;
        if (width(keep(mid), pixel_size) <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return keep(lo);
}

void TextWriter::draw(Canvas &canvas, int x, int baseline_y, const std::string &text, int pixel_size,
                      Rgba colour) {
    FT_Set_Pixel_Sizes(face_->face, 0, FT_UInt(pixel_size));
    long pen = long(x) << 6;
    FT_UInt previous = 0;
    for (uint32_t cp : code_points(text)) {
        FT_UInt glyph = FT_Get_Char_Index(face_->face, cp);
        if (previous && glyph && FT_HAS_KERNING(face_->face)) {
            FT_Vector k;
            FT_Get_Kerning(face_->face, previous, glyph, FT_KERNING_DEFAULT, &k);
            pen += k.x;
        }
        previous = glyph;
        if (FT_Load_Glyph(face_->face, glyph, FT_LOAD_DEFAULT) != 0) continue;
        FT_GlyphSlot slot = face_->face->glyph;
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap &bm = slot->bitmap;
        // The pen is rounded to the nearest pixel, then offset by the bitmap's left bearing.
        // bitmap_top counts up from the baseline, hence the subtraction.
        int left = int((pen + 32) >> 6) + slot->bitmap_left;
        int top = baseline_y - slot->bitmap_top;
        for (unsigned row = 0; row < bm.rows; ++row)
            for (unsigned col = 0; col < bm.width; ++col) {
                unsigned coverage = bm.buffer[long(row) * bm.pitch + col];
                // Each nonzero 8-bit coverage value is passed to blend for that pixel. Zero pixels
                // are skipped.
                if (coverage) canvas.blend(left + int(col), top + int(row), colour, coverage);
            }
        pen += slot->advance.x;
    }
}

}  // namespace bench::draw
