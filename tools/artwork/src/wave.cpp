#include "wave.h"
#include "le_bytes.h"

#include "shade.h"

namespace {
void put_tag(std::vector<uint8_t>& v, const char* tag)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(tag[i]));
}
}  // namespace

std::vector<uint8_t> click_wave_bytes()
{
    // Full-scale noise, hard clipped at both limits, so the click starts and
    // stops at full loudness like a snap-action contact.
    XorShift32 rng(0xC11C4u);
    std::vector<uint8_t> samples;
    for (int i = 0; i < kClickSamples; ++i) {
        int v = int(rng.next() >> 24) - 128;  // -128..127
        int s = 128 + v * 3 / 2;
        if (s < kClickLow) s = kClickLow;
        if (s > kClickHigh) s = kClickHigh;
        samples.push_back(uint8_t(s));
    }

    std::vector<uint8_t> v;
    put_tag(v, "RIFF");
    put32(v, 4 + (8 + 16) + (8 + kClickSamples + 1));
    put_tag(v, "WAVE");
    put_tag(v, "fmt ");
    put32(v, 16);
    put16(v, 1);      // PCM
    put16(v, 1);      // mono
    put32(v, 22050);  // samples per second
    put32(v, 22050);  // bytes per second
    put16(v, 1);      // bytes per frame
    put16(v, 8);      // bits per sample
    put_tag(v, "data");
    put32(v, kClickSamples);
    v.insert(v.end(), samples.begin(), samples.end());
    v.push_back(0);  // pad to an even chunk end
    return v;
}
