// RIFF/WAVE files as stored in "SOUND" resources: uncompressed PCM only.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes.h"

namespace bench {

struct Wave {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    uint32_t data_offset = 0;  // of the samples within the file
    uint32_t data_size = 0;
    uint32_t frames() const { return block_align ? data_size / block_align : 0; }
};

// Throws FormatError with the reason alone ("data chunk runs past the end");
// callers put the resource's name in front.
Wave parse_wave(Bytes file);

}  // namespace bench
