// Protecting and checking one 20 ms G.711 packet (160 bytes of payload, an 80-bit tag), beside libsrtp2 doing
// the same.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include "voxpipe/srtp/srtp.h"

namespace {

// A plain packet is 172 bytes, and 182 once the tag is appended.
constexpr int header_length = 12, payload_length = 160, tag_length = 10;

// A 16-byte master key followed by a 14-byte salt, the layout libsrtp expects in one block; our
// srtp_init() takes the two parts separately.
const uint8_t key[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

// The sequence number goes in high byte first: 258 is written as 1, 2. The other header fields are
// constant, so all packets belong to one SSRC and differ only in sequence number.
void write_packet(uint8_t* packet, uint16_t seq) {
    const uint8_t header[header_length] = {
        0x80, 0,   static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 0x12, 0x34,
        0x56, 0x78};
    std::memcpy(packet, header, header_length);
    std::memset(packet + header_length, 0x55, payload_length);
}

void BM_ours_srtp_protect(benchmark::State& state) {
    srtp_ctx context;
    const str whole(key, 30);
    srtp_init(context, whole.leftstr(16), whole.substr(16));
    uint32_t index = 0;
    uint8_t plain[header_length + payload_length];
    for (auto _ : state) {
        write_packet(plain, static_cast<uint16_t>(index));
        // Protection changes the packet in place, so each pass needs a fresh plain one. Building
        // it is part of the measured time.
        str packet(plain, sizeof plain);
        // The sequence number holds the low 16 bits of index and the rollover count the rest:
        // index 65537 is sequence number 1 after one rollover. libsrtp works out the rollovers
        // itself.
        srtp_protect(context, packet, header_length, index >> 16, str::null, tag_length);
        benchmark::DoNotOptimize(packet.cbuffer());
        ++index;
    }
}

// The two-argument srtp_init() is ours, the one without arguments is libsrtp's. The direction is a
// wildcard, so the session accepts whatever SSRC the packets carry.
srtp_t libsrtp_session(srtp_ssrc_type_t direction) {
    srtp_init();
    srtp_policy_t policy{};
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = direction;
    // The policy wants a pointer to non-const bytes. A local copy is enough, because srtp_create()
    // derives the session keys before it returns.
    uint8_t key_copy[30];
    std::memcpy(key_copy, key, 30);
    policy.key = key_copy;
    srtp_t session = nullptr;
    srtp_create(&session, &policy);
    return session;
}

void BM_libsrtp_protect(benchmark::State& state) {
    srtp_t session = libsrtp_session(ssrc_any_outbound);
    uint32_t index = 0;
    uint8_t packet[header_length + payload_length + SRTP_MAX_TRAILER_LEN];
    for (auto _ : state) {
        write_packet(packet, static_cast<uint16_t>(index));
        // libsrtp reads the plain length here and overwrites it with the protected one, so it is
        // set anew for each packet.
        int length = header_length + payload_length;
        benchmark::DoNotOptimize(srtp_protect(session, packet, &length));
        ++index;
    }
    srtp_dealloc(session);
}

// libsrtp refuses a packet twice, so both check a stream of distinct packets made beforehand.
constexpr int checked_packets = 60000;

// With 60000 packets the index stays below 65536, so sender and receiver both work with rollover
// count 0. A larger checked_packets would need the count passed to srtp_unprotect() as well.
void BM_ours_srtp_unprotect(benchmark::State& state) {
    srtp_ctx sender, receiver;
    const str whole(key, 30);
    srtp_init(sender, whole.leftstr(16), whole.substr(16));
    srtp_init(receiver, whole.leftstr(16), whole.substr(16));
    std::vector<str> packets;
    for (uint32_t index = 0; index < checked_packets; ++index) {
        uint8_t plain[header_length + payload_length];
        write_packet(plain, static_cast<uint16_t>(index));
        packets.emplace_back(plain, static_cast<int>(sizeof plain));
        srtp_protect(sender, packets.back(), header_length, index >> 16, str::null, tag_length);
    }
    size_t next = 0;
    str payload;
    for (auto _ : state) {
        const srtp_result result =
            srtp_unprotect(receiver, packets[next++], header_length, 0, tag_length, false, payload);
        benchmark::DoNotOptimize(result);
    }
}

void BM_libsrtp_unprotect(benchmark::State& state) {
    srtp_t sender = libsrtp_session(ssrc_any_outbound), receiver = libsrtp_session(ssrc_any_inbound);
    std::vector<std::vector<uint8_t>> packets;
    for (uint32_t index = 0; index < checked_packets; ++index) {
        // libsrtp appends the tag in the caller's buffer, hence the spare room; the resize below
        // trims it to the length actually written.
        std::vector<uint8_t> packet(header_length + payload_length + SRTP_MAX_TRAILER_LEN);
        write_packet(packet.data(), static_cast<uint16_t>(index));
        int length = header_length + payload_length;
        srtp_protect(sender, packet.data(), &length);
        packet.resize(length);
        packets.push_back(packet);
    }
    size_t next = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& packet = packets[next++];
        int length = static_cast<int>(packet.size());
        benchmark::DoNotOptimize(srtp_unprotect(receiver, packet.data(), &length));
    }
    srtp_dealloc(sender);
    srtp_dealloc(receiver);
}

} // namespace

BENCHMARK(BM_ours_srtp_protect);
BENCHMARK(BM_libsrtp_protect);
// The iteration count is fixed to the number of prepared packets, because next is not checked
// against the end of the vector.
BENCHMARK(BM_ours_srtp_unprotect)->Iterations(checked_packets);
BENCHMARK(BM_libsrtp_unprotect)->Iterations(checked_packets);
