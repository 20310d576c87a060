/*
 * Decodes uncompressed Windows bitmaps into pixel arrays with the top row first. parse_dib reads a
 * bare 8-bit palette DIB, as a bitmap resource holds it. parse_bmp_file reads a .bmp file: an
 * 8-bit DIB is handed to parse_dib once its palette and rows are made contiguous, and a 24-bit one
 * is decoded in place. bmp_file_extent repeats parse_bmp_file's header checks on a file's first
 * bytes to find where its last row ends. All three use the same layout rules: rows padded to 4
 * bytes, stored bottom row first unless the height is negative.
 */
#include "dib.h"

#include <algorithm>

namespace bench {

// Expects the palette to start right after header_size bytes and the rows to follow the palette
// with no gap. For example, a 40-byte header with colours_used 0 puts the palette at 40 and the
// rows at 40 + 256 * 4 = 1064.
Dib parse_dib(Bytes data, const std::string &what) {
    ByteReader r(data, what + " is damaged");
    // The header fields read below lie at offsets up to 35, inside the first 40 bytes, so a
    // shorter buffer is refused before any field is read.
    if (data.size() < 40) throw FormatError(what + " is damaged: its header runs past the end");
    uint32_t header_size = r.u32(0, "its header");
    // A longer header, such as the 124-byte V5 form, is accepted. Only its first 40 bytes are
    // read, and header_size is used only to find the palette.
    if (header_size < 40 || header_size > data.size())
        throw FormatError(what + " is damaged: header size " + std::to_string(header_size));
    Dib d;
    d.width = r.i32(4, "its header");
    int32_t height = r.i32(8, "its header");
    uint16_t planes = r.u16(12, "its header");
    d.bits_per_pixel = r.u16(14, "its header");
    uint32_t compression = r.u32(16, "its header");
    uint32_t colours_used = r.u32(32, "its header");
    if (planes != 1) throw FormatError(what + " has " + std::to_string(planes) + " planes, not 1");
    if (d.bits_per_pixel != 8)
        throw FormatError(what + " has " + std::to_string(d.bits_per_pixel) +
                          " bits per pixel; the bench reads 8-bit pictures only");
    if (compression != 0) throw FormatError(what + " is compressed (method " + std::to_string(compression) + ")");
    bool top_down = height < 0;
    // INT32_MIN has no positive int32_t counterpart, so it is refused before the negation below.
    if (height == INT32_MIN) throw FormatError(what + " has an impossible height");
    d.height = top_down ? -height : height;
    if (d.width <= 0 || d.height <= 0 || d.width > kMaxDibSide || d.height > kMaxDibSide)
        throw FormatError(what + " has an unusable size " + std::to_string(d.width) + " x " + std::to_string(height));
    // A zero count means the full 256-entry palette that 8 bits can index. Counts above that could
    // never all be addressed and are refused.
    uint32_t colours = colours_used ? colours_used : 256;
    if (colours > 256) throw FormatError(what + " claims " + std::to_string(colours) + " palette colours");
    uint64_t palette_at = header_size;
    // The loop below reads palette entries through a raw pointer, not through the reader, so the
    // whole 4-byte-per-entry span is handed to need first.
    r.need(palette_at, uint64_t(colours) * 4, "its palette");
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t *q = &data[palette_at + i * 4];  // stored blue, green, red, reserved
        d.palette.push_back(Rgb{q[2], q[1], q[0]});
    }
    // Each row is padded to a multiple of 4 bytes. For example, width 10 gives (10 + 3) / 4 * 4 =
    // 12 bytes per row.
    uint64_t stride = (uint64_t(d.width) + 3) / 4 * 4;
    uint64_t bits_at = palette_at + uint64_t(colours) * 4;
    // Rows are read through raw pointers below, so their whole extent, stride times height, is
    // checked once here against the data size.
    if (!fits(bits_at, stride * uint64_t(d.height), data.size()))
        throw FormatError(what + " is damaged: its pixel rows run past the end");
    d.pixels.resize(size_t(d.width) * size_t(d.height));
    for (int32_t y = 0; y < d.height; ++y) {
        // In a bottom-up picture, output row 0 comes from the last stored row. For example, with
        // height 3, y = 0 reads stored row 2.
        int32_t stored = top_down ? y : d.height - 1 - y;
        const uint8_t *row = &data[bits_at + uint64_t(stored) * stride];
        for (int32_t x = 0; x < d.width; ++x) {
            uint8_t index = row[x];
            // Refusing an index past the palette means every stored index is valid for d.palette,
            // which parse_bmp_file relies on when it looks colours up.
            if (index >= colours)
                throw FormatError(what + " uses colour " + std::to_string(index) + " beyond its palette of " +
                                  std::to_string(colours));
            d.pixels[size_t(y) * size_t(d.width) + size_t(x)] = index;
        }
    }
    return d;
}

}  // namespace bench

namespace bench {

namespace {

// The longest info header either reader takes; BITMAPV5HEADER is 124 bytes.
constexpr uint32_t kLongestBmpHeader = 65536;

}  // namespace

// The 14-byte file header holds "BM" and, at offset 10, the file offset of the pixel rows. The DIB
// header starts at byte 14, so its fields are read through a second reader over data from 14 on.
RgbImage parse_bmp_file(Bytes data, const std::string &what) {
    ByteReader file(data, what + " is damaged");
    if (data.size() < 14 || data[0] != 'B' || data[1] != 'M') throw FormatError(what + " is not a BMP file (it does not start with BM)");
    uint32_t bits_offset = file.u32(10, "its file header");
    Bytes dib = data.subspan(14);
    ByteReader r(dib, what + " is damaged");
    // The header fields read below lie at offsets up to 35, inside the first 40 bytes, so a
    // shorter DIB is refused first.
    if (dib.size() < 40) throw FormatError(what + " is damaged: its header runs past the end");
    uint16_t bits = r.u16(14, "its header");
    RgbImage image;
    if (bits == 8) {
        // The palette follows the header; the rows start where the file
        // header says, which some writers put past a gap.
        uint32_t header_size = r.u32(0, "its header");
        uint32_t colours = r.u32(32, "its header");
        // This is the file offset at which the rows would sit if they followed the palette
        // directly. For example, 14 + 40 + 256 * 4 = 1078 for a 40-byte header with colours 0.
        uint64_t rows_at = 14 + uint64_t(header_size) + uint64_t(colours ? colours : 256) * 4;
        std::vector<uint8_t> joined;
        // When the rows are elsewhere, a copy is built: the header and palette are followed
        // directly by the rows, since parse_dib finds the rows only after the palette. A header
        // below 40 bytes or a count over 256 skips this, so that parse_dib refuses it with its own
        // sentence.
        if (bits_offset != rows_at && header_size >= 40 && colours <= 256) {
            if (bits_offset < rows_at || bits_offset > data.size())
                throw FormatError(what + " is damaged: its pixel rows start at " + std::to_string(bits_offset) +
                                  ", inside its header or palette or past the end");
            // The copy is cut at the end of the file, so a palette that runs past the end comes
            // out short and parse_dib reports it.
            joined.assign(data.begin() + 14, data.begin() + std::ptrdiff_t(std::min<uint64_t>(rows_at, data.size())));
            joined.insert(joined.end(), data.begin() + bits_offset, data.end());
            // dib now refers to joined, which stays alive until parse_dib has returned below.
            dib = joined;
        }
        Dib d = parse_dib(dib, what);
        image.width = d.width;
        image.height = d.height;
        image.pixels.reserve(d.pixels.size());
        // parse_dib has refused any index past the palette, so each lookup here is in range.
        for (uint8_t index : d.pixels) image.pixels.push_back(d.palette[index]);
        return image;
    }
    // 24-bit pictures have no palette and are decoded here, straight from data at bits_offset.
    if (bits != 24)
        throw FormatError(what + " has " + std::to_string(bits) + " bits per pixel; a background is read with 8 or 24");
    uint32_t header_size = r.u32(0, "its header");
    // The same bounds as bmp_file_extent, so a file that passes one passes the other.
    if (header_size < 40 || header_size > kLongestBmpHeader)
        throw FormatError(what + " is damaged: header size " + std::to_string(header_size));
    image.width = r.i32(4, "its header");
    int32_t height = r.i32(8, "its header");
    uint16_t planes = r.u16(12, "its header");
    uint32_t compression = r.u32(16, "its header");
    if (planes != 1) throw FormatError(what + " has " + std::to_string(planes) + " planes, not 1");
    if (compression != 0) throw FormatError(what + " is compressed (method " + std::to_string(compression) + ")");
    if (height == INT32_MIN) throw FormatError(what + " has an impossible height");
    bool top_down = height < 0;
    image.height = top_down ? -height : height;
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxDibSide || image.height > kMaxDibSide)
        throw FormatError(what + " has an unusable size " + std::to_string(image.width) + " x " + std::to_string(height));
    // Three bytes per pixel, padded to 4. For example, width 10 gives 30 bytes, rounded up to 32.
    uint64_t stride = (uint64_t(image.width) * 3 + 3) / 4 * 4;
    // Rows may not start inside the file or DIB headers, and all of them must lie inside the file.
    if (bits_offset < 14 + uint64_t(header_size) || !fits(bits_offset, stride * uint64_t(image.height), data.size()))
        throw FormatError(what + " is damaged: its pixel rows run past the end");
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    for (int32_t y = 0; y < image.height; ++y) {
        int32_t stored = top_down ? y : image.height - 1 - y;
        const uint8_t *row = &data[bits_offset + uint64_t(stored) * stride];
        for (int32_t x = 0; x < image.width; ++x)  // stored blue, green, red
            image.pixels[size_t(y) * size_t(image.width) + size_t(x)] = Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    }
    return image;
}

// Reads the DIB fields at their file offsets, that is 14 plus their DIB offsets: width at 18,
// height at 22, bits at 28, colours at 46. For example, an 8-bit picture 10 x 3 with a 40-byte
// header, colours 0 and bits_offset 1078 gives rows_at 1078, stride 12 and end 1078 + 36 = 1114.
std::optional<BmpExtent> bmp_file_extent(Bytes head) {
    // The checks that parse_bmp_file makes of these fields, so that a file
    // they pass is read as far as its rows go, and one they fail is handed
    // over from its start, for the sentence.
    if (head.size() < kBmpHeadBytes || head[0] != 'B' || head[1] != 'M') return std::nullopt;
    // The length check above guarantees 54 bytes, so every field read here, the last ending at
    // byte 50, lies inside head.
    ByteReader r(head, "");
    uint32_t bits_offset = r.u32(10, "");
    uint32_t header_size = r.u32(14, "");
    int32_t width = r.i32(18, ""), height = r.i32(22, "");
    uint16_t bits = r.u16(28, "");
    uint32_t colours = r.u32(46, "");
    // Planes and compression are not looked at here. Only the fields that decide the extent are
    // checked.
    if (header_size < 40 || header_size > kLongestBmpHeader || height == INT32_MIN) return std::nullopt;
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0 || width > kMaxDibSide || height > kMaxDibSide) return std::nullopt;
    uint64_t rows_at = bits_offset, stride = 0;
    if (bits == 8) {
        if (colours > 256) return std::nullopt;
        // For 8-bit pictures, the rows end no earlier than if they directly followed the palette.
        rows_at = std::max<uint64_t>(bits_offset, 14 + uint64_t(header_size) + uint64_t(colours ? colours : 256) * 4);
        stride = (uint64_t(width) + 3) / 4 * 4;
    } else if (bits == 24) {
        stride = (uint64_t(width) * 3 + 3) / 4 * 4;
    } else {
        return std::nullopt;
    }
    return BmpExtent{width, height, rows_at + stride * uint64_t(height)};
}

}  // namespace bench
