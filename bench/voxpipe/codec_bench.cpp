// 20 ms of audio coded and decoded by each of our codecs, beside spandsp doing the same.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <spandsp.h>

#include "voxpipe/codec/codec.h"

namespace {

// 8000 samples a second times 0.02 s. The same number is also the byte length of a 10 ms frame: 80
// samples of 2 bytes.
constexpr int samples_per_20_ms = 160;

// Two sines stand in for a voice. Their amplitudes add up to at most 12000, well inside int16_t,
// so the cast can't overflow.
std::vector<int16_t> speech(int count, int rate = 8000) {
    std::vector<int16_t> samples(count);
    for (int n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        samples[n] =
            static_cast<int16_t>(9000 * std::sin(2 * M_PI * 180 * t) + 3000 * std::sin(2 * M_PI * 1230 * t));
    }
    return samples;
}

// As the send path and the playout do: two 10 ms frames in, one payload out and back.
void ours(benchmark::State& state, int codec_id) {
    // One object serves all iterations, so any state it keeps runs on from packet to packet as in
    // a call.
    codec coder;
    const std::vector<int16_t> samples = speech(samples_per_20_ms);
    // The length is in bytes while the offset below is in samples: first covers samples 0-79 and
    // second, starting at data() + 80, covers 80-159.
    const str first(reinterpret_cast<const unsigned char*>(samples.data()), samples_per_20_ms);
    const str second(reinterpret_cast<const unsigned char*>(samples.data() + 80), samples_per_20_ms);
    for (auto _ : state) {
        str payload = coder.encode(codec_id, first);
        payload += coder.encode(codec_id, second);
        const str decoded = coder.decode(codec_id, payload);
        benchmark::DoNotOptimize(decoded.cbuffer());
    }
}

void BM_ours_g711(benchmark::State& state) {
    ours(state, CODEC_PCMU);
}

// The input is 160 samples at 8 kHz, as for the other codecs, whereas BM_spandsp_g722 codes 320 at
// 16 kHz.
void BM_ours_g722(benchmark::State& state) {
    ours(state, CODEC_G722);
}

void BM_ours_g726(benchmark::State& state) {
    ours(state, CODEC_G726_32);
}

void BM_spandsp_g711(benchmark::State& state) {
    const std::vector<int16_t> samples = speech(samples_per_20_ms);
    uint8_t codes[samples_per_20_ms];
    int16_t decoded[samples_per_20_ms];
    for (auto _ : state) {
        for (int i = 0; i < samples_per_20_ms; ++i) codes[i] = linear_to_ulaw(samples[i]);
        // Makes the compiler treat the codes as used, so that it can't merge the two loops or drop
        // the encoding.
        benchmark::DoNotOptimize(codes);
        for (int i = 0; i < samples_per_20_ms; ++i) decoded[i] = ulaw_to_linear(codes[i]);
        benchmark::DoNotOptimize(decoded);
    }
}

// spandsp works at 16 kHz: 320 samples make the 160 codes of 20 ms.
void BM_spandsp_g722(benchmark::State& state) {
    const std::vector<int16_t> samples = speech(2 * samples_per_20_ms, 16000);
    // Given a null state, spandsp allocates one, which is freed after the loop. Adaptive
    // prediction carries over between packets, so the state is set up once, outside the timing.
    g722_encode_state_t* const encoder = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* const decoder = g722_decode_init(nullptr, 64000, 0);
    uint8_t codes[samples_per_20_ms];
    int16_t decoded[2 * samples_per_20_ms];
    for (auto _ : state) {
        const int length = g722_encode(encoder, codes, samples.data(), 2 * samples_per_20_ms);
        benchmark::DoNotOptimize(g722_decode(decoder, decoded, codes, length));
    }
    g722_encode_free(encoder);
    g722_decode_free(decoder);
}

void BM_spandsp_g726(benchmark::State& state) {
    const std::vector<int16_t> samples = speech(samples_per_20_ms);
    // Linear means 16-bit samples on the uncoded side. At 32 kbit/s a sample takes 4 bits, and
    // packing puts two codes in a byte, so 160 samples fill 80 bytes of codes.
    g726_state_t* const encoder = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    g726_state_t* const decoder = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    uint8_t codes[samples_per_20_ms];
    int16_t decoded[samples_per_20_ms];
    for (auto _ : state) {
        const int length = g726_encode(encoder, codes, samples.data(), samples_per_20_ms);
        benchmark::DoNotOptimize(g726_decode(decoder, decoded, codes, length));
    }
    g726_free(encoder);
    g726_free(decoder);
}

} // namespace

BENCHMARK(BM_ours_g711);
BENCHMARK(BM_spandsp_g711);
BENCHMARK(BM_ours_g722);
BENCHMARK(BM_spandsp_g722);
BENCHMARK(BM_ours_g726);
BENCHMARK(BM_spandsp_g726);
