/*
 * Runs our G.726 encoder and decoder beside spandsp's at four rates and demands equal results,
 * byte for byte and sample for sample. Our coder gives one code per sample, so pack() joins the
 * codes into bytes before they are compared. A last test feeds the decoder a constant code and
 * bounds its output.
 */
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/codec/signal.h"
#include "tests/unit/voxpipe/codec/spandsp_peer.h"
#include "voxpipe/codec/g726.h"

namespace {

// Codes packed as RFC 3551 packs them, the first in the lowest bits.
std::vector<uint8_t> pack(const std::vector<unsigned>& codes, int bits) {
    std::vector<uint8_t> packed;
    unsigned pending = 0;
    int count = 0;
    for (const unsigned code : codes) {
        // With 3-bit codes 1, 2, 3 pending becomes 1 + 16 + 192 = 0xD1 and count 9: one byte goes
        // out and one bit stays for the next code. Bits short of a byte at the end are dropped,
        // but 16000 codes fill whole bytes at each rate tested.
        pending |= code << count;
        for (count += bits; count >= 8; count -= 8, pending >>= 8)
            packed.push_back(static_cast<uint8_t>(pending));
    }
    return packed;
}

class g726_rates : public testing::TestWithParam<g726::rate> {};

// The 32 kbit/s rate is the one in use; the others share all but the tables.
TEST_P(g726_rates, codes_and_decodes_as_spandsp_does_below_overload) {
    // The rate's numeric value is its bits per code, so 8000 times it is the bit rate: 4 gives
    // 32000.
    const int bits = GetParam();
    const std::vector<int16_t> samples = test_signal(16000, 12000);
    g726 encoder, decoder;
    encoder.set_rate(GetParam());
    decoder.set_rate(GetParam());
    std::vector<unsigned> codes;
    std::vector<int16_t> decoded;
    for (const int16_t sample : samples) {
        codes.push_back(encoder.encode(static_cast<uint16_t>(sample)));
        decoded.push_back(static_cast<int16_t>(decoder.decode(codes.back())));
    }
    const std::vector<uint8_t> ours = pack(codes, bits);
    const std::vector<uint8_t> theirs = spandsp::g726_encode(samples, 8000 * bits);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "byte " << i;

    const std::vector<int16_t> their_decoding =
        spandsp::g726_decode(theirs, 8000 * bits, static_cast<int>(samples.size()));
    ASSERT_EQ(decoded.size(), their_decoding.size());
    for (size_t i = 0; i < decoded.size(); ++i) ASSERT_EQ(decoded[i], their_decoding[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(all, g726_rates,
                         testing::Values(g726::rate_16k, g726::rate_24k, g726::rate_32k, g726::rate_40k));

TEST(g726, stays_near_zero_on_a_line_of_zero_codes) {
    g726 decoder;
    for (int i = 0; i < 2000; ++i) ASSERT_LE(std::abs(decoder.decode(0)), 64) << i;
}

} // namespace
