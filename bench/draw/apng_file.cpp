/*
 * Builds an APNG file by hand: PNG chunks are assembled with zlib's CRC and compression, and
 * nothing else reads or writes PNG. The first add() writes the whole file: signature, IHDR, acTL,
 * frame 0's fcTL, IDAT and IEND. Each later add() reopens the file and checks that it is still the
 * one written and of the size expected. It then either lengthens the last fcTL's time in place, or
 * finds the rectangle that changed and writes fcTL and fdAT over the old IEND before rewriting
 * acTL. The offsets end_ and last_control_at_ are what let these writes land in place.
 */
#include "apng_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace bench::draw {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Where the acTL chunk starts: after the signature and IHDR.
constexpr uint64_t kCountAt = 8 + 25;
// Length, type and CRC with no data.
constexpr size_t kIendBytes = 12;

// Big-endian, as PNG wants: 0x01020304 is written 01 02 03 04.
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Length, type, data, and the CRC of type and data.
void chunk(std::vector<uint8_t> &out, const char type[4], const std::vector<uint8_t> &data) {
    // The length counts the data only, and the CRC covers type and data but not the length, which
    // is why it starts at `start`.
    put32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, uInt(out.size() - start));
    put32(out, uint32_t(crc));
}

std::vector<uint8_t> end_chunk() {
    std::vector<uint8_t> out;
    chunk(out, "IEND", {});
    return out;
}

int paeth(int a, int b, int c) {
    // Takes a (left), b (above) or c (upper left), whichever is nearest to a + b - c, with ties
    // going to a, then b. With a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c.
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

int predicted(int filter, int a, int b, int c) {
    switch (filter) {
    case 1: return a;
    case 2: return b;
    // Filter 0 predicts 0, so its bytes are the row itself; the average rounds down.
    case 3: return (a + b) / 2;
    case 4: return paeth(a, b, c);
    default: return 0;
    }
}

// The rows of a picture, each behind the filter byte that makes it smallest
// by the usual measure (least sum of the filtered bytes read as signed),
// deflated into one zlib stream.
std::vector<uint8_t> image_data(const Canvas &picture, int channels) {
    // Bytes per row without the filter byte: a 100-pixel RGB row is 300.
    const size_t stride = size_t(picture.width()) * channels;
    // previous starts as zeros, so the top row's b and c are 0.
    std::vector<uint8_t> raw, previous(stride, 0), row(stride), filtered(stride), best;
    raw.reserve((stride + 1) * size_t(picture.height()));
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            Rgba p = picture.at(x, y);
            uint8_t *o = &row[size_t(x) * channels];
            o[0] = p.r, o[1] = p.g, o[2] = p.b;
            if (channels == 4) o[3] = p.a;
        }
        // -1 means no filter tried yet, and the strict < keeps the lower filter number on a tie.
        long best_cost = -1;
        int best_filter = 0;
        for (int filter = 0; filter <= 4; ++filter) {
            long cost = 0;
            for (size_t i = 0; i < stride; ++i) {
                int a = i >= size_t(channels) ? row[i - channels] : 0, b = previous[i];
                int c = i >= size_t(channels) ? previous[i - channels] : 0;
                filtered[i] = uint8_t(row[i] - predicted(filter, a, b, c));
                // A byte read as signed costs its distance from 0, so 0xff costs 1, not 255.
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
        // Prediction uses the unfiltered bytes of the row above.
        previous = row;
    }
    // compressBound gives room for the worst case, and compress2 then shrinks size to what it
    // wrote.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK)
        throw BenchError("cannot compress an animation frame");
    out.resize(size);
    return out;
}

// The picture that image_data made of an RGB rectangle, read back.
Canvas read_rgb_image(const uint8_t *data, size_t size, int width, int height) {
    const size_t stride = size_t(width) * 3;
    std::vector<uint8_t> raw((stride + 1) * size_t(height));
    uLongf unpacked = uLongf(raw.size());
    // The stream must unpack to exactly height rows of stride+1 bytes, or the rectangle read from
    // fcTL does not match the data.
    if (uncompress(raw.data(), &unpacked, data, uLong(size)) != Z_OK || unpacked != raw.size())
        throw BenchError("its frame data does not unpack to the frame's rectangle");
    Canvas out(width, height, Rgba{});
    std::vector<uint8_t> previous(stride, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = &raw[size_t(y) * (stride + 1)];
        int filter = row[0];
        if (filter > 4) throw BenchError("a row has the unknown filter " + std::to_string(filter));
        uint8_t *bytes = row + 1;
        for (size_t i = 0; i < stride; ++i) {
            int a = i >= 3 ? bytes[i - 3] : 0, b = previous[i], c = i >= 3 ? previous[i - 3] : 0;
            // Unfilters in place from left to right, so bytes[i - 3] is already restored when it
            // serves as `a`.
            bytes[i] = uint8_t(bytes[i] + predicted(filter, a, b, c));
        }
        for (int x = 0; x < width; ++x) out.set(x, y, Rgba{bytes[3 * x], bytes[3 * x + 1], bytes[3 * x + 2], 255});
        previous.assign(bytes, bytes + stride);
    }
    return out;
}

// The rectangle must lie inside `from`.
Canvas cut(const Canvas &from, int x0, int y0, int w, int h) {
    Canvas out(w, h, Rgba{});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.set(x, y, from.at(x0 + x, y0 + y));
    return out;
}

bool opaque(const Canvas &c) {
    return std::all_of(c.pixels().begin(), c.pixels().end(), [](const Rgba &p) { return p.a == 255; });
}

std::vector<uint8_t> head_chunks(int width, int height, int channels) {
    std::vector<uint8_t> out(kSignature, kSignature + 8), data;
    put32(data, uint32_t(width));
    put32(data, uint32_t(height));
    // Colour type 2 is RGB and 6 is RGBA.
    data.insert(data.end(), {8, uint8_t(channels == 3 ? 2 : 6), 0, 0, 0});  // 8 bits, RGB or RGBA, no interlace
    chunk(out, "IHDR", data);
    return out;
}

// Closes a descriptor when it goes.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Its data is always 8 bytes, so the chunk is always 20 bytes and can be overwritten in place at
// kCountAt.
std::vector<uint8_t> Animation::count_chunk() const {
    std::vector<uint8_t> data, out;
    put32(data, uint32_t(frames_));
    put32(data, 0);  // plays for ever
    chunk(out, "acTL", data);
    return out;
}

// Sequence numbers run through every fcTL and fdAT: frame 0 has its fcTL
// only (its pixels are IDAT), each later frame an fcTL and one fdAT.
std::vector<uint8_t> Animation::control_chunk(uint32_t sequence, const Rect &r, uint64_t delay_ms) const {
    // Data is 26 bytes in every case: sequence, width, height, x, y, delay as numerator over 1000,
    // and two mode bytes. The fixed length lets set_last_delay overwrite an fcTL in place.
    std::vector<uint8_t> data, out;
    put32(data, sequence);
    put32(data, uint32_t(r.width));
    put32(data, uint32_t(r.height));
    put32(data, uint32_t(r.x));
    put32(data, uint32_t(r.y));
    // uint16_t keeps only the low 16 bits, so callers hold delay_ms to kLongestFrame.
    put16(data, uint16_t(delay_ms));  // at most kLongestFrame
    put16(data, 1000);
    data.push_back(0);  // dispose: leave the frame as it is
    data.push_back(0);  // blend: the rectangle replaces what was there
    chunk(out, "fcTL", data);
    return out;
}

void Animation::write_at(int fd, uint64_t offset, const std::vector<uint8_t> &bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        // A short write is carried on from where it stopped; EINTR is retried, and a write of zero
        // bytes is refused as EIO.
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw BenchError("cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO));
        done += size_t(n);
    }
}

int Animation::open_file() const {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw BenchError("cannot write " + path_ + ": " + std::strerror(errno));
    struct stat st;
    // The file is accepted only if it is the same device and inode that was written and exactly
    // end_ plus IEND long, so a replaced or grown file is refused before anything is written.
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_dev) != device_ || uint64_t(st.st_ino) != inode_ ||
        uint64_t(st.st_size) != end_ + kIendBytes) {
        ::close(fd);
        throw BenchError(path_ + " is no longer the animation written there (it was replaced or changed "
                         "since its last frame)");
    }
    return fd;
}

void Animation::append_frame(int fd, const Rect &r, const Canvas &pixels, uint64_t delay_ms) {
    // With frames_ frames already written, the new frame's fcTL is 2·frames_−1 and its fdAT
    // 2·frames_: the second frame gets 1 and 2, the third 3 and 4.
    std::vector<uint8_t> part = control_chunk(uint32_t(2 * frames_ - 1), r, delay_ms), data;
    put32(data, uint32_t(2 * frames_));
    std::vector<uint8_t> packed = image_data(pixels, channels_);
    data.insert(data.end(), packed.begin(), packed.end());
    chunk(part, "fdAT", data);
    std::vector<uint8_t> end = end_chunk();
    part.insert(part.end(), end.begin(), end.end());
    // The frame first, over the old IEND; the count that announces it after.
    write_at(fd, end_, part);
    last_control_at_ = end_;
    // end_ moves past the new frame but stays before the new IEND.
    end_ += part.size() - kIendBytes;
    ++frames_;
    write_at(fd, kCountAt, count_chunk());
    last_rect_ = r;
    last_delay_ = delay_ms;
}

void Animation::set_last_delay(int fd, uint64_t delay_ms) {
    // The last frame, index frames_−1, had fcTL sequence 2·(frames_−1)−1, or 0 for the first: with
    // 3 frames that is 3.
    uint32_t sequence = frames_ == 1 ? 0 : uint32_t(2 * frames_ - 3);
    write_at(fd, last_control_at_, control_chunk(sequence, last_rect_, delay_ms));
    last_delay_ = delay_ms;
}

std::string Animation::refusal(const Canvas &frame, unsigned delay_ms) const {
    // Checks size only once a first frame has fixed it.
    if (frame.width() <= 0 || frame.height() <= 0) return "the frame is empty";
    if (delay_ms < 1 || delay_ms > kMaxFrameDelay)
        return "a frame's time of " + std::to_string(delay_ms) + " ms is out of range (1 to " +
               std::to_string(kMaxFrameDelay) + ")";
    if (frames_ && (frame.width() != width_ || frame.height() != height_))
        return "the frame is " + std::to_string(frame.width()) + " x " + std::to_string(frame.height()) +
               " pixels, the animation's earlier frames " + std::to_string(width_) + " x " + std::to_string(height_);
    return "";
}

void Animation::add(const Canvas &frame, unsigned delay_ms) {
    if (std::string why = refusal(frame, delay_ms); !why.empty()) throw BenchError(why);
    if (frames_ == 0) {
        // The whole file: a still picture that is also an animation of one frame.
        // O_NONBLOCK: a FIFO put there meanwhile refuses instead of waiting.
        Descriptor f{::open(path_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666)};
        if (f.fd < 0) throw BenchError("cannot write " + path_ + ": " + std::strerror(errno));
        struct stat st;
        // fstat on the opened descriptor checks the file actually opened; truncation waits until
        // it is known to be regular.
        if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw BenchError("cannot write " + path_ + ": it is not a regular file");
        if (::ftruncate(f.fd, 0) != 0) throw BenchError("cannot write " + path_ + ": " + std::strerror(errno));
        width_ = frame.width();
        height_ = frame.height();
        // The first frame decides RGB or RGBA.
        channels_ = opaque(frame) ? 3 : 4;
        frames_ = 1;
        last_rect_ = {0, 0, width_, height_};
        last_delay_ = delay_ms;
        std::vector<uint8_t> file = head_chunks(width_, height_, channels_), more = count_chunk();
        file.insert(file.end(), more.begin(), more.end());
        // Signature, IHDR and the 20-byte acTL put frame 0's fcTL at 53.
        last_control_at_ = file.size();
        more = control_chunk(0, last_rect_, delay_ms);
        file.insert(file.end(), more.begin(), more.end());
        chunk(file, "IDAT", image_data(frame, channels_));
        end_ = file.size();
        more = end_chunk();
        file.insert(file.end(), more.begin(), more.end());
        write_at(f.fd, 0, file);
        // The identity is taken from the descriptor written, for open_file's later check.
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
        last_ = frame;
        total_ms_ = delay_ms;
        return;
    }
    Descriptor f{open_file()};
    if (channels_ == 3 && !opaque(frame)) {
        rewrite_as_rgba(f.fd);
        // rewrite_as_rgba closes the descriptor it was given. Reopening then finds the renamed
        // file, checked against the identity and end_ the rewrite recorded.
        f.fd = -1;  // closed by the rewrite
        f.fd = open_file();
    }
    // The box starts empty (x0 past the right edge, x1 at -1) and grows to hold every changed
    // pixel: changes at (2,3) and (5,1) give x 2, y 1, width 4, height 3.
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (!(frame.at(x, y) == last_.at(x, y))) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) {
        // The same picture, longer; past what one frame holds, a further
        // frame repeats one pixel for the rest.
        uint64_t delay = last_delay_ + delay_ms;
        // With 60000 ms already shown and 10000 more, 70000 exceeds 65535, so the last frame gets
        // 65535 and a 1x1 frame copied from last_ carries the remaining 4465 ms.
        if (delay <= kLongestFrame) {
            set_last_delay(f.fd, delay);
        } else {
            set_last_delay(f.fd, kLongestFrame);
            append_frame(f.fd, {0, 0, 1, 1}, cut(last_, 0, 0, 1, 1), delay - kLongestFrame);
        }
    } else {
        Rect r{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
        append_frame(f.fd, r, cut(frame, r.x, r.y, r.width, r.height), delay_ms);
        // last_ changes only when the picture did.
        last_ = frame;
    }
    total_ms_ += delay_ms;
}

// The file again as RGBA, each frame's pixels read back from the file, so
// that no frame needs to be kept: written beside it and put in its place
// whole, so the file is a valid animation before and after.
void Animation::rewrite_as_rgba(int fd) {
    // Takes ownership of fd. The chunks from acTL up to end_ are walked one at a time: acTL and
    // fcTL are copied unchanged with their CRCs. IDAT and fdAT are unpacked as RGB at the size of
    // the latest fcTL's rectangle and packed again as RGBA, so each frame is expected to sit in
    // one data chunk.
    Descriptor in{fd};
    std::string partial = path_ + ".rgba-partial";
    Descriptor out{::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (out.fd < 0) throw BenchError("cannot write " + partial + ": " + std::strerror(errno));
    auto read_at = [&](uint64_t offset, size_t size) {
        std::vector<uint8_t> bytes(size);
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pread(in.fd, bytes.data() + done, size - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw BenchError("cannot read " + path_ + " back to make it RGBA");
            done += size_t(n);
        }
        return bytes;
    };
    // From here on, append_frame packs four channels.
    channels_ = 4;
    std::vector<uint8_t> written = head_chunks(width_, height_, 4);
    uint64_t at = 8 + 25, out_at = 0, last_control = 0;
    auto put = [&](const std::vector<uint8_t> &bytes) {
        write_at(out.fd, out_at, bytes);
        out_at += bytes.size();
    };
    put(written);
    Rect rect;
    try {
        while (at < end_) {
            std::vector<uint8_t> head = read_at(at, 8);
            uint32_t length = get32(head.data());
            std::string type(head.begin() + 4, head.end());
            std::vector<uint8_t> whole = read_at(at, 12 + size_t(length));
            if (type == "fcTL") {
                // fcTL data starts at 8: sequence at 8, then width at 12, height at 16, x at 20, y
                // at 24.
                rect = {int(get32(&whole[20])), int(get32(&whole[24])), int(get32(&whole[12])), int(get32(&whole[16]))};
                last_control = out_at;
            }
            if (type == "IDAT" || type == "fdAT") {
                size_t skip = type == "fdAT" ? 4 : 0;
                Canvas pixels = read_rgb_image(&whole[8 + skip], length - skip, rect.width, rect.height);
                // An fdAT keeps its 4-byte sequence number in front of the new pixels.
                std::vector<uint8_t> data(whole.begin() + 8, whole.begin() + 8 + long(skip)), again;
                std::vector<uint8_t> packed = image_data(pixels, 4);
                data.insert(data.end(), packed.begin(), packed.end());
                chunk(again, type.c_str(), data);
                put(again);
            } else {
                put(whole);
            }
            at += 12 + length;
        }
    } catch (const BenchError &e) {
        ::unlink(partial.c_str());
        throw BenchError("cannot make " + path_ + " RGBA: " + e.what());
    }
    // Recompressed frames change every offset after IHDR, so end_ and last_control_at_ are taken
    // from the new file.
    end_ = out_at;
    last_control_at_ = last_control;
    put(end_chunk());
    // The partial file sits in the same directory as path_, so rename puts it in place in one
    // step.
    if (::rename(partial.c_str(), path_.c_str()) != 0) {
        int error = errno;
        ::unlink(partial.c_str());
        throw BenchError("cannot write " + path_ + ": " + std::strerror(error));
    }
    struct stat st;
    // The renamed file is a new inode, which open_file will compare against from now on.
    if (::fstat(out.fd, &st) == 0) {
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
    }
}

}  // namespace bench::draw
