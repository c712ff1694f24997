#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/codec/allocations.h"
#include "tests/unit/voxpipe/srtp/libsrtp_peer.h"
#include "voxpipe/srtp/srtp.h"

namespace {

constexpr uint32_t ssrc = 0x12345678;
constexpr int header_length = 12;

str to_str(const bytes& data) {
    return str(data.data(), static_cast<int>(data.size()));
}

bytes to_bytes(const str& data) {
    return {data.cbuffer(), data.cbuffer() + data.length()};
}

bytes key_value(uint8_t first) {
    bytes key(srtp_key_value_length);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + 7 * i);
    return key;
}

str rtp_packet(uint16_t seq, int payload_length) {
    byte_writer packet;
    packet.u8(0x80).u8(0).u16(seq).u32(seq * 160u).u32(ssrc);
    for (int i = 0; i < payload_length; ++i) packet.u8(seq + i);
    return packet.result();
}

struct suite {
    int tag_length;
    std::vector<uint8_t> mki;
};

class srtp_with_libsrtp : public testing::TestWithParam<suite> {
protected:
    void key(srtp_ctx& context, const bytes& value) {
        const str whole = to_str(value);
        srtp_init(context, whole.leftstr(srtp_master_key_length), whole.substr(srtp_master_key_length));
    }

    int tag_length() const { return GetParam().tag_length; }
    const bytes& mki() const { return GetParam().mki; }
    int mki_length() const { return static_cast<int>(mki().size()); }

    str unprotect(srtp_ctx& context, const bytes& packet, bool new_stream = false) {
        str payload;
        EXPECT_EQ(srtp_unprotect(context, to_str(packet), header_length, mki_length(), tag_length(),
                                 new_stream, payload),
                  srtp_accepted);
        return payload;
    }
};

// Sequence numbers run across a wrap, so both sides must move the roll-over counter alike.
TEST_P(srtp_with_libsrtp, reads_what_libsrtp_protects) {
    libsrtp_peer peer(ssrc, key_value(1), tag_length(), mki());
    srtp_ctx ours;
    key(ours, key_value(1));
    bool new_stream = true;
    for (uint32_t seq = 0xFFF0; seq < 0x10010; ++seq) {
        const str plain = rtp_packet(static_cast<uint16_t>(seq), static_cast<int>(seq % 200));
        const bytes packet = peer.protect(to_bytes(plain));
        ASSERT_EQ(packet.size(), plain.length() + mki().size() + tag_length());
        ASSERT_EQ(unprotect(ours, packet, new_stream), plain.substr(header_length)) << seq;
        new_stream = false;
    }
    EXPECT_EQ(ours.roc, 1u);
}

TEST_P(srtp_with_libsrtp, protects_what_libsrtp_reads) {
    libsrtp_peer peer(ssrc, key_value(2), tag_length(), mki());
    srtp_ctx ours;
    key(ours, key_value(2));
    for (uint32_t index = 0xFFF0; index < 0x10010; ++index) {
        const str plain = rtp_packet(static_cast<uint16_t>(index), static_cast<int>(index % 200));
        str packet = plain;
        srtp_protect(ours, packet, header_length, index >> 16, to_str(mki()), tag_length());
        ASSERT_EQ(packet.substr(plain.length(), mki_length()), to_str(mki()));
        ASSERT_EQ(peer.unprotect(to_bytes(packet)), to_bytes(plain)) << index;
    }
}

// A new key for the same stream, late in a call: the roll-over counter must stay where it is.
TEST_P(srtp_with_libsrtp, keeps_the_roll_over_counter_when_keyed_again) {
    srtp_ctx ours;
    key(ours, key_value(3));
    {
        libsrtp_peer peer(ssrc, key_value(3), tag_length(), mki());
        for (uint32_t seq = 0xFFFE; seq < 0x10002; ++seq)
            unprotect(ours, peer.protect(to_bytes(rtp_packet(static_cast<uint16_t>(seq), 20))),
                      seq == 0xFFFE);
    }
    ASSERT_EQ(ours.roc, 1u);

    const str changed = to_str(key_value(4));
    srtp_rekey(ours, changed.leftstr(srtp_master_key_length), changed.substr(srtp_master_key_length));
    EXPECT_EQ(ours.roc, 1u);
    libsrtp_peer peer(ssrc, key_value(4), tag_length(), mki());
    peer.set_roc(1);
    for (uint16_t seq = 2; seq < 6; ++seq) {
        const str plain = rtp_packet(seq, 30);
        EXPECT_EQ(unprotect(ours, peer.protect(to_bytes(plain))), plain.substr(header_length));
    }
}

INSTANTIATE_TEST_SUITE_P(suites, srtp_with_libsrtp,
                         testing::Values(suite{10, {}}, suite{4, {}}, suite{10, {0xA1, 0xB2, 0xC3, 0xD4}},
                                         suite{4, {0x07}}),
                         [](const auto& info) {
                             return "tag" + std::to_string(info.param.tag_length) + "_mki" +
                                    std::to_string(info.param.mki.size());
                         });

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
    receiver.roc = 6;
    ASSERT_EQ(unprotect(protect(0xFFFF, 6)), srtp_accepted);
    payload = "kept";

    str forged = protect(1, 7);
    forged.set_character(20, forged[20] ^ 1);
    EXPECT_EQ(unprotect(forged), srtp_wrong_tag);
    EXPECT_EQ(unprotect(forged, true), srtp_wrong_tag);
    const str honest = protect(1, 7);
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
    forged.set_character(header_length, forged[header_length] ^ 0x80);
    EXPECT_EQ(unprotect(forged), srtp_wrong_tag);
}

TEST_F(srtp_receiver, matches_a_tag_only_whole_and_under_its_roc) {
    const str packet = rtp_packet(9, 30);
    uint8_t buffer[srtp_max_tag_length];
    const auto tag = srtp_get_tag(sender, packet.bytes(), 5, 10, buffer);
    ASSERT_EQ(tag.size(), 10u);
    EXPECT_TRUE(srtp_match_tag(receiver, tag, packet.bytes(), 5));
    EXPECT_FALSE(srtp_match_tag(receiver, tag, packet.bytes(), 6));
    EXPECT_FALSE(srtp_match_tag(receiver, tag.first(0), packet.bytes(), 5));
    EXPECT_TRUE(srtp_get_tag(sender, packet.bytes(), 5, 0, buffer).empty());
}

TEST_F(srtp_receiver, follows_a_peer_that_starts_again_and_a_new_stream) {
    receiver.roc = 40;
    EXPECT_EQ(unprotect(protect(500, 0)), srtp_accepted);
    EXPECT_EQ(receiver.roc, 0u);

    receiver.roc = 40;
    EXPECT_EQ(unprotect(protect(500, 1), true), srtp_accepted);
    EXPECT_EQ(receiver.roc, 1u);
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
