/*
 * Plays a peer that protects its packets with SRTP and checks what the channel accepts. The
 * receiver has to work out the roll-over counter itself, since only 16 bits of the packet index
 * travel in the packet. The tests follow that counter across a wrap, past forged packets and
 * through a change of key.
 */
#include "tests/unit/voxpipe/channel/channel_fixture.h"
#include "voxpipe/srtp/srtp.h"

namespace {

constexpr int tag_bytes = 10;

str key_of(unsigned char fill) {
    return str(fill, srtp_key_value_length);
}

// The peer's sending side.
struct srtp_peer {
    explicit srtp_peer(const str& key) {
        srtp_init(context, key.leftstr(srtp_master_key_length),
                  key.substr(srtp_master_key_length, srtp_master_salt_length));
    }

    // Works on a copy and returns it protected. The caller names the roll-over counter, so a test
    // can place a packet on either side of a wrap.
    str protect(str packet, uint32_t roc) {
        srtp_protect(context, packet, rtp_header_size, roc, str(), tag_bytes);
        return packet;
    }

    srtp_ctx context;
};

struct srtp_receive : channel_fixture {
    srtp_receive() { ch.set_srtp(key_of(0x11), str(), tag_bytes, str()); }

    srtp_peer peer{key_of(0x11)};
};

TEST_F(srtp_receive, follows_the_peer_across_its_wrap) {
    arrive(peer.protect(rtp(0xFFFE), 0), 0);
    arrive(peer.protect(rtp(0xFFFF), 0), 10);
    arrive(peer.protect(rtp(0x0000), 1), 20);
    arrive(peer.protect(rtp(0x0001), 1), 30);
    // Packets are recognised by their sequence number read as a signed 16-bit value, so 0xFFFE
    // plays as -2.
    EXPECT_EQ(play_all(), (std::vector<int>{-2, -1, 0, 1}));
    EXPECT_EQ(ch.get_srtp_failures(), 0);
}

TEST_F(srtp_receive, a_new_source_with_a_wrong_tag_changes_nothing) {
    arrive(peer.protect(rtp(0xFFFF), 0), 0);
    arrive(peer.protect(rtp(0x0000), 1), 10);
    EXPECT_EQ(play_all(), (std::vector<int>{-1, 0}));

    srtp_peer forger(key_of(0x22));
    arrive(forger.protect(rtp(7, {.ssrc = other_ssrc}), 0), 500);
    str bad_tag = peer.protect(rtp(8, {.ssrc = other_ssrc}), 0);
    // Flips one bit in the last byte of the tag, so the key is right and only the tag is wrong.
    // The packet before it fails by its key instead.
    bad_tag.set_character(bad_tag.length() - 1, bad_tag[bad_tag.length() - 1] ^ 1);
    arrive(bad_tag, 510);
    EXPECT_EQ(ch.get_srtp_failures(), 2);
    EXPECT_EQ(ch.get_remote_ssrc(), peer_ssrc);

    // The stream goes on where it was, with its roll-over counter.
    arrive(peer.protect(rtp(0x0001), 1), 520);
    EXPECT_EQ(play_all(), std::vector<int>{1});
}

TEST_F(srtp_receive, a_new_key_for_the_same_source_is_taken_at_once_with_its_roll_over_counter) {
    arrive(peer.protect(rtp(0xFFFF), 0), 0);
    arrive(peer.protect(rtp(0x0000), 1), 10);
    EXPECT_EQ(play_all(), (std::vector<int>{-1, 0}));

    ch.set_srtp(key_of(0x33), str(), tag_bytes, str());
    srtp_peer rekeyed(key_of(0x33));
    // The new key comes in mid-stream, and the peer's counter stays at 1. A receiver that started
    // again from 0 would compute another tag and refuse this packet.
    arrive(rekeyed.protect(rtp(0x0001), 1), 20);
    EXPECT_EQ(play_all(), std::vector<int>{1});
    EXPECT_EQ(ch.get_srtp_failures(), 0);
}

TEST_F(srtp_receive, drops_packets_too_short_for_their_tag) {
    // Four bytes behind the header cannot hold a tag of 10. The packet is dropped before any
    // check, so neither counter moves.
    arrive(rtp(1).leftstr(rtp_header_size + 4), 0);
    EXPECT_EQ(ch.get_packets_received(), 0);
    EXPECT_EQ(ch.get_srtp_failures(), 0);
}

} // namespace
