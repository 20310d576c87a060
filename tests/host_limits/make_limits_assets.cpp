// Writes the limits fixture's pictures and sounds into a folder: the largest
// picture the bench loads and one a column over, a small needle, the largest
// sound it keeps and one two bytes over.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// An 8-bit BMP file whose pixel (x, y) is fill(x, y); palette entry 0 black.
template <class Fill>
std::vector<uint8_t> bitmap(int width, int height, Fill fill) {
    uint32_t stride = uint32_t(width + 3) / 4 * 4, bits_at = 14 + 40 + 256 * 4;
    std::vector<uint8_t> b = {'B', 'M'};
    put32(b, bits_at + stride * uint32_t(height));
    put32(b, 0);
    put32(b, bits_at);
    for (uint32_t v : {40u, uint32_t(width), uint32_t(height)}) put32(b, v);
    put16(b, 1);
    put16(b, 8);
    for (uint32_t v : {0u, stride * uint32_t(height), 2835u, 2835u, 256u, 256u}) put32(b, v);
    for (int i = 0; i < 256; ++i) {  // blue, green, red, 0
        b.push_back(uint8_t(i));
        b.push_back(uint8_t(i ? 120 : 0));
        b.push_back(uint8_t(i ? 200 : 0));
        b.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y)
        for (uint32_t x = 0; x < stride; ++x) b.push_back(int(x) < width ? uint8_t(fill(int(x), y)) : 0);
    return b;
}

// A mono 8-bit PCM wave of exactly `total` bytes (even).
std::vector<uint8_t> wave(uint32_t total) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    put32(b, total - 8);
    for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
    put32(b, 16);
    for (uint32_t v : {1u, 1u}) put16(b, v);  // PCM, one channel
    put32(b, 11025);
    put32(b, 11025);
    put16(b, 1);
    put16(b, 8);
    for (char c : std::string("data")) b.push_back(uint8_t(c));
    put32(b, total - 44);
    b.resize(total, 128);
    return b;
}

bool save(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_limits_assets DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    constexpr uint32_t kMiB = 1024 * 1024;
    auto plain = [](int x, int y) { return (x / 64 + y / 64) % 2 + 1; };
    bool ok = save(dir + "/largest.bmp", bitmap(1024, 1024, plain)) &&
              save(dir + "/too_large.bmp", bitmap(1025, 1024, plain)) &&
              save(dir + "/needle.bmp", bitmap(16, 5, [](int, int y) { return y == 2 ? 7 : 0; })) &&
              save(dir + "/largest.wav", wave(4 * kMiB)) && save(dir + "/too_large.wav", wave(4 * kMiB + 2));
    if (!ok) {
        std::fprintf(stderr, "make_limits_assets: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
