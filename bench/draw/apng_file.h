// Animated PNG (APNG) files of canvases, written chunk by chunk here:
// Debian's libpng reads and writes still PNGs only.  The first frame is the
// file's ordinary image (IDAT), so a viewer without APNG shows it; each
// later frame is the rectangle that changed since the one before (fcTL and
// fdAT, no disposal, replacing what was there).  Loops for ever.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"

namespace bench::draw {

class Animation {
public:
    // Adds a frame shown for `delay_ms` milliseconds (1 to kMaxFrameDelay).
    // A frame equal to the one before lengthens that one's time instead.
    // Throws a BenchError sentence if the canvas is empty or its size is not
    // the first frame's.
    void add(const Canvas &frame, unsigned delay_ms);

    size_t frame_count() const { return frames_.size(); }
    uint64_t total_ms() const;
    int width() const { return width_; }
    int height() const { return height_; }

    // The whole file; the first frame must have been added.
    std::vector<uint8_t> encode() const;
    // Writes the file (encode()'s bytes) to `path`. Saved to the same path
    // again, it only patches the frame count and the last frame's time and
    // appends the new frames, so that saving after every frame costs what
    // the frame does. A failure is one BenchError sentence naming the file.
    void save(const std::string &path);

    static constexpr unsigned kMaxFrameDelay = 60000;

private:
    struct Frame {
        int x = 0, y = 0, width = 0, height = 0;  // the rectangle this frame replaces
        uint64_t delay_ms = 0;
        Canvas pixels;                              // that rectangle of the full frame
        // Its compressed rows, kept for the next encode (a script writes the
        // file again at each frame it adds).
        mutable std::vector<uint8_t> compressed;
        mutable int compressed_channels = 0;
    };

    std::vector<uint8_t> head_chunks() const;            // signature, IHDR, acTL
    std::vector<uint8_t> frame_control(size_t i) const;  // frame i's fcTL
    std::vector<uint8_t> frame_chunks(size_t i) const;   // its fcTL and IDAT or fdAT

    // Where the acTL chunk starts: after the signature and IHDR.
    static constexpr size_t kAnimationControlAt = 8 + 25;

    // What the last save left in its file.
    struct Saved {
        std::string path;
        int channels = 0;
        size_t frames = 0;
        std::vector<uint64_t> controls;  // each frame's fcTL offset
        uint64_t end = 0;                // where IEND starts
    } saved_;

    int width_ = 0, height_ = 0;
    bool opaque_ = true;  // every frame: RGB, else RGBA
    Canvas last_;         // the whole last frame, to find what changed
    std::vector<Frame> frames_;
};

}  // namespace bench::draw
