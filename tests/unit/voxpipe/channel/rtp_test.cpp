/*
 * Checks reading and writing of the RTP header, the removal of padding, and sequence number
 * arithmetic. Parsing must yield the exact offset of the payload or refuse the packet, and
 * stripping must leave a payload it refuses as it was. The last test covers the step from 16-bit
 * numbers on the wire to 32-bit extended ones, which later comparisons rely on.
 */
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "voxpipe/channel/rtp.h"

namespace {

TEST(rtp_header, is_read_with_its_csrcs_and_extension) {
    // V=2 X=1 CC=2, M=1 PT=8, seq 0x1234, ts 0x01020304, SSRC, two CSRCs, an extension of one word, payload
    const str packet = from_hex("92 88 1234 01020304 cafebabe 00000001 00000002 bede0001 aabbccdd 55 66");
    const auto header = parse_rtp_header(packet);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->marker);
    EXPECT_FALSE(header->padding);
    EXPECT_EQ(header->payload_type, 8);
    EXPECT_EQ(header->sequence, 0x1234);
    EXPECT_EQ(header->timestamp, 0x01020304u);
    EXPECT_EQ(header->ssrc, from_hex("cafebabe"));
    EXPECT_EQ(header->header_size, 12 + 8 + 8);
    EXPECT_EQ(packet.substr(header->header_size), from_hex("5566"));
}

TEST(rtp_header, refuses_what_is_not_whole_rtp) {
    for (const char* hex : {
             "80 00 0001 00000000 000000",               // short of the fixed header
             "40 00 0001 00000000 00000000 ff",          // version 1
             "00 01 0001 00000000 00000000 ff",          // STUN's first bytes
             "83 00 0001 00000000 00000000 00000001",    // CSRCs past the end
             "90 00 0001 00000000 00000000 bede0004 00", // extension past the end
         })
        EXPECT_FALSE(parse_rtp_header(from_hex(hex))) << hex;
    // Twelve bytes are enough: a header without any payload is still whole.
    EXPECT_TRUE(parse_rtp_header(from_hex("80 00 0001 00000000 00000000")));
}

TEST(rtp_header, written_as_it_is_read) {
    // Payload type 101 is 0x65, and the marker bit above it makes e5.
    const str header = write_rtp_header(101, true, 0xFFFF, 0xDEADBEEF, from_hex("01020304"));
    EXPECT_EQ(header, from_hex("80 e5 ffff deadbeef 01020304"));
}

TEST(rtp_padding, is_cut_by_its_count_and_refused_when_it_overruns) {
    // The count in the last byte includes itself, so 03 cuts the three bytes 00 00 03.
    str payload = from_hex("aa bb cc 00 00 03");
    ASSERT_TRUE(strip_rtp_padding(payload));
    EXPECT_EQ(payload, from_hex("aa bb cc"));

    // A count of 0, a count of 4 in two bytes and a payload without a count byte. The bytes must
    // stay untouched in each case.
    for (const char* hex : {"aa bb 00", "aa 04", ""}) {
        str bad = from_hex(hex);
        EXPECT_FALSE(strip_rtp_padding(bad)) << hex;
        EXPECT_EQ(bad, from_hex(hex));
    }
}

TEST(sequence_numbers, extend_across_the_wrap_in_either_direction) {
    struct extension {
        uint32_t reference;
        uint16_t sequence;
        uint32_t extended;
    };
    for (const auto [reference, sequence, extended] : {
             // Only the first entry names its type; a list of bare braces would give the loop
             // nothing to deduce from. The result is the number closest to the reference: from
             // 0x10001, 0xFFFF is 2 back rather than 65534 ahead. The last entry takes 0x7FFF, the
             // largest step that still counts as forward.
             extension{0xFFFE, 0xFFFF, 0xFFFF},
             {0xFFFF, 0x0000, 0x10000},
             {0x10000, 0x0001, 0x10001},
             {0x10001, 0xFFFF, 0xFFFF},        // one from before the wrap, late
             {0xFFFFFFFF, 0x0000, 0x00000000}, // a stream that starts at 0
             {0x12345, 0x2345 + 0x7FFF, 0x12345 + 0x7FFF},
         })
        EXPECT_EQ(extend_sequence(reference, sequence), extended) << reference << " " << sequence;

    // The comparison goes by the distance modulo 2^32: 0 is one step after 0xFFFFFFFF.
    EXPECT_TRUE(is_newer(0, 0xFFFFFFFF));
    EXPECT_TRUE(is_newer(0x10000, 0xFFFF));
    EXPECT_FALSE(is_newer(0xFFFF, 0x10000));
    EXPECT_FALSE(is_newer(5, 5));
}

} // namespace
