// An RGBA picture in memory: the bench's frame buffer, and every picture
// the previews and the contact sheet are made of.  Colours are 8-bit,
// straight (not premultiplied) alpha, rows top first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench::draw {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba &, const Rgba &) = default;
};

class Canvas {
public:
    Canvas() = default;
    Canvas(int width, int height, Rgba fill);

    int width() const { return width_; }
    int height() const { return height_; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    Rgba at(int x, int y) const { return pixels_[index(x, y)]; }
    void set(int x, int y, Rgba c) { pixels_[index(x, y)] = c; }
    void fill(Rgba c);
    void fill_rect(int x, int y, int w, int h, Rgba c);  // clipped

    // Lays `c` over the pixel, `coverage` of 255 meaning fully.  The colour's
    // own alpha is multiplied in.  Pixels outside the canvas are ignored.
    void blend(int x, int y, Rgba c, unsigned coverage = 255);

    // Copies `src` with its top left at (x, y), each pixel enlarged to a
    // `scale` x `scale` block (nearest neighbour, so pixels stay honest).
    void paste(const Canvas &src, int x, int y, int scale = 1);

    const std::vector<Rgba> &pixels() const { return pixels_; }

private:
    std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(width_) + std::size_t(x); }

    int width_ = 0;
    int height_ = 0;
    std::vector<Rgba> pixels_;
};

}  // namespace bench::draw
