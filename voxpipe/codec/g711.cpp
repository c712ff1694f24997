/*
 * Builds four lookup tables at compile time, so that the header's inline functions convert by
 * indexing alone. One pair goes between linear samples and u-law, the other between u-law and
 * A-law codes, and A-law audio passes through both. The header must be included first: its extern
 * declarations give these constexpr arrays external linkage.
 */
#include "voxpipe/codec/g711.h"

#include <array>
#include <bit>

namespace {

// G.711's u-law for a 14-bit value: a bias of 33 makes the segments powers of two.
constexpr uint8_t ulaw_of_14_bits(int value) {
    constexpr int bias = 33, clip = 0x1FFF;
    const int mask = value < 0 ? 0x7F : 0xFF;
    int magnitude = (value < 0 ? -value : value) + bias;
    // Unclipped, -8192 would become 8225, which is 14 bits wide: segment 8, whose bit would land
    // on the sign.
    if (magnitude > clip) magnitude = clip;
    // The bias keeps the magnitude at 33 or more, six bits wide, so segments start at 0. For 100
    // the sum is 133: eight bits, segment 2, mantissa 0, code 0x20 ^ 0xFF = 0xDF.
    const int segment = std::bit_width(static_cast<unsigned>(magnitude)) - 6;
    const int mantissa = magnitude >> (segment + 1) & 0x0F;
    return static_cast<uint8_t>((segment << 4 | mantissa) ^ mask);
}

constexpr int16_t linear_of_ulaw(uint8_t code) {
    constexpr int bias = 0x84;
    const int inverted = ~code & 0xFF;
    // The bias, 33 × 4 for the 16-bit scale, occupies bits 7 and 2, which the shifted mantissa
    // leaves clear, so OR adds it. 0xDF inverts to 0x20 and gives (132 << 2) - 132 = 396.
    const int magnitude = ((inverted & 0x0F) << 3 | bias) << (inverted >> 4 & 0x07);
    return static_cast<int16_t>(inverted & 0x80 ? bias - magnitude : magnitude - bias);
}

} // namespace

// Entry k: the code of the 16-bit value 4 × (k − 8192).
constexpr std::array<uint8_t, 16384> g711_ulaw_compression = [] {
    std::array<uint8_t, 16384> table{};
    // The offset must match the header's index, which takes -32768 to entry 0 and 32767 to entry
    // 16383.
    for (int k = 0; k < 16384; ++k) table[k] = ulaw_of_14_bits(k - 8192);
    return table;
}();

constexpr std::array<int16_t, 256> g711_ulaw_expansion = [] {
    std::array<int16_t, 256> table{};
    for (int code = 0; code < 256; ++code) table[code] = linear_of_ulaw(static_cast<uint8_t>(code));
    return table;
}();

namespace {

// G.711's conversion tables (Tables 3 and 4), by magnitude (0 the smallest) with the sign kept: the u-law
// table gives the A-law magnitude + 1, the A-law table the u-law magnitude.
constexpr uint8_t ulaw_to_alaw_magnitude[128] = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   10,  11,
    12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  29,  31,  33,  34,
    35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  55,
    56,  57,  58,  59,  60,  61,  62,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,
    76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114,
    115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};
constexpr uint8_t alaw_to_ulaw_magnitude[128] = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,
    27,  28,  29,  30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,
    42,  43,  44,  45,  46,  47,  48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,
    59,  60,  61,  62,  63,  64,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,
    77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
    95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

// u-law codes are inverted, so 0xFF and 0x7F are the two zeros; A-law codes have their even bits inverted.
constexpr uint8_t ulaw_positive_mask = 0xFF, ulaw_negative_mask = 0x7F;
constexpr uint8_t alaw_positive_mask = 0xD5, alaw_negative_mask = 0x55;

} // namespace

constexpr std::array<uint8_t, 256> g711_ulaw_to_alaw = [] {
    std::array<uint8_t, 256> table{};
    for (int code = 0; code < 256; ++code) {
        const bool positive = code & 0x80;
        // The mask carries the code's own sign bit, so the XOR clears it and the index stays
        // within 0 to 127.
        const int magnitude = code ^ (positive ? ulaw_positive_mask : ulaw_negative_mask);
        // Without the subtraction, the table's largest entry, 128, would flip the sign bit.
        table[code] = static_cast<uint8_t>((ulaw_to_alaw_magnitude[magnitude] - 1) ^
                                           (positive ? alaw_positive_mask : alaw_negative_mask));
    }
    return table;
}();

constexpr std::array<uint8_t, 256> g711_alaw_to_ulaw = [] {
    std::array<uint8_t, 256> table{};
    for (int code = 0; code < 256; ++code) {
        const bool positive = code & 0x80;
        const int magnitude = code ^ (positive ? alaw_positive_mask : alaw_negative_mask);
        // The two mappings are not inverses: 0xFF becomes 0xD5, which has magnitude 0 and comes
        // back as 0xFE.
        table[code] = static_cast<uint8_t>(alaw_to_ulaw_magnitude[magnitude] ^
                                           (positive ? ulaw_positive_mask : ulaw_negative_mask));
    }
    return table;
}();
