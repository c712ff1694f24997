/*
 * Checks the RTCP a channel sends and what it takes from the peer's. Tests let RTP or a peer's
 * report arrive, then read the next report as the peer would, through block_about_peer(), or look
 * at the bytes of the compound. Sending a report starts a new interval for the jitter, so the
 * order of calls matters. The fixture's test_clock holds time still, which makes delays exact. The
 * last test needs no channel and checks the RTCP parser's verdict by itself.
 */
#include "tests/unit/voxpipe/channel/report_fixture.h"
#include "voxpipe/channel/rtcp.h"
#include "voxpipe/shell/link.h"

namespace {

TEST_F(report, counts_loss_as_expected_less_received) {
    struct script {
        std::vector<int> arrivals;
        uint32_t lost;
        int fraction;
    };
    // The first script spans 1 to 10, so 10 are expected and 8 received: 2 lost, and a fraction of
    // 512 / 10 = 51 in 256ths. The repeated 6 in the second makes 9 received, 1 lost and 25. The
    // third expects 3 and receives 5, which is held at 0.
    for (const auto& [arrivals, lost, fraction] : {
             script{{1, 2, 3, 5, 6, 9, 8, 10}, 2, 2 * 256 / 10},
             script{{1, 2, 3, 5, 6, 6, 9, 8, 10}, 1, 256 / 10}, // a duplicate makes up for a loss (RFC 3550)
             script{{1, 1, 2, 2, 3}, 0, 0},                     // and never makes it negative
         }) {
        // Counters must start from nothing for each script, and init() also undoes the setup, so
        // the channel is opened and mapped again. Without set_ssrc() no report would be sent.
        ch.init();
        ch.set_id(0);
        ch.open(30000, 30010, 0);
        str map(static_cast<unsigned char>(0xFF), 128);
        map.set_character(audio_pt, CODEC_L16);
        ch.set_codec(CODEC_L16, audio_pt, event_pt, map, 10);
        ch.set_destination({loopback, peer_rtp_port}, {loopback, peer_rtp_port + 1});
        ch.set_ssrc();
        for (const int seq : arrivals) arrive(seq, 10 * seq);
        const rtcp_report_block block = block_about_peer();
        EXPECT_EQ(block.cumulative_lost, lost);
        EXPECT_EQ(block.fraction_lost, fraction);
        EXPECT_EQ(block.highest_sequence, static_cast<uint32_t>(arrivals.back() == 10 ? 10 : 3));
    }
}

TEST_F(report, reports_the_interarrival_jitter_of_the_packets_since_the_last_report) {
    for (const int seq : {1, 2, 3}) arrive(seq, 10 * seq);
    // RTP time runs at 8 units per ms here, so 4 ms are 32 units.
    arrive(5, 54); // 4 ms late
    arrive(6, 60);
    arrive(9, 90);
    // Number 8 belongs at 80 ms, so it is 11 ms or 88 units behind.
    arrive(8, 91); // behind 9
    arrive(10, 100);
    EXPECT_EQ(block_about_peer().jitter, 7u); // |D| of 0, 0, 32, 88 and 0, each taken in by 1/16
    EXPECT_EQ(block_about_peer().jitter, 0u); // nothing new
}

TEST_F(report, takes_the_round_trip_from_the_peers_report_about_us) {
    ch.set_rtcp_xr("voip-metrics");
    arrive(1, 0);
    ch.send_rtcp_sr();
    const str ours = sent_rtcp().back();
    // The sender report's NTP time fills bytes 8 to 15. Its middle 32 bits, bytes 10 to 13, are
    // what a peer returns as LSR, in units of 1/65536 s.
    const uint32_t our_middle = (ours[10] << 24 | ours[11] << 16 | ours[12] << 8 | ours[13]);
    // Time stands still, so this is also the moment the report above was sent.
    const int64_t now_ms = rtimestamp::now().ticks() / rtimestamp::ticks_per_ms;

    // The peer held our report for 0.5 s, and its answer came 0.75 s after we sent ours.
    rtcp_arrives(peer_report(0x12345678, our_middle, 0x8000), now_ms + 750);
    // 0x8000 is half a second: 750 - 500 = 250, with 1 ms allowed for rounding.
    EXPECT_NEAR(ch.get_round_trip_ms(), 250, 1);

    // A block without LSR leaves it as it was.
    rtcp_arrives(peer_report(0x12345678, 0, 0), now_ms + 800);
    EXPECT_NEAR(ch.get_round_trip_ms(), 250, 1);

    arrive(2, 10);
    ch.send_rtcp_sr();
    const str compound = sent_rtcp().back();
    // 28 bytes of header and sender section plus 24 for the block make 52, and the source
    // description takes 20.
    const int xr = 52 + 20; // behind the sender report with its block and the CNAME
    ASSERT_EQ(compound.substr(xr, 2), from_hex("80 cf"));
    // 8 bytes of XR header and SSRC come first; the round trip is at byte 16 of the metrics block,
    // high byte first.
    EXPECT_NEAR(compound[xr + 8 + 16] << 8 | compound[xr + 8 + 17], 250, 1); // the VoIP metrics' round trip

    // Clocks that make it negative give 0.
    rtcp_arrives(peer_report(0x12345678, our_middle, 0x10000), now_ms + 900);
    // 0x10000 is a whole second held, against 900 ms elapsed: -100 becomes 0.
    EXPECT_EQ(ch.get_round_trip_ms(), 0);
}

TEST_F(report, echoes_the_peers_last_report_with_the_delay_since) {
    const int64_t now_ms = rtimestamp::now().ticks() / rtimestamp::ticks_per_ms;
    rtcp_arrives(peer_report(0xAABBCCDD, 0, 0), now_ms);
    arrive(1, 0);
    clock.advance_ms(3000);
    const rtcp_report_block block = block_about_peer();
    EXPECT_EQ(block.lsr, 0xAABBCCDDu);
    // Three seconds in units of 1/65536 s: 3 * 65536.
    EXPECT_EQ(block.dlsr, 196608u);

    // One shorter than its sender section is no report.
    rtcp_arrives(peer_report(0x11111111, 0, 0).leftstr(24), now_ms);
    // 24 bytes are fewer than the 28 a sender report needs, so the earlier LSR stays.
    EXPECT_EQ(block_about_peer().lsr, 0xAABBCCDDu);
}

TEST_F(report, always_hears_the_named_peer_address_but_no_stranger_after_the_first) {
    const int64_t now_ms = rtimestamp::now().ticks() / rtimestamp::ticks_per_ms;
    arrive(1, 0);
    rtcp_arrives(peer_report(0x01010101, 0, 0), now_ms, utils::compact_ip("192.0.2.7")); // came first
    rtcp_arrives(peer_report(0x02020202, 0, 0), now_ms, utils::compact_ip("192.0.2.8"));
    // The first stranger was heard and the second was not, or this would be 0x02020202.
    EXPECT_EQ(block_about_peer().lsr, 0x01010101u);
    // This one comes from loopback, the address given to set_destination(), and is heard although
    // a stranger came first.
    rtcp_arrives(peer_report(0x03030303, 0, 0), now_ms);
    EXPECT_EQ(block_about_peer().lsr, 0x03030303u);
}

TEST_F(report, sends_nothing_before_there_is_an_ssrc) {
    // init() drops the SSRC the fixture had set, and the setup is repeated here without
    // set_ssrc().
    ch.init();
    ch.set_id(0);
    ch.open(30000, 30010, 0);
    ch.set_destination({loopback, peer_rtp_port}, {loopback, peer_rtp_port + 1});
    ch.send_rtcp_sr();
    EXPECT_TRUE(sent_rtcp().empty());
}

TEST_F(report, of_a_channel_that_received_nothing_is_a_bare_sender_report_and_a_cname) {
    ch.send_rtcp_sr();
    const str compound = sent_rtcp().back();
    EXPECT_EQ(compound.length(), 28 + 20);
    // The low bits of the first byte count the blocks: 80 c8 is a sender report with none, 81 ca a
    // source description with one chunk.
    EXPECT_EQ(compound.leftstr(2), from_hex("80 c8"));
    EXPECT_EQ(compound.substr(28, 2), from_hex("81 ca"));
    // The name starts 10 bytes into the source description, after 4 of header, 4 of SSRC and the
    // item's type and length.
    EXPECT_TRUE(compound.substr(38).starts_with("velk-z7"));
}

TEST_F(report, copies_each_compound_to_callhub) {
    const descriptor callhub = callhub_link();

    ch.send_rtcp_sr();
    const str sent = sent_rtcp().back();
    const str report = peer_report(0x01010101, 0, 0);
    rtcp_arrives(report, 0);

    const auto copies = drain(callhub);
    // One copy for the compound sent and one for the report received, in that order; the tag tells
    // the direction.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(code_of(copies[0]), cmd_rtcp_report);
    EXPECT_EQ(parameter(copies[0], tlv_call), from_hex("0000"));
    EXPECT_EQ(parameter(copies[0], tlv_call_id), str("call-7@host"));
    EXPECT_EQ(parameter(copies[0], tlv_sent), sent);
    EXPECT_EQ(code_of(copies[1]), cmd_rtcp_report);
    EXPECT_EQ(parameter(copies[1], tlv_received), report);
}

TEST(rtcp, is_plain_only_when_its_packets_add_up_as_rfc_3550_checks_them) {
    const str sr = build_sender_report(from_hex("00001234"), {}, nullptr);
    // The length field counts 32-bit words less one, so 1 stands for these 8 bytes.
    const str rr = from_hex("80c90001 00001234");
    const str sdes = build_source_description(from_hex("00001234"), "peer");
    // a0 is version 2 with the padding bit, and the final word says that 4 bytes are padding.
    const str padded_rr = from_hex("a0c90002 00001234 00000004");
    struct verdict {
        str datagram;
        bool plain;
    };
    for (const auto& [datagram, plain] : {
             verdict{sr, true},
             verdict{rr + sdes, true},
             verdict{sr + padded_rr, true},
             verdict{padded_rr + sdes, false},              // padding before the last packet
             verdict{sdes + rr, false},                     // not a report first
             verdict{from_hex("40c90001 00001234"), false}, // version 1
             verdict{rr + from_hex("00"), false},           // a byte left over
             verdict{rr.leftstr(6), false},                 // shorter than its length
             verdict{str(), false},
         })
        EXPECT_EQ(is_plain_rtcp(datagram), plain) << to_string(str::sprintf("%h", datagram));
}

} // namespace
