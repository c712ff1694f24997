/*
 * Wraps spandsp's C functions in vectors, so that tests can use them without including its header.
 * The G.722 and G.726 wrappers make a new state, pass the whole signal through in one call, cut
 * the result to the length the library reports and free the state. Nothing carries over from one
 * call to the next.
 */
#include "tests/unit/voxpipe/codec/spandsp_peer.h"

#include <spandsp.h>

namespace spandsp {

uint8_t linear_to_ulaw(int16_t sample) {
    // The leading :: picks the library's function; without it this wrapper would call itself for
    // ever.
    return ::linear_to_ulaw(sample);
}

int16_t ulaw_to_linear(uint8_t code) {
    return ::ulaw_to_linear(code);
}

uint8_t ulaw_to_alaw(uint8_t code) {
    return ::ulaw_to_alaw(code);
}

uint8_t alaw_to_ulaw(uint8_t code) {
    return ::alaw_to_ulaw(code);
}

std::vector<uint8_t> g722_encode(const std::vector<int16_t>& samples) {
    g722_encode_state_t* const state = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> codes(samples.size() / 2);
    codes.resize(::g722_encode(state, codes.data(), samples.data(), static_cast<int>(samples.size())));
    g722_encode_free(state);
    return codes;
}

std::vector<int16_t> g722_decode(const std::vector<uint8_t>& codes) {
    g722_decode_state_t* const state = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> samples(codes.size() * 2);
    samples.resize(::g722_decode(state, samples.data(), codes.data(), static_cast<int>(codes.size())));
    g722_decode_free(state);
    return samples;
}

std::vector<uint8_t> g726_encode(const std::vector<int16_t>& samples, int bit_rate) {
    g726_state_t* const state = g726_init(nullptr, bit_rate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    // One byte per sample is ample, as G.726 codes have at most 5 bits.
    std::vector<uint8_t> codes(samples.size());
    codes.resize(::g726_encode(state, codes.data(), samples.data(), static_cast<int>(samples.size())));
    g726_free(state);
    return codes;
}

std::vector<int16_t> g726_decode(const std::vector<uint8_t>& codes, int bit_rate, int samples) {
    g726_state_t* const state = g726_init(nullptr, bit_rate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    // The sample count only sizes the buffer; the length returned is the library's. The 16 spare
    // places leave room if the last byte unpacks into more codes than were asked for.
    std::vector<int16_t> out(samples + 16);
    out.resize(::g726_decode(state, out.data(), codes.data(), static_cast<int>(codes.size())));
    g726_free(state);
    return out;
}

} // namespace spandsp
