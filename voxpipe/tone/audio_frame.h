// The unit of audio inside the media process: 10 ms of 16-bit linear samples at 8 kHz, in the processor's
// byte order, kept in a str.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/string/str.h"

constexpr int frame_ms = 10;
constexpr int samples_per_frame = 80;
constexpr int frame_bytes = samples_per_frame * 2;
constexpr int sample_rate_hz = 8000;

inline int16_t sample_at(const str& frame, int index) {
    int16_t sample = 0;
    if (index >= 0 && 2 * index + 2 <= frame.length()) std::memcpy(&sample, frame.cbuffer() + 2 * index, 2);
    return sample;
}

inline str frame_of(std::span<const int16_t> samples) {
    str frame(static_cast<const unsigned char*>(nullptr), static_cast<int>(samples.size_bytes()));
    std::memcpy(frame.buffer(), samples.data(), samples.size_bytes());
    return frame;
}
