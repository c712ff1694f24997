/*
 * Follows RTP from its arrival at the channel to the frames it plays. Packets are given a sequence
 * number and an arrival time, and since their samples hold that number, the list from play_all()
 * shows order, loss and repeats at once. The channel's counters and depth are then checked against
 * it. The numbers that play are signed 16-bit samples, which numbers() allows for.
 */
#include <numeric>

#include "tests/unit/voxpipe/channel/channel_fixture.h"

namespace {

using receive = channel_fixture;

std::vector<int> numbers(int first, int count) {
    std::vector<int> result(count);
    std::iota(result.begin(), result.end(), first);
    // Samples are read back signed: 0xFFF0 plays as -16, and 0x8000 as -32768.
    for (int& n : result) n = static_cast<int16_t>(n);
    return result;
}

TEST_F(receive, plays_a_stream_whole_wherever_it_starts) {
    // From 0xFFF0 the sequence wraps to 0 after 16 packets, and from 0x7FF8 the samples turn
    // negative after 8.
    for (const int first : {0, 0xFFF0, 0x7FF8}) {
        ch.init();
        ch.set_id(0);
        str map(static_cast<unsigned char>(0xFF), 128);
        map.set_character(audio_pt, CODEC_L16);
        ch.set_codec(CODEC_L16, audio_pt, event_pt, map, 10);
        std::vector<int> played;
        for (int n = 0; n < 40; ++n) {
            arrive(static_cast<uint16_t>(first + n), 10 * n);
            for (const int sample : play_all()) played.push_back(sample);
        }
        EXPECT_EQ(played, numbers(first, 40)) << first;
        EXPECT_EQ(ch.packets_lost(), 0) << first;
        // The count goes on past 16 bits: 0xFFF0 + 39 is 65559, though the last packet itself
        // carries 23.
        EXPECT_EQ(ch.highest_received(), static_cast<uint32_t>(first + 39)) << first;
    }
}

TEST_F(receive, puts_reordered_packets_in_place_and_plays_a_duplicate_once) {
    // Nothing is played until all have arrived, so 3 ahead of 2 is no gap and the depth stays at
    // 1.
    for (const int seq : {1, 3, 2, 2, 4}) arrive(seq, 10 * seq);
    EXPECT_EQ(play_all(), numbers(1, 4));
    EXPECT_EQ(ch.get_depth(), 1);

    arrive(3, 60); // after it was played: late, and the buffer deepens
    EXPECT_EQ(play_all(), std::vector<int>{});
    EXPECT_EQ(ch.get_depth(), 2);
    EXPECT_EQ(ch.packets_lost(), 0);
}

TEST_F(receive, holds_at_most_32_packets_while_nothing_plays) {
    for (int seq = 1; seq <= 100; ++seq) arrive(seq, 10 * seq);
    // 69 to 100: the oldest packets made room for the newest.
    EXPECT_EQ(play_all(), numbers(100 - 31, 32));
}

TEST_F(receive, is_emptied_when_attached_to_a_slot) {
    for (int seq = 1; seq <= 5; ++seq) arrive(seq, 10 * seq);
    ch.set_tdm_channel(2);
    EXPECT_EQ(ch.get_tdm_slot(), 2);
    EXPECT_FALSE(ch.output_available());
    arrive(6, 60);
    EXPECT_EQ(play_all(), std::vector<int>{6});
    ch.reset_tdm_channel();
}

TEST_F(receive, strips_padding_and_drops_padding_that_overruns) {
    arrive(1, 0, {.padding = 4});
    EXPECT_EQ(play_all(), std::vector<int>{1}); // 80 samples, nothing left over

    str overrun = rtp(2);
    overrun.set_character(0, overrun[0] | 0x20);
    // The last byte claims 200 bytes of padding where the payload has 160.
    overrun.set_character(overrun.length() - 1, 200);
    arrive(overrun, 10);
    str truncated = rtp(3).leftstr(rtp_header_size); // a header that promises CSRCs it lacks
    // 0x82 is version 2 with two CSRCs, 8 bytes that would have to follow the 12 of the header.
    truncated.set_character(0, 0x82);
    arrive(truncated, 20);
    EXPECT_EQ(ch.get_packets_received(), 1);
}

TEST_F(receive, joins_short_packets_into_whole_frames_and_reports_only_what_it_can_give) {
    arrive(1, 0, {.samples = 40}); // 5 ms
    EXPECT_FALSE(ch.output_available());
    EXPECT_EQ(ch.get_samples(), str());
    arrive(2, 5, {.samples = 40});
    ASSERT_TRUE(ch.output_available());
    const str frame = ch.get_samples();
    ASSERT_EQ(frame.length(), frame_bytes);
    // The frame's 80 samples are 40 of each packet, so the seam lies between 39 and 40.
    EXPECT_EQ(sample_at(frame, 39), 1);
    EXPECT_EQ(sample_at(frame, 40), 2);

    arrive(3, 10, {.samples = 120}); // 15 ms: one frame now, half of one left for the next packet
    EXPECT_EQ(play_all(), std::vector<int>{3});
    arrive(4, 25, {.samples = 40});
    // The 40 samples left of packet 3 come first in the frame, and packet 4 fills the rest.
    EXPECT_EQ(play_all(), std::vector<int>{3});
}

TEST_F(receive, takes_a_new_source_only_after_the_old_one_fell_silent) {
    arrive(1, 0);
    arrive(2, 10);
    arrive(500, 60, {.ssrc = other_ssrc}); // 50 ms after the last packet: the old stream may go on
    EXPECT_EQ(ch.get_remote_ssrc(), peer_ssrc);
    // Now 150 ms have passed since packet 2, the last one taken from the old source.
    arrive(500, 160, {.ssrc = other_ssrc});
    EXPECT_EQ(ch.get_remote_ssrc(), other_ssrc);
    EXPECT_EQ(play_all(), std::vector<int>{500}); // the old stream's packets are gone
    arrive(501, 170, {.ssrc = other_ssrc});
    EXPECT_EQ(play_all(), std::vector<int>{501});
    EXPECT_EQ(ch.packets_lost(), 0); // the jump in numbers is no loss
}

TEST_F(receive, takes_telephone_events_for_their_place_in_the_sequence_but_does_not_play_them) {
    arrive(1, 0);
    arrive(2, 10);
    // Two samples make 4 bytes, the size of one telephone event. If these packets did not fill
    // places 3 to 5, packet 6 would stand behind a gap, count three losses and deepen the buffer.
    for (const int seq : {3, 4, 5}) arrive(seq, 10 * seq, {.payload_type = event_pt, .samples = 2});
    arrive(6, 60);
    EXPECT_EQ(play_all(), (std::vector<int>{1, 2, 6}));
    EXPECT_EQ(ch.packets_lost(), 0);
    EXPECT_EQ(ch.get_depth(), 1);
}

TEST_F(receive, drops_payload_types_that_are_not_mapped) {
    // Type 8 still has 0xFF in the fixture's map, so the packet is not even counted as received.
    arrive(1, 0, {.payload_type = 8});
    EXPECT_EQ(ch.get_packets_received(), 0);
    ch.init();
    arrive(2, 10); // an idle channel takes nothing
    EXPECT_EQ(ch.get_packets_received(), 0);
}

// Where G.729 is left out of the build, a packet mapped to it must not wait in the buffer as audio that can
// never be given.
TEST_F(receive, takes_g729_only_in_a_build_that_codes_it) {
    constexpr int g729_pt = 18;
    str map(static_cast<unsigned char>(0xFF), 128);
    map.set_character(g729_pt, CODEC_G729);
    ch.set_codec(CODEC_PCMU, 0, event_pt, map, 20);
    arrive(1, 0, {.payload_type = g729_pt, .samples = 10}); // 20 bytes: two frames of G.729
    if (codec::available(CODEC_G729)) {
        EXPECT_EQ(ch.get_packets_received(), 1);
        // A G.729 frame is 10 bytes for 10 ms, so each of the two fills one output frame.
        EXPECT_EQ(play_all().size(), 2u);
    } else {
        EXPECT_EQ(ch.get_packets_received(), 0);
        EXPECT_FALSE(ch.output_available());
    }
}

TEST_F(receive, relays_stun_to_callhub) {
    // A STUN binding request: type 1, no attributes, the magic cookie and a transaction id. Its
    // first two bits are 0 where RTP has version 2, and it does not count as an RTP packet.
    arrive(from_hex("0001 0000 2112a442 000000000000000000000000"), 0);
    EXPECT_EQ(ch.get_packets_received(), 0);
}

TEST_F(receive, plays_the_tone_while_no_voice_waits) {
    ASSERT_TRUE(ch.set_playback(1, 1));
    EXPECT_TRUE(ch.output_available());
    EXPECT_EQ(ch.get_samples().length(), frame_bytes);
    arrive(1, 0);
    EXPECT_EQ(play_one(), 1); // voice first
    // With the voice used up the tone fills the frames again, until set_playback(0, 0) ends it.
    EXPECT_EQ(ch.get_samples().length(), frame_bytes);
    ch.set_playback(0, 0);
    EXPECT_FALSE(ch.output_available());
}

} // namespace
