// The bitmap reader over any bytes, as a BITMAP resource would hand them.
#include <cstddef>
#include <cstdint>

#include "dib.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_check::refused_cleanly([&] {
        bench::Dib d = bench::parse_dib(bench::Bytes(data, size), "bitmap 0x1000");
        // Every pixel is a valid palette index: read each one as the drawing does.
        unsigned sum = 0;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) sum += d.palette.at(d.at(x, y)).r;
        (void)sum;
    });
    return 0;
}
