/*
 * Encodes a canvas as PNG bytes in memory through libpng and turns PNG bytes into a base64 data
 * URL. The write callback appends each chunk libpng produces to an Output string; the error
 * callback stores libpng's message there and jumps back to the setjmp point in encode_png, which
 * frees libpng's structures and throws the message as a BenchError.
 */
#include "png_memory.h"

#include <png.h>

#include <csetjmp>
#include <vector>

#include "errors.h"

namespace bench::serve {

namespace {

struct Output {
    std::string bytes;
    std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the Output registered by png_set_write_fn, so every chunk libpng writes
    // lands in one string.
    static_cast<Output *>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char *>(data), length);
}
void on_flush(png_structp) {}

// libpng's error callback must not return: keep the message, jump back.
void on_error(png_structp png, png_const_charp message) {
    // The error pointer is the Output given to png_create_write_struct; the message is copied
    // before the jump, so it survives the destruction of libpng's structures.
    static_cast<Output *>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

std::string encode_png(const draw::Canvas &canvas) {
    if (canvas.width() <= 0 || canvas.height() <= 0) throw BenchError("cannot encode an empty frame as PNG");
    bool opaque = true;
    // One pixel with alpha below 255 makes the whole image RGBA; otherwise the alpha channel is
    // left out.
    for (const draw::Rgba &p : canvas.pixels()) opaque = opaque && p.a == 255;
    const int channels = opaque ? 3 : 4;
    // One byte per channel per pixel: a 100 by 50 RGBA frame takes 20000 bytes, the same frame
    // opaque 15000.
    std::vector<png_byte> pixels(size_t(canvas.width()) * size_t(canvas.height()) * channels);
    size_t k = 0;
    for (const draw::Rgba &p : canvas.pixels()) {
        pixels[k++] = p.r, pixels[k++] = p.g, pixels[k++] = p.b;
        if (!opaque) pixels[k++] = p.a;
    }
    std::vector<png_bytep> rows(size_t(canvas.height()));
    // Each row points into the one buffer, width times channels bytes after the row above, which
    // is the layout PNG_TRANSFORM_IDENTITY writes as it stands.
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * size_t(canvas.width()) * channels;

    Output out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        throw BenchError("cannot encode a frame as PNG: libpng could not start");
    }
    // Any libpng failure from here on jumps back to this point with setjmp returning non-zero.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw BenchError("cannot encode a frame as PNG: " + out.error);
    }
    png_set_write_fn(png, &out, on_write, on_flush);
    // Level 1 is zlib's fastest compression.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(canvas.width()), png_uint_32(canvas.height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(out.bytes);
}

namespace {

std::string base64(const std::string &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every three bytes become four digits and a partial group is padded to four: 5 bytes give 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The loop takes only whole groups of three; with 5 bytes it handles bytes 0 to 2 and leaves 2
    // for the tail.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], digits[v & 63]};
    }
    if (size_t rest = bytes.size() - i) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (rest > 1 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        // One leftover byte gives two digits and two '='; two leftover bytes give three digits and
        // one '='.
        out += {digits[v >> 18], digits[v >> 12 & 63], rest > 1 ? digits[v >> 6 & 63] : '=', '='};
    }
    return out;
}

}  // namespace

std::string png_data_url(const std::string &png) { return "data:image/png;base64," + base64(png); }

}  // namespace bench::serve
