// The switch's click: a short burst of noise as a RIFF/WAVE file.
#pragma once

#include <cstdint>
#include <vector>

// 22050 Hz, mono, unsigned 8-bit, 127 samples, padded to an even length.
std::vector<uint8_t> click_wave_bytes();

constexpr int kClickSamples = 127;
constexpr int kClickLow = 27, kClickHigh = 222;
