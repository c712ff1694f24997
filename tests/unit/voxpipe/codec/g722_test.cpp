#include <algorithm>

#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/codec/signal.h"
#include "tests/unit/voxpipe/codec/spandsp_peer.h"
#include "voxpipe/codec/g722.h"

namespace {

// What our encoder feeds the standard's: between each two 8 kHz samples their mean, all in 14 bits. spandsp
// takes 15 bits, so it gets them doubled.
std::vector<int16_t> interpolated_for_spandsp(const std::vector<int16_t>& samples) {
    std::vector<int16_t> wide;
    int previous = 0;
    for (const int16_t sample : samples) {
        const int x = sample / 4;
        wide.push_back(static_cast<int16_t>((x + previous) / 2 * 2));
        wide.push_back(static_cast<int16_t>(x * 2));
        previous = x;
    }
    return wide;
}

std::vector<uint8_t> encode(const std::vector<int16_t>& samples) {
    g722 codec;
    std::vector<uint8_t> codes(samples.size());
    codec.encode(static_cast<int>(samples.size()), samples.data(), codes.data());
    return codes;
}

std::vector<int16_t> decode(const std::vector<uint8_t>& codes) {
    g722 codec;
    std::vector<int16_t> samples(codes.size());
    codec.decode(static_cast<int>(codes.size()), samples.data(), codes.data());
    return samples;
}

// Our sample is the mean of the pair that spandsp gives, whose receive QMF keeps one bit more.
int expected_from_spandsp(int16_t first, int16_t second) {
    return 4 * (((first >> 1) + (second >> 1)) / 2);
}

TEST(g722, codes_as_spandsp_does_at_16_khz) {
    const std::vector<int16_t> samples = test_signal(16000, 20000);
    const std::vector<uint8_t> ours = encode(samples);
    const std::vector<uint8_t> theirs = spandsp::g722_encode(interpolated_for_spandsp(samples));
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "code " << i;
    EXPECT_EQ(encode(samples), ours) << "a second encoder must start alike";
}

TEST(g722, decodes_the_mean_of_what_spandsp_decodes) {
    const std::vector<uint8_t> codes = encode(test_signal(16000, 20000));
    const std::vector<int16_t> ours = decode(codes);
    const std::vector<int16_t> theirs = spandsp::g722_decode(codes);
    ASSERT_EQ(theirs.size(), 2 * ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], expected_from_spandsp(theirs[2 * i], theirs[2 * i + 1])) << "sample " << i;
}

// A peer that drives its lower band to the limits, as a square wave at full scale does.
TEST(g722, saturates_rather_than_wrap_for_a_loud_peer) {
    std::vector<int16_t> square(16000);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i / 20 % 2 ? 32767 : -32768;
    const std::vector<uint8_t> codes = encode(square);
    const std::vector<int16_t> ours = decode(codes);
    const std::vector<int16_t> theirs = spandsp::g722_decode(codes);
    int saturated = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int16_t first = theirs[2 * i], second = theirs[2 * i + 1];
        if (std::max(std::abs(first), std::abs(second)) >= 32767) continue; // spandsp clipped
        const int expected = expected_from_spandsp(first, second);
        saturated += expected != std::clamp(expected, -32768, 32767);
        ASSERT_EQ(ours[i], std::clamp(expected, -32768, 32767)) << "sample " << i;
    }
    EXPECT_GT(saturated, 0) << "the signal was not loud enough to show it";
}

} // namespace
