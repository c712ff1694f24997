/*
 * Checks the building and parsing of RTCP packets byte for byte against hand-written hex. The
 * builders are tested first, then the parser reads a built report back, so layout and reading are
 * held to each other. The later tests cover splitting a compound datagram and the time arithmetic
 * behind the round trip, where wrap-around and clocks that disagree matter.
 */
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "voxpipe/channel/rtcp.h"

namespace {

const str own = from_hex("11223344");
const str peer = from_hex("55667788");

TEST(sender_report, without_a_source_is_the_sender_section_alone) {
    // The fields land in the order given: 160 is a0, 7 stays 07 and 1120 is 0460. The length word
    // counts 32-bit words less one, so 28 bytes give 28 / 4 - 1 = 6.
    const rtcp_sender_info info{{0x83AA7E80, 0x80000000}, 160, 7, 1120};
    EXPECT_EQ(build_sender_report(own, info, nullptr),
              from_hex("80 c8 0006 11223344 83aa7e80 80000000 000000a0 00000007 00000460"));
}

TEST(sender_report, carries_one_report_block_and_reads_back) {
    const rtcp_report_block block{peer, 64, 0x012345, 0x0001FFFF, 13, 0xAABBCCDD, 196608};
    const str report = build_sender_report(own, {{1, 2}, 3, 4, 5}, &block);
    // The sender section takes 28 bytes and one block 24, hence 52 and a length word of 12. The
    // loss count has only 24 bits, behind the one-byte fraction.
    ASSERT_EQ(report.length(), 52);
    EXPECT_EQ(report.leftstr(4), from_hex("81 c8 000c"));
    EXPECT_EQ(report.substr(28), from_hex("55667788 40 012345 0001ffff 0000000d aabbccdd 00030000"));

    // Read as the peer reads it: the block is about the peer.
    const auto read = parse_sender_report(report, peer);
    ASSERT_TRUE(read && read->about);
    // LSR is the middle 32 bits of the NTP time {1, 2}: the low half of the seconds, then the high
    // half of the fraction, which is 0 here.
    EXPECT_EQ(read->lsr, 0x00010000u);
    EXPECT_EQ(read->about->fraction_lost, 64);
    EXPECT_EQ(read->about->cumulative_lost, 0x012345u);
    EXPECT_EQ(read->about->highest_sequence, 0x0001FFFFu);
    EXPECT_EQ(read->about->jitter, 13u);
    EXPECT_EQ(read->about->lsr, 0xAABBCCDDu);
    EXPECT_EQ(read->about->dlsr, 196608u);

    // The report itself still parses, but its only block is about the peer, so asking for one
    // about own finds none.
    EXPECT_FALSE(parse_sender_report(report, own)->about);
    EXPECT_FALSE(parse_sender_report(report.leftstr(27), peer)); // short of the sender section
}

TEST(source_description, is_padded_with_zeros_to_whole_words) {
    // 4 bytes of header, 4 of SSRC, 2 of item head and 7 of text make 17. Three zeros bring that
    // to 20, so the length word is 4.
    EXPECT_EQ(build_source_description(own, "velk-z7"),
              from_hex("81 ca 0004 11223344 01 07") + str("velk-z7") + from_hex("00 00 00"));
    EXPECT_EQ(get_sdes_packet(str()), str());
}

TEST(rtcp_packet, gets_its_length_and_rtcp_padding) {
    EXPECT_EQ(get_rtcp_packet(from_hex("80 cc 0000 11223344")), from_hex("80 cc 0001 11223344"));
    // 9 bytes grow to 12. The last byte counts the padding, itself included, and the padding bit
    // turns 80 into a0.
    EXPECT_EQ(get_rtcp_packet(from_hex("80 cc 0000 11223344 aa")),
              from_hex("a0 cc 0002 11223344 aa 00 00 03"));
    EXPECT_EQ(get_rtcp_packet(str()), str());
}

TEST(rtcp_compound, is_walked_packet_by_packet_even_with_bad_lengths) {
    // The third packet claims 0xffff further words but has 6 bytes in all, so the reader must cut
    // it at the end of the datagram.
    const str compound = from_hex("80 c8 0001 11223344  81 ca 0000  80 cf ffff 01 02");
    rtcp_compound_reader reader(compound);
    std::vector<str> packets;
    while (auto packet = reader.next()) packets.push_back(*packet);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(rtcp_compound_reader::type_of(packets[0]), rtcp_sender_report);
    EXPECT_EQ(packets[1], from_hex("81 ca 0000"));
    EXPECT_EQ(packets[2], from_hex("80 cf ffff 01 02")); // what is left of the datagram
}

TEST(round_trip, is_arrival_less_lsr_and_dlsr_and_never_negative) {
    // LSR 1.0 s, DLSR 0.5 s, arrival 1.75 s: 250 ms.
    EXPECT_EQ(round_trip_ms(0x0001C000, 0x00010000, 0x8000), 250);
    EXPECT_EQ(round_trip_ms(0x0001C000, 0, 0x8000), 0);          // the peer has no report of ours
    EXPECT_EQ(round_trip_ms(0x00010000, 0x00010000, 0x8000), 0); // clocks that disagree
    // 0x100 less 0xFFFFFF00 is 0x200 modulo 2^32. 512 / 65536 s is 7.8 ms, which rounds to 8.
    EXPECT_EQ(round_trip_ms(0x00000100, 0xFFFFFF00, 0), 8);      // across the wrap, to the nearest ms
}

TEST(ntp_time, counts_from_1900_with_a_millisecond_fraction) {
    const ntp_time time = to_ntp(rtimestamp(int64_t{1'000'000'000} * 1'000'000'000 + 500'000'000));
    EXPECT_EQ(time.seconds, 1'000'000'000u + 2208988800u);
    // A millisecond is 2^32 / 1000 cut to 4294967, so half a second falls slightly short of
    // 0x80000000.
    EXPECT_EQ(time.fraction, 500u * 4294967);
    EXPECT_EQ(time.middle(), (time.seconds << 16) | (time.fraction >> 16));
}

} // namespace
