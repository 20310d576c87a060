// The background bitmap reader over any bytes, as a panel's file= names
// them; every pixel is read back.
#include <cstddef>
#include <cstdint>

#include "dib.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_check::refused_cleanly([&] {
        bench::RgbImage image = bench::parse_bmp_file(bench::Bytes(data, size), "panel.bmp");
        unsigned sum = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) sum += image.at(x, y).g;
        (void)sum;
    });
    return 0;
}
