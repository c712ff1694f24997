// Our SRTP against libsrtp2, an independent implementation, in both directions.
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/srtp/libsrtp_peer.h"
#include "tests/unit/voxpipe/srtp/srtp_packets.h"
#include "voxpipe/srtp/srtp.h"

namespace {

// One set of parameters for both sides; an empty mki means that packets carry none.
struct suite {
    int tag_length;
    std::vector<uint8_t> mki;
};

class srtp_with_libsrtp : public testing::TestWithParam<suite> {
protected:
    // libsrtp takes key and salt as one value, ours takes them apart, so the joined value is cut
    // after the key.
    void key(srtp_ctx& context, const bytes& value) {
        const str whole = to_str(value);
        srtp_init(context, whole.leftstr(srtp_master_key_length), whole.substr(srtp_master_key_length));
    }

    int tag_length() const { return GetParam().tag_length; }
    const bytes& mki() const { return GetParam().mki; }
    int mki_length() const { return static_cast<int>(mki().size()); }

    // Our receiver is told only how long the MKI is, not which bytes to expect. A refusal fails
    // the test but does not stop it, and the caller still gets a payload to compare.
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
    // The loop counts in 32 bits while the packet carries the low 16: 0xFFF0 to 0xFFFF come before
    // the wrap, then 0x10000 to 0x1000F go out as 0 to 15. Payload lengths run from 120 to 151, so
    // whole and partial cipher blocks both occur.
    for (uint32_t seq = 0xFFF0; seq < 0x10010; ++seq) {
        const str plain = rtp_packet(static_cast<uint16_t>(seq), static_cast<int>(seq % 200));
        const bytes packet = peer.protect(to_bytes(plain));
        // For the first packet, with a 10-byte tag and a 4-byte MKI, this is 132 + 4 + 10 = 146.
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
        // Our sender is handed the roll-over counter, which turns from 0 to 1 at index 0x10000,
        // whereas libsrtp has to work it out from the sequence numbers.
        srtp_protect(ours, packet, header_length, index >> 16, to_str(mki()), tag_length());
        // The MKI stands in the clear between the encrypted payload and the tag.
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
        // Sequence numbers 0xFFFE, 0xFFFF, 0 and 1: just enough to take the counter to 1.
        for (uint32_t seq = 0xFFFE; seq < 0x10002; ++seq)
            unprotect(ours, peer.protect(to_bytes(rtp_packet(static_cast<uint16_t>(seq), 20))),
                      seq == 0xFFFE);
    }
    ASSERT_EQ(ours.roc, 1u);

    const str changed = to_str(key_value(4));
    srtp_rekey(ours, changed.leftstr(srtp_master_key_length), changed.substr(srtp_master_key_length));
    EXPECT_EQ(ours.roc, 1u);
    libsrtp_peer peer(ssrc, key_value(4), tag_length(), mki());
    // A fresh libsrtp session counts from 0, so it must be told that this stream has already
    // wrapped once. The sequence numbers then go on from 2, after the last one sent under the old
    // key.
    peer.set_roc(1);
    for (uint16_t seq = 2; seq < 6; ++seq) {
        const str plain = rtp_packet(seq, 30);
        EXPECT_EQ(unprotect(ours, peer.protect(to_bytes(plain))), plain.substr(header_length));
    }
}

// Test names come from the tag length and MKI size, such as tag10_mki4. They must be unique, so a
// new set needs a pair of sizes not used yet.
INSTANTIATE_TEST_SUITE_P(suites, srtp_with_libsrtp,
                         testing::Values(suite{10, {}}, suite{4, {}}, suite{10, {0xA1, 0xB2, 0xC3, 0xD4}},
                                         suite{4, {0x07}}),
                         [](const auto& info) {
                             return "tag" + std::to_string(info.param.tag_length) + "_mki" +
                                    std::to_string(info.param.mki.size());
                         });

} // namespace
