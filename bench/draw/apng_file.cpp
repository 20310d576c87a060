#include "apng_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "errors.h"

namespace bench::draw {

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Length, type, data, and the CRC of type and data.
void chunk(std::vector<uint8_t> &out, const char type[4], const std::vector<uint8_t> &data) {
    put32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, uInt(out.size() - start));
    put32(out, uint32_t(crc));
}

int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The rows of a picture, each behind the filter byte that makes it smallest
// by the usual measure (least sum of the filtered bytes read as signed),
// deflated into one zlib stream.
std::vector<uint8_t> image_data(const Canvas &picture, int channels) {
    const size_t stride = size_t(picture.width()) * channels;
    std::vector<uint8_t> raw, previous(stride, 0), row(stride), filtered(stride), best;
    raw.reserve((stride + 1) * size_t(picture.height()));
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            Rgba p = picture.at(x, y);
            uint8_t *o = &row[size_t(x) * channels];
            o[0] = p.r, o[1] = p.g, o[2] = p.b;
            if (channels == 4) o[3] = p.a;
        }
        long best_cost = -1;
        int best_filter = 0;
        for (int filter = 0; filter <= 4; ++filter) {
            long cost = 0;
            for (size_t i = 0; i < stride; ++i) {
                int a = i >= size_t(channels) ? row[i - channels] : 0, b = previous[i];
                int c = i >= size_t(channels) ? previous[i - channels] : 0;
                int predicted = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : paeth(a, b, c);
                filtered[i] = uint8_t(row[i] - predicted);
                cost += std::abs(int(int8_t(filtered[i])));
            }
            if (best_cost < 0 || cost < best_cost) {
                best_cost = cost;
                best_filter = filter;
                best = filtered;
            }
        }
        raw.push_back(uint8_t(best_filter));
        raw.insert(raw.end(), best.begin(), best.end());
        previous = row;
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK)
        throw BenchError("cannot compress an animation frame");
    out.resize(size);
    return out;
}

Canvas cut(const Canvas &from, int x0, int y0, int w, int h) {
    Canvas out(w, h, Rgba{});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.set(x, y, from.at(x0 + x, y0 + y));
    return out;
}

// A frame's time as the fraction fcTL holds (two 16-bit numbers):
// milliseconds while they fit, else hundredths, else the longest there is.
void put_delay(std::vector<uint8_t> &out, uint64_t ms) {
    if (ms <= 0xFFFF) {
        put16(out, uint16_t(ms));
        put16(out, 1000);
    } else {
        put16(out, uint16_t(std::min<uint64_t>((ms + 5) / 10, 0xFFFF)));
        put16(out, 100);
    }
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

}  // namespace

void Animation::add(const Canvas &frame, unsigned delay_ms) {
    if (frame.width() <= 0 || frame.height() <= 0) throw BenchError("the frame is empty");
    if (delay_ms < 1 || delay_ms > kMaxFrameDelay)
        throw BenchError("a frame's time of " + std::to_string(delay_ms) + " ms is out of range (1 to " +
                         std::to_string(kMaxFrameDelay) + ")");
    for (const Rgba &p : frame.pixels()) opaque_ = opaque_ && p.a == 255;
    if (frames_.empty()) {
        width_ = frame.width();
        height_ = frame.height();
        frames_.push_back({0, 0, width_, height_, delay_ms, frame, {}, 0});
        last_ = frame;
        return;
    }
    if (frame.width() != width_ || frame.height() != height_)
        throw BenchError("the frame is " + std::to_string(frame.width()) + " x " + std::to_string(frame.height()) +
                         " pixels, the animation's earlier frames " + std::to_string(width_) + " x " +
                         std::to_string(height_));
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (!(frame.at(x, y) == last_.at(x, y))) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) {
        frames_.back().delay_ms += delay_ms;
        return;
    }
    int w = x1 - x0 + 1, h = y1 - y0 + 1;
    frames_.push_back({x0, y0, w, h, delay_ms, cut(frame, x0, y0, w, h), {}, 0});
    last_ = frame;
}

uint64_t Animation::total_ms() const {
    uint64_t total = 0;
    for (const Frame &f : frames_) total += f.delay_ms;
    return total;
}

std::vector<uint8_t> Animation::head_chunks() const {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> data;
    put32(data, uint32_t(width_));
    put32(data, uint32_t(height_));
    data.insert(data.end(), {8, uint8_t(opaque_ ? 2 : 6), 0, 0, 0});  // 8 bits, RGB or RGBA, no interlace
    chunk(out, "IHDR", data);
    data.clear();
    put32(data, uint32_t(frames_.size()));
    put32(data, 0);  // plays for ever
    chunk(out, "acTL", data);
    return out;
}

// Sequence numbers run through every fcTL and fdAT: frame 0 has its fcTL
// only (its pixels are IDAT), each later frame an fcTL and one fdAT.
std::vector<uint8_t> Animation::frame_control(size_t i) const {
    const Frame &f = frames_[i];
    std::vector<uint8_t> data, out;
    put32(data, uint32_t(i == 0 ? 0 : 2 * i - 1));
    put32(data, uint32_t(f.width));
    put32(data, uint32_t(f.height));
    put32(data, uint32_t(f.x));
    put32(data, uint32_t(f.y));
    put_delay(data, f.delay_ms);
    data.push_back(0);  // dispose: leave the frame as it is
    data.push_back(0);  // blend: the rectangle replaces what was there
    chunk(out, "fcTL", data);
    return out;
}

std::vector<uint8_t> Animation::frame_chunks(size_t i) const {
    const Frame &f = frames_[i];
    const int channels = opaque_ ? 3 : 4;
    if (f.compressed_channels != channels) {
        f.compressed = image_data(f.pixels, channels);
        f.compressed_channels = channels;
    }
    std::vector<uint8_t> out = frame_control(i);
    if (i == 0) {
        chunk(out, "IDAT", f.compressed);
    } else {
        std::vector<uint8_t> data;
        put32(data, uint32_t(2 * i));
        data.insert(data.end(), f.compressed.begin(), f.compressed.end());
        chunk(out, "fdAT", data);
    }
    return out;
}

std::vector<uint8_t> Animation::encode() const {
    if (frames_.empty()) throw BenchError("the animation has no frames");
    std::vector<uint8_t> out = head_chunks();
    for (size_t i = 0; i < frames_.size(); ++i) {
        std::vector<uint8_t> part = frame_chunks(i);
        out.insert(out.end(), part.begin(), part.end());
    }
    chunk(out, "IEND", {});
    return out;
}

void Animation::save(const std::string &path) {
    using File = std::unique_ptr<FILE, FileCloser>;
    const int channels = opaque_ ? 3 : 4;
    File f;
    if (saved_.frames && saved_.path == path && saved_.channels == channels) f.reset(std::fopen(path.c_str(), "r+b"));
    auto put = [&](const std::vector<uint8_t> &bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
            throw BenchError("cannot write " + path + ": " + std::strerror(errno));
    };
    auto seek = [&](uint64_t offset) {
        if (std::fseek(f.get(), long(offset), SEEK_SET) != 0)
            throw BenchError("cannot write " + path + ": " + std::strerror(errno));
    };
    if (!f) {
        // The whole file: the first time, or when the colour type changed.
        f.reset(std::fopen(path.c_str(), "wb"));
        if (!f) throw BenchError("cannot write " + path + ": " + std::strerror(errno));
        saved_ = {path, channels, 0, {}, 0};
        std::vector<uint8_t> head = head_chunks();
        put(head);
        saved_.end = head.size();
    } else {
        // The frame count, and the time of the last frame written, which a
        // repeated frame may have lengthened; the new frames go in place of
        // IEND.
        std::vector<uint8_t> head = head_chunks();
        seek(kAnimationControlAt);
        put(std::vector<uint8_t>(head.begin() + kAnimationControlAt, head.end()));
        seek(saved_.controls.back());
        put(frame_control(saved_.frames - 1));
        seek(saved_.end);
    }
    for (size_t i = saved_.frames; i < frames_.size(); ++i) {
        std::vector<uint8_t> part = frame_chunks(i);
        saved_.controls.push_back(saved_.end);
        put(part);
        saved_.end += part.size();
    }
    saved_.frames = frames_.size();
    std::vector<uint8_t> end;
    chunk(end, "IEND", {});
    put(end);
    if (std::fflush(f.get()) != 0) throw BenchError("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace bench::draw
