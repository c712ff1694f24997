// Samples and payloads as the codecs take them, in this machine's byte order and in 10 ms frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/string/str.h"
#include "voxpipe/codec/codec.h"

inline constexpr int frame_samples = 80; // 10 ms

inline str to_str(const std::vector<int16_t>& samples) {
    return str(reinterpret_cast<const unsigned char*>(samples.data()), static_cast<int>(samples.size() * 2));
}

inline std::vector<int16_t> to_samples(const str& bytes) {
    std::vector<int16_t> samples(bytes.length() / 2);
    std::memcpy(samples.data(), bytes.cbuffer(), samples.size() * 2);
    return samples;
}

inline std::vector<uint8_t> to_bytes(const str& bytes) {
    return {bytes.cbuffer(), bytes.cbuffer() + bytes.length()};
}

// Codes a signal in 10 ms frames, as the send path does.
inline str encode_in_frames(codec& coder, int codec_id, const std::vector<int16_t>& samples) {
    str payload;
    for (size_t start = 0; start + frame_samples <= samples.size(); start += frame_samples)
        payload += coder.encode(codec_id,
                                to_str({samples.begin() + start, samples.begin() + start + frame_samples}));
    return payload;
}
