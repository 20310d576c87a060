// The background bitmap reader over any bytes, as a panel's file= names
// them; every pixel is read back.  The panel reads a background only as far
// as its headers say (bmp_file_extent), so that is held here too: where the
// headers give an extent, the bytes up to it read as the same picture as
// the whole file; where they give none, the file's start is refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "dib.h"
#include "fuzz_check.h"

namespace {

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool same(const bench::RgbImage &a, const bench::RgbImage &b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return false;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i].r != b.pixels[i].r || a.pixels[i].g != b.pixels[i].g || a.pixels[i].b != b.pixels[i].b) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bench::Bytes whole(data, size);
    std::optional<bench::RgbImage> image;
    fuzz_check::refused_cleanly([&] {
        image = bench::parse_bmp_file(whole, "panel.bmp");
        unsigned sum = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) sum += image->at(x, y).g;
        (void)sum;
    });
    std::optional<bench::BmpExtent> extent = bench::bmp_file_extent(whole.first(std::min(size, bench::kBmpHeadBytes)));
    constexpr size_t kEnoughToRefuse = 65536;  // what the panel hands over when the headers give no extent
    std::optional<bench::RgbImage> part;
    fuzz_check::refused_cleanly([&] {
        part = bench::parse_bmp_file(whole.first(std::min<uint64_t>(size, extent ? extent->end : kEnoughToRefuse)),
                                     "panel.bmp");
    });
    if (!extent && part) finding("headers with no extent, and yet the file's start was read as a picture");
    if (extent && image && !part) finding("the bytes the headers cover were refused, the whole file was not");
    if (extent && image && !same(*image, *part)) finding("the bytes the headers cover read as another picture");
    if (extent && part && (part->width != extent->width || part->height != extent->height))
        finding("the picture's size is not the one its headers gave");
    return 0;
}
