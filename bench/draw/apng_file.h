// Animated PNG (APNG) files of canvases, written chunk by chunk here:
// Debian's libpng reads and writes still PNGs only.  The first frame is the
// file's ordinary image (IDAT), so a viewer without APNG shows it; each
// later frame is the rectangle that changed since the one before (fcTL and
// fdAT, no disposal, replacing what was there).  Loops for ever.
//
// The file is brought up to date at every frame and is a whole APNG after
// each one: a new frame is written in place of IEND before the frame count
// that announces it is raised, and a repeated frame only lengthens the last
// one's time.  Only what the next frame needs is kept in memory (the whole
// last frame, and where the last frame's control chunk and IEND are), never
// the frames written, so a long animation costs what its picture does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"

namespace bench::draw {

class Animation {
public:
    // The longest time one `add` may give a frame.
    static constexpr unsigned kMaxFrameDelay = 60000;
    // The longest time a frame's control chunk holds exactly (milliseconds
    // over 1000, each a 16-bit number).  A frame shown longer (equal frames
    // in a row) is continued in a further frame that repeats one pixel, so
    // the file shows it as long as the trace says.
    static constexpr unsigned kLongestFrame = 65535;

    // An animation that writes `path` when its first frame comes.
    explicit Animation(std::string path) : path_(std::move(path)) {}

    // Adds a frame shown for `delay_ms` milliseconds (1 to kMaxFrameDelay)
    // and writes it to the file.  A frame equal to the one before lengthens
    // that one's time instead.  A frame with transparent pixels turns an
    // opaque (RGB) animation into RGBA: the file is written again, a frame
    // at a time, read back from itself.  Throws a BenchError sentence if
    // the canvas is empty or its size is not the first frame's, or the file
    // cannot be written ("cannot write PATH: ...", or the file was replaced
    // since the last frame).
    void add(const Canvas &frame, unsigned delay_ms);
    // Why add() would refuse the frame itself, or "" (the file aside).
    std::string refusal(const Canvas &frame, unsigned delay_ms) const;

    size_t frame_count() const { return frames_; }  // as the file holds them
    uint64_t total_ms() const { return total_ms_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::string &path() const { return path_; }

    // The file it writes (device and inode), once the first frame is
    // written: the animation owns that file whatever path spells it.
    uint64_t file_device() const { return device_; }
    uint64_t file_inode() const { return inode_; }

    // What an animation of a width x height picture keeps between frames.
    static uint64_t kept_bytes(int width, int height) { return uint64_t(width) * uint64_t(height) * sizeof(Rgba); }

private:
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    int open_file() const;  // the file, checked to be the one written so far
    void write_at(int fd, uint64_t offset, const std::vector<uint8_t> &bytes) const;
    void append_frame(int fd, const Rect &rect, const Canvas &pixels, uint64_t delay_ms);
    void set_last_delay(int fd, uint64_t delay_ms);
    void rewrite_as_rgba(int fd);
    std::vector<uint8_t> control_chunk(uint32_t sequence, const Rect &rect, uint64_t delay_ms) const;
    std::vector<uint8_t> count_chunk() const;

    std::string path_;
    uint64_t device_ = 0, inode_ = 0;
    int width_ = 0, height_ = 0;
    int channels_ = 3;  // RGB while every frame is opaque, then RGBA
    Canvas last_;       // the whole last frame, to find what changed
    size_t frames_ = 0;
    uint64_t total_ms_ = 0;
    Rect last_rect_;           // the last frame's rectangle
    uint64_t last_delay_ = 0;  // and its time
    uint64_t last_control_at_ = 0;  // where its fcTL starts
    uint64_t end_ = 0;              // where IEND starts
};

}  // namespace bench::draw
