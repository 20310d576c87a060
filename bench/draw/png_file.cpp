/*
 * Writes a Canvas to a PNG file and reads one back through libpng, turning each failure into a
 * BenchError that names the path. Both directions set a jump point right after creating the libpng
 * structures. A libpng error goes to on_png_error, which stores the message in the caller's string
 * and jumps back; there the structures are destroyed and the message thrown. Writing goes through
 * its own callbacks, so a failed fwrite or fflush keeps its errno text.
 */
#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "errors.h"

namespace bench::draw {

namespace {

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// libpng reports errors through a callback that must not return; the
// message is kept and the longjmp lands in the caller's setjmp.
void on_png_error(png_structp png, png_const_charp message) {
    auto *kept = static_cast<std::string *>(png_get_error_ptr(png));
    if (kept) *kept = message;
    // This does not return: control resumes at the setjmp in write_png or read_png.
    png_longjmp(png, 1);
}
// Warnings are dropped; they neither print nor stop the work.
void on_png_warning(png_structp, png_const_charp) {}

// libpng's own writer only says "Write Error"; this one keeps why.
struct WriteTarget {
    FILE *file;
    int error = 0;
};

void write_to_file(png_structp png, png_bytep data, size_t length) {
    auto *target = static_cast<WriteTarget *>(png_get_io_ptr(png));
    // A short write records errno and aborts through png_error. Its message reaches the thrown
    // BenchError by way of on_png_error.
    if (std::fwrite(data, 1, length, target->file) != length) {
        target->error = errno;
        png_error(png, std::strerror(errno));
    }
}

void flush_file(png_structp png) {
    auto *target = static_cast<WriteTarget *>(png_get_io_ptr(png));
    if (std::fflush(target->file) != 0) {
        target->error = errno;
        png_error(png, std::strerror(errno));
    }
}

}  // namespace

void write_png(const std::string &path, const Canvas &canvas) {
    if (canvas.width() <= 0 || canvas.height() <= 0)
        throw BenchError("cannot write " + path + ": the picture is empty");
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) throw BenchError("cannot write " + path + ": " + std::strerror(errno));

    bool opaque = true;
    // One pixel with alpha below 255 makes the file RGBA (4 bytes per pixel). A fully opaque
    // canvas is written as RGB (3 bytes per pixel).
    for (const Rgba &p : canvas.pixels()) opaque = opaque && p.a == 255;
    const int channels = opaque ? 3 : 4;
    // One row at a time: a whole copy of a large picture would double it.
    std::vector<png_byte> row(size_t(canvas.width()) * channels);

    std::string error;
    WriteTarget target{f.get()};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        throw BenchError("cannot write " + path + ": libpng could not start");
    }
    // Every later libpng failure returns here with setjmp nonzero, and `error` then holds the
    // stored message.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw BenchError("cannot write " + path + ": " + error);
    }
    png_set_write_fn(png, &target, write_to_file, flush_file);
    png_set_IHDR(png, info, png_uint_32(canvas.width()), png_uint_32(canvas.height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < canvas.height(); ++y) {
        size_t k = 0;
        for (int x = 0; x < canvas.width(); ++x) {
            Rgba p = canvas.at(x, y);
            row[k++] = p.r, row[k++] = p.g, row[k++] = p.b;
            if (!opaque) row[k++] = p.a;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // What the file system says on closing counts as much as each write.
    if (std::fflush(f.get()) != 0) throw BenchError("cannot write " + path + ": " + std::strerror(errno));
    // release() hands the FILE to fclose, so File does not close it a second time.
    if (std::fclose(f.release()) != 0) throw BenchError("cannot write " + path + ": " + std::strerror(errno));
}

Canvas read_png(const std::string &path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw BenchError("cannot read " + path + ": " + std::strerror(errno));
    png_byte signature[8];
    // The eight signature bytes are consumed here, and png_set_sig_bytes below tells libpng they
    // are already read.
    if (std::fread(signature, 1, 8, f.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        throw BenchError("cannot read " + path + ": it is not a PNG file");

    std::string error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw BenchError("cannot read " + path + ": libpng could not start");
    }
    std::vector<png_byte> data;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw BenchError("cannot read " + path + ": " + error);
    }
    png_init_io(png, f.get());
    png_set_sig_bytes(png, 8);
    // A file wider or taller than 16384 pixels makes libpng fail before any buffer is sized. That
    // also keeps w and h within int for the Canvas below.
    png_set_user_limits(png, 1u << 14, 1u << 14);
    png_read_info(png, info);
    // These transforms bring every input to 8-bit RGBA: palette and low-bit grey are expanded,
    // 16-bit channels cut to 8, grey copied into RGB, and an opaque 0xff alpha added where the
    // file has none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // This makes png_get_rowbytes report the transformed row, 4 bytes per pixel.
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    size_t stride = png_get_rowbytes(png, info);
    data.resize(stride * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = &data[y * stride];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    Canvas out(int(w), int(h), Rgba{});
    for (png_uint_32 y = 0; y < h; ++y)
        for (png_uint_32 x = 0; x < w; ++x) {
            // The x * 4 step relies on the transforms above giving exactly four bytes per pixel.
            const png_byte *p = &data[y * stride + x * 4];
            out.set(int(x), int(y), Rgba{p[0], p[1], p[2], p[3]});
        }
    return out;
}

}  // namespace bench::draw
