/*
 * Turns a coverage-weighted picture into an 8-bit palette bitmap. flatten drops pixels below the
 * coverage threshold and fades partly covered ones towards the fringe colour. quantize builds a
 * histogram of the opaque colours, median-cuts it into at most 255 buckets and gives each bucket's
 * weighted mean to palette entries 1 to 255. It then maps every opaque pixel to its nearest entry.
 * bmp_bytes writes the header, the palette and the padded rows. Transparent pixels keep index 0,
 * which stays black, so flatten and mean_color lift an exact black result to 1,1,1.
 */
#include "indexed.h"
#include "le_bytes.h"

#include <algorithm>
#include <map>

TrueColorImage flatten(const PixelImage& img)
{
    TrueColorImage out;
    out.w = img.w;
    out.h = img.h;
    out.color.resize(img.color.size());
    out.opaque.resize(img.color.size());
    for (size_t i = 0; i < img.color.size(); ++i) {
        double a = img.coverage[i];
        // Pixels below the threshold keep the zero colour and opaque = 0 left by resize.
        if (a < kOpaqueCoverage) continue;
        // Lower coverage pulls the colour further towards kFringe, so a weak edge becomes a dark
        // rim and not a black one.
        Rgb c = clamp255(mix(kFringe, img.color[i], a));
        // Adding 0.5 before floor rounds each channel to the nearest integer.
        Color8 q{uint8_t(det::floor(c.r + 0.5)), uint8_t(det::floor(c.g + 0.5)),
                 uint8_t(det::floor(c.b + 0.5))};
        // Pure black would read as transparent; lift it to the darkest grey.
        if (q.r == 0 && q.g == 0 && q.b == 0) q = Color8{1, 1, 1};
        out.color[i] = q;
        out.opaque[i] = 1;
    }
    return out;
}

namespace {

// One distinct colour and the number of opaque pixels that have it.
struct Entry {
    Color8 c;
    uint32_t count;
};

int channel(const Color8& c, int k) { return k == 0 ? c.r : (k == 1 ? c.g : c.b); }

// A bucket is a contiguous slice of the entry list. Splitting sorts that slice in place, so the
// slices of different buckets never overlap.
struct Bucket {
    size_t begin, end;  // range in the entry list
    double error;       // weighted squared error about the mean
    int axis;           // channel with the largest spread
};

Bucket make_bucket(const std::vector<Entry>& e, size_t begin, size_t end)
{
    double n = 0, sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0};
    for (size_t i = begin; i < end; ++i)
        for (int k = 0; k < 3; ++k) {
            double v = channel(e[i].c, k);
            sum[k] += v * e[i].count;
            sq[k] += v * v * e[i].count;
        }
    for (size_t i = begin; i < end; ++i) n += e[i].count;
    Bucket b{begin, end, 0.0, 0};
    double best = -1;
    for (int k = 0; k < 3; ++k) {
        // The sum of squares minus sum squared over n gives the total squared deviation, weighted
        // by count. For values 0 and 10 with one pixel each: 100 - 100/2 = 50, which equals 5² +
        // 5².
        double var = sq[k] - sum[k] * sum[k] / n;
        // Green counts most to the eye, blue least.
        double weighted = var * (k == 1 ? 1.2 : (k == 0 ? 1.0 : 0.8));
        b.error += weighted;
        if (weighted > best) {
            best = weighted;
            b.axis = k;
        }
    }
    // A bucket of one colour cannot be split, so its error is set to exactly zero and the pick
    // loop passes over it.
    if (end - begin < 2) b.error = 0;
    return b;
}

Color8 mean_color(const std::vector<Entry>& e, const Bucket& b)
{
    uint64_t n = 0, s[3] = {0, 0, 0};
    for (size_t i = b.begin; i < b.end; ++i) {
        n += e[i].count;
        for (int k = 0; k < 3; ++k) s[k] += uint64_t(channel(e[i].c, k)) * e[i].count;
    }
    // Adding n/2 rounds the mean: s = 5 with n = 2 gives 3.
    Color8 c{uint8_t((s[0] + n / 2) / n), uint8_t((s[1] + n / 2) / n),
             uint8_t((s[2] + n / 2) / n)};
    if (c.r == 0 && c.g == 0 && c.b == 0) c = Color8{1, 1, 1};
    return c;
}

}  // namespace

IndexedImage quantize(const TrueColorImage& img)
{
    std::map<uint32_t, uint32_t> histogram;
    for (size_t i = 0; i < img.color.size(); ++i)
        if (img.opaque[i]) {
            const Color8& c = img.color[i];
            // Packs the colour into 24 bits. std::map keeps these keys sorted, so the entry list
            // starts in one fixed order.
            ++histogram[(uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b];
        }
    std::vector<Entry> entries;
    for (const auto& kv : histogram)
        entries.push_back({Color8{uint8_t(kv.first >> 16), uint8_t(kv.first >> 8),
                                  uint8_t(kv.first)},
                           kv.second});

    std::vector<Bucket> buckets;
    if (!entries.empty()) buckets.push_back(make_bucket(entries, 0, entries.size()));
    // At most 255 buckets, because index 0 is kept for transparency.
    while (buckets.size() < 255) {
        size_t pick = buckets.size();
        for (size_t i = 0; i < buckets.size(); ++i)
            if (buckets[i].error > 0 && (pick == buckets.size() || buckets[i].error > buckets[pick].error))
                pick = i;
        // Stops early once every bucket holds a single colour.
        if (pick == buckets.size()) break;
        Bucket b = buckets[pick];
        int axis = b.axis;
        // Full ordering key so the sort has one answer on every platform.
        std::sort(entries.begin() + long(b.begin), entries.begin() + long(b.end),
                  [axis](const Entry& x, const Entry& y) {
                      for (int k = 0; k < 3; ++k) {
                          // Compares the split axis first, then the other two channels in cyclic
                          // order.
                          int kk = (axis + k) % 3;
                          if (channel(x.c, kk) != channel(y.c, kk))
                              return channel(x.c, kk) < channel(y.c, kk);
                      }
                      return false;
                  });
        uint64_t total = 0, half = 0;
        for (size_t i = b.begin; i < b.end; ++i) total += entries[i].count;
        // A bucket with positive error has at least two entries. Starting the split at begin + 1
        // and stopping the scan at end - 1 keeps both halves non-empty.
        size_t split = b.begin + 1;
        // Splits where the running count first reaches half of the pixels. For counts 1, 1, 5 the
        // half never reaches 7 before the scan stops, so the halves are {1, 1} and {5}.
        for (size_t i = b.begin; i < b.end - 1; ++i) {
            half += entries[i].count;
            split = i + 1;
            if (half * 2 >= total) break;
        }
        // The lower half takes over the picked slot and the upper half is appended, so bucket i
        // stays palette entry i + 1.
        buckets[pick] = make_bucket(entries, b.begin, split);
        buckets.push_back(make_bucket(entries, split, b.end));
    }

    IndexedImage out;
    out.w = img.w;
    out.h = img.h;
    out.index.assign(img.color.size(), 0);
    // Unused entries get a neutral grey so no entry but 0 is black.
    for (size_t i = 1; i < 256; ++i) out.palette[i] = Color8{128, 128, 128};
    for (size_t i = 0; i < buckets.size(); ++i) out.palette[i + 1] = mean_color(entries, buckets[i]);
    size_t used = buckets.size();

    // A colour's nearest entry is worked out once and reused for every pixel of that colour.
    std::map<uint32_t, uint8_t> nearest;
    for (size_t p = 0; p < img.color.size(); ++p) {
        if (!img.opaque[p]) continue;
        const Color8& c = img.color[p];
        uint32_t key = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
        auto it = nearest.find(key);
        if (it == nearest.end()) {
            uint8_t best = 1;
            long best_d = -1;
            for (size_t i = 1; i <= used; ++i) {
                const Color8& q = out.palette[i];
                long dr = long(q.r) - c.r, dg = long(q.g) - c.g, db = long(q.b) - c.b;
                // A squared distance weighted 3:4:2 for red, green and blue. The strict < gives
                // ties to the lower index. A pixel may map to an entry other than its own bucket's
                // mean.
                long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (best_d < 0 || d < best_d) {
                    best_d = d;
                    best = uint8_t(i);
                }
            }
            it = nearest.emplace(key, best).first;
        }
        out.index[p] = it->second;
    }
    return out;
}

IndexedImage blank(int w, int h)
{
    IndexedImage out;
    out.w = w;
    out.h = h;
    // The palette is value-initialised, so every entry is black.
    out.index.assign(size_t(w) * h, 0);
    return out;
}

std::vector<uint8_t> bmp_bytes(const IndexedImage& img)
{
    // Rows are padded to a multiple of 4 bytes: a width of 61 gives a stride of 64.
    const uint32_t stride = (uint32_t(img.w) + 3) & ~3u;
    const uint32_t image_size = stride * uint32_t(img.h);
    // 14-byte file header, 40-byte info header and 256 four-byte palette entries: 1078 bytes.
    const uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<uint8_t> v;
    v.reserve(offset + image_size);
    v.push_back('B');
    v.push_back('M');
    put32(v, offset + image_size);
    put32(v, 0);  // two reserved words
    put32(v, offset);
    put32(v, 40);
    put32(v, uint32_t(img.w));
    put32(v, uint32_t(img.h));  // positive: bottom row first
    put16(v, 1);                // planes
    put16(v, 8);                // bits per pixel
    put32(v, 0);                // BI_RGB
    put32(v, image_size);
    put32(v, 0);  // pels per metre, x
    put32(v, 0);  // and y
    // Colours used and colours important are both the full 256.
    put32(v, 256);
    put32(v, 256);
    // Palette entries are written in blue, green, red order, followed by a zero byte.
    for (const Color8& c : img.palette) {
        v.push_back(c.b);
        v.push_back(c.g);
        v.push_back(c.r);
        v.push_back(0);
    }
    for (int y = img.h - 1; y >= 0; --y) {
        for (int x = 0; x < img.w; ++x) v.push_back(img.at(x, y));
        for (uint32_t x = uint32_t(img.w); x < stride; ++x) v.push_back(0);
    }
    return v;
}
