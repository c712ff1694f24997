// G.711 u-law and A-law by table. A-law is reached through u-law with the recommendation's conversion tables,
// deliberately, though a direct A-law coder differs from it in a few codes.
#pragma once

#include <array>
#include <cstdint>

extern const std::array<uint8_t, 16384> g711_ulaw_compression;
extern const std::array<int16_t, 256> g711_ulaw_expansion;
extern const std::array<uint8_t, 256> g711_ulaw_to_alaw;
extern const std::array<uint8_t, 256> g711_alaw_to_ulaw;

// The code of a 16-bit sample is that of its 14-bit value truncated toward zero, so -1 to -3 give 0xFF.
inline uint8_t g711_ulaw_encode(int16_t sample) {
    return g711_ulaw_compression[sample / 4 + 8192];
}
inline int16_t g711_ulaw_decode(uint8_t code) {
    return g711_ulaw_expansion[code]; // 0x80 gives 32124
}
inline uint8_t g711_alaw_encode(int16_t sample) {
    return g711_ulaw_to_alaw[g711_ulaw_encode(sample)];
}
inline int16_t g711_alaw_decode(uint8_t code) {
    return g711_ulaw_expansion[g711_alaw_to_ulaw[code]];
}
