/*
 * Feeds packet arrivals to the extended report builder and checks the blocks it sends. The fixture
 * turns sequence numbers into timestamps and arrivals, then cuts the next packet into blocks by
 * type, so that a test can look at one block alone. Reports work on windows: a report closes the
 * numbers seen so far and the next one starts behind them. Several tests therefore receive one
 * packet and report once, just to fix where the window under test begins.
 */
#include <map>

#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "voxpipe/channel/rtcp_xr.h"

namespace {

const str own = from_hex("11223344");
const str peer = from_hex("55667788");

// 20 ms packets that arrive on time: timestamps and arrivals step by 160.
struct xr_fixture : testing::Test {
    void receive(int seq, int arrival_offset = 0) {
        // The constant 1000 between timestamp and arrival cancels out in jitter, which looks at
        // differences from packet to packet. Only arrival_offset makes a packet early or late.
        xr.monitor(seq, seq * 160, 1000 + seq * 160 + arrival_offset);
    }

    // The blocks of the next report by type.
    std::map<int, str> report(int round_trip_ms = 0) {
        // Jitter is calculated before the packet is built, the order that the tests calling
        // get_packet directly keep too.
        xr.calculate_jitter();
        const str packet = xr.get_packet(peer, own, round_trip_ms);
        std::map<int, str> blocks;
        if (packet.empty()) return blocks;
        EXPECT_EQ(packet.leftstr(2), from_hex("80 cf"));
        EXPECT_EQ((packet[2] << 8 | packet[3]) * 4 + 4, packet.length());
        EXPECT_EQ(packet.substr(4, 4), own);
        // Blocks start behind 4 bytes of header and 4 of SSRC. A block's length leaves out its own
        // first word, so each step is at least 4 bytes and the loop ends even on a length of 0.
        for (int at = 8; at + 4 <= packet.length();) {
            const int size = (packet[at + 2] << 8 | packet[at + 3]) * 4 + 4;
            // Keyed by type: a second block of the same type would replace the first.
            blocks[packet[at]] = packet.substr(at, size);
            at += size;
        }
        return blocks;
    }

    rtcp_xr xr;
};

TEST_F(xr_fixture, takes_its_blocks_from_the_attribute_in_any_case) {
    // The unknown word other=1 must be passed over without spoiling the two blocks that are known.
    xr.set_mode("PKT-LOSS-RLE=40 voip-metrics other=1");
    receive(1);
    const auto blocks = report();
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks.contains(1));
    EXPECT_TRUE(blocks.contains(7));

    // A limit of 0 turns the block off. A new mode also replaces the old one, so voip-metrics is
    // gone and no block is left.
    xr.set_mode("pkt-loss-rle=0");
    EXPECT_FALSE(xr.any_block());
    receive(2);
    EXPECT_TRUE(report().empty());

    // Words may stand apart by more than one blank.
    xr.set_mode(" stat-summary  voip-metrics");
    receive(3);
    const auto spaced = report();
    EXPECT_TRUE(spaced.contains(6));
    EXPECT_TRUE(spaced.contains(7));
}

TEST_F(xr_fixture, sends_nothing_and_keeps_its_window_when_nothing_arrived) {
    xr.set_mode("stat-summary");
    EXPECT_TRUE(report().empty());
}

TEST_F(xr_fixture, loss_rle_marks_each_number_since_the_last_report) {
    xr.set_mode("pkt-loss-rle");
    receive(99);
    report();
    for (const int seq : {100, 101, 103, 104}) receive(seq);
    // The window runs from 100 (0064) up to but not including 105 (0069). Behind the leading 1 of
    // a vector chunk stand the bits 1 1 0 1 1 for 100 to 104, which gives ec00. The zero chunk
    // fills up the 32-bit word.
    EXPECT_EQ(report()[1], from_hex("01 00 0003 55667788 0064 0069 ec00 0000"));

    for (int seq = 105; seq < 125; ++seq) receive(seq);
    // Twenty arrivals in a row become one run chunk: 4000 marks a run of received packets and 14
    // is its length in hex.
    EXPECT_EQ(report()[1], from_hex("01 00 0003 55667788 0069 007d 4014 0000"));
}

TEST_F(xr_fixture, loss_rle_thins_until_the_block_fits_its_limit) {
    xr.set_mode("pkt-loss-rle=20");
    receive(0);
    report();
    for (int seq = 1; seq < 200; seq += 2) receive(seq); // every second one lost: 7 vector chunks at T=0
    const str block = report()[1];
    ASSERT_FALSE(block.empty());
    // 12 bytes go before the chunks. At T=1 the even numbers 2 to 198 are 99 misses in a row,
    // which one run chunk can hold, so the block needs no more than 12 + 2 + 2 = 16 bytes.
    EXPECT_LT(block.length(), 20);
    EXPECT_EQ(block[1], 1); // T=1 looks at even numbers alone, and none of them came
}

TEST_F(xr_fixture, duplicates_count_once_in_the_duplicate_block_and_the_summary) {
    xr.set_mode("pkt-dup-rle stat-summary");
    receive(10);
    receive(11);
    receive(11);
    receive(13);
    auto blocks = report();
    EXPECT_EQ(blocks[2], from_hex("02 00 0003 55667788 000a 000e a000 0000")); // 0 1 0 0 as a vector
    const str summary = blocks[6];
    ASSERT_EQ(summary.length(), 40);
    // Begin 10, end 14, then one lost (12) and one duplicate (the second 11).
    EXPECT_EQ(summary.substr(8, 12), from_hex("000a 000e 00000001 00000001"));
}

TEST_F(xr_fixture, receipt_times_group_consecutive_numbers) {
    xr.set_mode("pkt-rcpt-times");
    for (const int seq : {100, 101, 103}) receive(seq);
    byte_writer expected;
    // The missing 102 splits the times into two groups, each with its begin and its exclusive end.
    // 8 + 12 + 8 bytes make 28, hence the length word 6.
    expected.u8(3).u8(0).u16(6).bytes(peer);
    expected.u16(100).u16(102).u32(1000 + 100 * 160).u32(1000 + 101 * 160);
    expected.u16(103).u16(104).u32(1000 + 103 * 160);
    EXPECT_EQ(report()[3], expected.result());
}

TEST_F(xr_fixture, summary_jitter_is_exact_and_zero_without_samples) {
    xr.set_mode("stat-summary");
    receive(1);
    auto summary = report()[6];
    EXPECT_EQ(summary.substr(20, 16), str('\0', 16)); // one packet: no pair, no jitter at all

    receive(2);
    receive(3, 16); // 2 ms late
    receive(4);
    // 1.94 is cut to 1, not rounded. The call is made directly because report() drops this return
    // value.
    EXPECT_EQ(xr.calculate_jitter(), 1); // 16/16, then 1 + (16 - 1)/16
    summary = xr.get_packet(peer, own, 0).substr(8);
    byte_reader figures(summary.substr(20, 16));
    // Least, greatest, mean and deviation follow in this order. The step from 1 to 2 would bring a
    // difference of 0, so a least value of 16 shows that a pair reaching back before the window is
    // left out.
    EXPECT_EQ(figures.u32(), 16u); // |D| of both pairs is 16
    EXPECT_EQ(figures.u32(), 16u);
    EXPECT_EQ(figures.u32(), 16u);
    EXPECT_EQ(figures.u32(), 0u);
}

TEST_F(xr_fixture, sums_of_squares_hold_wild_jitter) {
    xr.set_mode("stat-summary");
    // Each of the 399 pairs differs by 40000, whose square is 1.6e9. Three of them already pass
    // 2^32, so a 32-bit sum would spoil the deviation, which must come out as 0.
    for (int seq = 0; seq < 400; ++seq) receive(seq, seq % 2 ? 40000 : 0); // 5 s back and forth
    xr.calculate_jitter();
    const str summary = xr.get_packet(peer, own, 0).substr(8);
    byte_reader figures(summary.substr(20, 16));
    EXPECT_EQ(figures.u32(), 40000u);
    EXPECT_EQ(figures.u32(), 40000u);
    EXPECT_EQ(figures.u32(), 40000u);
    EXPECT_EQ(figures.u32(), 0u);
}

TEST_F(xr_fixture, an_isolated_loss_is_a_gap_loss_and_no_burst) {
    xr.set_mode("voip-metrics");
    receive(0);
    report();
    // The loss of 5 is followed by 35 arrivals, enough for it to be judged as isolated.
    for (int seq = 1; seq <= 40; ++seq)
        if (seq != 5) receive(seq);
    const str metrics = report(123)[7];
    ASSERT_EQ(metrics.length(), 36);
    // 1 loss in 41 positions, no burst, all 41 in the gap (800 ms), round trip 123 ms
    EXPECT_EQ(metrics.substr(8, 10), from_hex("06 00 00 06 0000 0320 007b"));
    // 7f is 127, the value for a figure that is not available. The last byte is the gap threshold,
    // 16 packets.
    EXPECT_EQ(metrics.substr(20, 4), from_hex("7f 7f 7f 10"));
}

TEST_F(xr_fixture, a_new_stream_counts_no_loss_for_its_jump_in_numbers) {
    xr.set_mode("voip-metrics stat-summary");
    for (int seq = 0; seq < 30; ++seq) receive(seq);
    report();
    // Without the restart, the 39970 numbers from 30 to 39999 would count as lost.
    xr.restart_stream();
    for (int seq = 40000; seq < 40030; ++seq) receive(seq);
    auto blocks = report();
    EXPECT_EQ(blocks[6].substr(12, 4), from_hex("00000000"));
    EXPECT_EQ(blocks[7][8], 0); // loss rate
}

TEST_F(xr_fixture, answers_each_receiver_reference_time_once) {
    xr.set_mode("rcvr-rtt");
    xr.process_report(from_hex("80 cf 0003 55667788 04 00 0002 aabbccdd eeff0011"), rtimestamp::now());
    receive(1);
    auto blocks = report();
    ASSERT_TRUE(blocks.contains(4));
    ASSERT_TRUE(blocks.contains(5));
    // The answer carries the middle 32 bits of the peer's time aabbccdd eeff0011. The delay behind
    // it depends on the real clock, so only the first 12 bytes are compared.
    EXPECT_EQ(blocks[5].substr(0, 12), from_hex("05 00 0003 55667788 ccddeeff"));

    receive(2);
    blocks = report();
    EXPECT_TRUE(blocks.contains(4));
    EXPECT_FALSE(blocks.contains(5));
}

} // namespace
