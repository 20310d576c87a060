/*
 * Checks a RIFF/WAVE file and returns its PCM format and where its samples lie. parse_wave walks
 * the chunks after the 12-byte RIFF header. It reads the format from the fmt chunk, records the
 * data chunk's offset and size, and skips any other chunk. Both chunks must be present, with fmt
 * first, and the RIFF size is checked against the file only after the walk.
 */
#include "wave.h"

#include <algorithm>

namespace bench {

Wave parse_wave(Bytes file) {
    // The file opens with "RIFF", a 32-bit size counting from offset 8, and "WAVE".
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) throw FormatError("no RIFF header");
    if (std::memcmp(file.data() + 8, "WAVE", 4) != 0) throw FormatError("not a WAVE file");
    uint32_t riff_size = load_u32(file.data() + 4);
    // Chunks are checked against the smaller of the RIFF size and the file,
    // so a short file names the chunk that it cuts.
    uint64_t end = std::min<uint64_t>(8 + uint64_t(riff_size), file.size());
    Wave w;
    bool have_fmt = false, have_data = false;
    uint64_t at = 12;
    // The walk stops once fewer than 8 bytes, a chunk header, remain before end; more than 1024
    // chunks are refused.
    for (unsigned chunks = 0; at + 8 <= end; ++chunks) {
        if (chunks >= 1024) throw FormatError("too many chunks");
        const uint8_t *h = file.data() + at;
        uint32_t size = load_u32(h + 4);
        uint64_t body = at + 8;
        bool is_fmt = std::memcmp(h, "fmt ", 4) == 0, is_data = std::memcmp(h, "data", 4) == 0;
        // The message names the chunk that overruns when it is fmt or data, so the caller can tell
        // which part is cut.
        if (!fits(body, size, end)) {
            if (is_fmt) throw FormatError("fmt chunk runs past the end");
            if (is_data) throw FormatError("data chunk runs past the end");
            throw FormatError("a chunk runs past the end");
        }
        if (is_fmt) {
            if (size < 16) throw FormatError("fmt chunk is too short");
            const uint8_t *f = file.data() + body;
            // The fields are little-endian: tag, channels, sample rate, byte rate, block
            // alignment, bits per sample. Only tag 1 is accepted.
            uint16_t tag = uint16_t(f[0] | f[1] << 8);
            if (tag != 1) throw FormatError("not PCM (format " + std::to_string(tag) + ")");
            w.channels = uint16_t(f[2] | f[3] << 8);
            w.sample_rate = load_u32(f + 4);
            w.byte_rate = load_u32(f + 8);
            w.block_align = uint16_t(f[12] | f[13] << 8);
            w.bits_per_sample = uint16_t(f[14] | f[15] << 8);
            if (w.channels == 0) throw FormatError("no channels");
            if (w.bits_per_sample != 8 && w.bits_per_sample != 16)
                throw FormatError(std::to_string(w.bits_per_sample) + " bits per sample");
            // Two channels of 16 bits need block_align 4, and at 22050 Hz a byte rate of 88200.
            if (w.block_align != w.channels * w.bits_per_sample / 8)
                throw FormatError("block alignment " + std::to_string(w.block_align) + " does not fit the format");
            if (w.sample_rate == 0 || w.byte_rate != uint64_t(w.sample_rate) * w.block_align)
                throw FormatError("byte rate " + std::to_string(w.byte_rate) + " does not fit the format");
            have_fmt = true;
        } else if (is_data) {
            if (!have_fmt) throw FormatError("data chunk comes before the fmt chunk");
            // A second data chunk replaces the first's offset and size.
            w.data_offset = uint32_t(body);
            w.data_size = size;
            have_data = true;
        }
        // An odd-sized chunk is followed by one pad byte: a size of 7 puts the next header at body
        // + 8.
        at = body + size + (size & 1);  // chunks start on even offsets
    }
    if (!have_fmt) throw FormatError("no fmt chunk");
    if (!have_data) throw FormatError("no data chunk");
    // Checked after the walk, so a cut chunk is reported first; a RIFF size beyond the file is
    // still refused even when every chunk fits.
    if (!fits(8, riff_size, file.size())) throw FormatError("RIFF size runs past the end");
    return w;
}

}  // namespace bench
