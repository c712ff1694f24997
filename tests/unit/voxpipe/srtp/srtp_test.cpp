/*
 * Runs our SRTP sender and receiver against each other under one shared key, mostly through the
 * fixture's protect and unprotect. The sender is given the roll-over counter with each packet
 * while the receiver keeps its own in roc, so a test can set the two apart and see whether the
 * receiver follows. The payload is a member that outlasts a call, which shows whether a refused
 * packet touched it.
 */
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/codec/allocations.h"
#include "tests/unit/voxpipe/srtp/srtp_packets.h"
#include "voxpipe/srtp/srtp.h"

namespace {

class srtp_receiver : public testing::Test {
protected:
    srtp_receiver() {
        const str whole = to_str(key_value(9));
        srtp_init(sender, whole.leftstr(16), whole.substr(16));
        srtp_init(receiver, whole.leftstr(16), whole.substr(16));
    }

    str protect(uint16_t seq, uint32_t roc, int payload_length = 40) {
        str packet = rtp_packet(seq, payload_length);
        srtp_protect(sender, packet, header_length, roc, str::null, 10);
        return packet;
    }

    srtp_result unprotect(const str& datagram, bool new_stream = false) {
        return srtp_unprotect(receiver, datagram, header_length, 0, 10, new_stream, payload);
    }

    srtp_ctx sender, receiver;
    str payload;
};

TEST_F(srtp_receiver, changes_nothing_for_a_forged_or_truncated_packet) {
    // After 0xFFFF under counter 6, sequence number 1 belongs to counter 7. The refused packets
    // below must leave roc at 6, so that the honest one can still move it.
    receiver.roc = 6;
    ASSERT_EQ(unprotect(protect(0xFFFF, 6)), srtp_accepted);
    payload = "kept";

    str forged = protect(1, 7);
    // Byte 20 is the ninth of the payload, behind the 12 of the header; one flipped bit must be
    // enough for a refusal, for a known stream and a new one alike.
    forged.set_character(20, forged[20] ^ 1);
    EXPECT_EQ(unprotect(forged), srtp_wrong_tag);
    EXPECT_EQ(unprotect(forged, true), srtp_wrong_tag);
    const str honest = protect(1, 7);
    // Nine bytes after the header cannot hold a tag of ten.
    EXPECT_EQ(unprotect(honest.leftstr(header_length + 9)), srtp_too_short);
    EXPECT_EQ(unprotect(honest.leftstr(header_length)), srtp_too_short);
    EXPECT_EQ(receiver.roc, 6u);
    EXPECT_EQ(payload, "kept");

    EXPECT_EQ(unprotect(honest), srtp_accepted);
    EXPECT_EQ(receiver.roc, 7u);
}

TEST_F(srtp_receiver, authenticates_an_empty_payload_only_by_its_whole_tag) {
    const str empty = protect(100, 0, 0);
    ASSERT_EQ(empty.length(), header_length + 10);
    EXPECT_EQ(unprotect(empty), srtp_accepted);
    EXPECT_TRUE(payload.empty());

    str forged = empty;
    // Without a payload the tag starts right after the header, so this changes the first byte of
    // the tag.
    forged.set_character(header_length, forged[header_length] ^ 0x80);
    EXPECT_EQ(unprotect(forged), srtp_wrong_tag);
}

TEST_F(srtp_receiver, matches_a_tag_only_whole_and_under_its_roc) {
    const str packet = rtp_packet(9, 30);
    uint8_t buffer[srtp_max_tag_length];
    const auto tag = srtp_get_tag(sender, packet.bytes(), 5, 10, buffer);
    ASSERT_EQ(tag.size(), 10u);
    EXPECT_TRUE(srtp_match_tag(receiver, tag, packet.bytes(), 5));
    // The counter is not sent in the packet but is covered by the tag, so the same bytes fail
    // under 6.
    EXPECT_FALSE(srtp_match_tag(receiver, tag, packet.bytes(), 6));
    // Comparing no bytes finds no difference, so an empty tag has to be refused explicitly.
    EXPECT_FALSE(srtp_match_tag(receiver, tag.first(0), packet.bytes(), 5));
    EXPECT_TRUE(srtp_get_tag(sender, packet.bytes(), 5, 0, buffer).empty());
}

TEST_F(srtp_receiver, follows_a_peer_that_starts_again_and_a_new_stream) {
    // The peer has started again at 0 while we stand at 40: the packet is accepted and roc goes
    // back to 0.
    receiver.roc = 40;
    EXPECT_EQ(unprotect(protect(500, 0)), srtp_accepted);
    EXPECT_EQ(receiver.roc, 0u);

    receiver.roc = 40;
    EXPECT_EQ(unprotect(protect(500, 1), true), srtp_accepted);
    EXPECT_EQ(receiver.roc, 1u);
    // The receiver now stands at 1. Even for a new stream it does not reach a counter as far off
    // as 40, and the refusal leaves roc alone.
    EXPECT_EQ(unprotect(protect(500, 40), true), srtp_wrong_tag);
    EXPECT_EQ(receiver.roc, 1u);
}

TEST_F(srtp_receiver, takes_a_packet_in_the_clear_without_a_tag) {
    str packet = rtp_packet(7, 20);
    srtp_protect(sender, packet, header_length, 0, str::null, 0);
    EXPECT_EQ(packet.length(), header_length + 20);
    ASSERT_EQ(srtp_unprotect(receiver, packet, header_length, 0, 0, false, payload), srtp_accepted);
    EXPECT_EQ(payload, rtp_packet(7, 20).substr(header_length));
}

TEST_F(srtp_receiver, protects_and_checks_in_steady_state_without_the_system_allocator) {
    // One packet goes through before counting starts, so that memory taken on first use is not
    // counted. The other 58 are built beforehand for the same reason.
    str first = rtp_packet(1, 160);
    srtp_protect(sender, first, header_length, 0, str::null, 10);
    ASSERT_EQ(unprotect(first), srtp_accepted);
    std::vector<str> packets;
    for (uint16_t seq = 2; seq < 60; ++seq) packets.push_back(rtp_packet(seq, 160));
    allocation_counter counter;
    for (str& packet : packets) {
        srtp_protect(sender, packet, header_length, 0, str::null, 10);
        if (unprotect(packet) != srtp_accepted) ADD_FAILURE();
    }
    EXPECT_EQ(counter.calls(), 0);
}

} // namespace
