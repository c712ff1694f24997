// spandsp as the peer of our G.711, G.722 and G.726, kept apart from our headers.
#pragma once

#include <cstdint>
#include <vector>

namespace spandsp {

uint8_t linear_to_ulaw(int16_t sample);
int16_t ulaw_to_linear(uint8_t code);
uint8_t ulaw_to_alaw(uint8_t code);
uint8_t alaw_to_ulaw(uint8_t code);

// 16 kHz samples in, one code per pair out; and back.
std::vector<uint8_t> g722_encode(const std::vector<int16_t>& samples);
std::vector<int16_t> g722_decode(const std::vector<uint8_t>& codes);

// 16-bit linear samples, codes packed two to a byte with the first in the low nibble.
std::vector<uint8_t> g726_encode(const std::vector<int16_t>& samples, int bit_rate);
std::vector<int16_t> g726_decode(const std::vector<uint8_t>& codes, int bit_rate, int samples);

} // namespace spandsp
