// The RIFF/WAVE reader over any bytes, as a "SOUND" resource would hand them.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_check::refused_cleanly([&] {
        bench::Wave w = bench::parse_wave(bench::Bytes(data, size));
        // The samples the sound library would keep lie inside the input.
        if (uint64_t(w.data_offset) + w.data_size > size) __builtin_trap();
        (void)w.frames();
    });
    return 0;
}
