// A channel on real loopback sockets, with a peer that the test plays: packets are built here as RFC 3550
// lays them out, and what the channel sends is read from the peer's sockets.
#pragma once

#include <optional>
#include <vector>

#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/channel/rtp.h"
#include "voxpipe/tone/audio_frame.h"

constexpr int audio_pt = 96;
constexpr int event_pt = 101;
constexpr int peer_rtp_port = 31000;
const str loopback = utils::compact_ip("127.0.0.1");
const str peer_ssrc = from_hex("5eed5eed");
const str other_ssrc = from_hex("0badf00d");

struct packet_options {
    bool marker = false;
    int payload_type = audio_pt;
    str ssrc = peer_ssrc;
    int samples = 80; // of L16: 10 ms
    int padding = 0;
    uint32_t timestamp = 0; // 0: 80 for each sequence number
};

class channel_fixture : public testing::Test {
protected:
    channel_fixture();

    // L16 audio whose samples all hold the sequence number, so that what plays shows which packet it was.
    str rtp(uint16_t seq, const packet_options& options = {}) const;
    void arrive(const str& datagram, int at_ms);
    void arrive(uint16_t seq, int at_ms, const packet_options& options = {}) {
        arrive(rtp(seq, options), at_ms);
    }

    // The first sample of each frame played, until nothing is left.
    std::vector<int> play_all();
    std::optional<int> play_one();

    // What the peer has received since the last call.
    std::vector<str> sent_rtp() { return drain(peer_rtp); }
    std::vector<str> sent_rtcp() { return drain(peer_rtcp); }
    static std::vector<str> drain(int fd);

    channel& ch = channels[0];
    descriptor peer_rtp, peer_rtcp;
    int64_t start_ms = int64_t{1'800'000'000} * 1000;
};
