/*
 * Measures the keyed digest on one packet-sized input and the plain digests on a 1 MiB message, in
 * each case creating or copying the state inside the loop, because finish() ends its use.
 */
#include <benchmark/benchmark.h>

#include "runtime/crypto/keyed_digest.h"

namespace {

constexpr int srtp_packet_size = 172; // 12 header bytes, 160 of G.711

// What SRTP does for every packet: copy the keyed state and authenticate.
void digest_srtp_packet_hmac_sha1(benchmark::State& state) {
    // Keyed once, outside the loop: the hashing of the key into the state is not paid again for
    // each packet.
    const hmac<sha1> keyed(str('k', 20));
    const str packet('p', srtp_packet_size);
    for (auto _ : state) {
        hmac<sha1> tag = keyed;
        tag.update(packet.bytes());
        benchmark::DoNotOptimize(tag.finish());
    }
    state.SetBytesProcessed(state.iterations() * srtp_packet_size);
}

template <class Digest>
void digest_large_message(benchmark::State& state) {
    const str message('m', static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Digest digest;
        digest.update(message);
        benchmark::DoNotOptimize(digest.finish());
    }
    state.SetBytesProcessed(state.iterations() * message.length());
}

BENCHMARK(digest_srtp_packet_hmac_sha1);
BENCHMARK(digest_large_message<md5>)->Arg(1 << 20);
BENCHMARK(digest_large_message<sha1>)->Arg(1 << 20);

} // namespace
