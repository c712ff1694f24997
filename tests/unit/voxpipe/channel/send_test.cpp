/*
 * Drives the sending side of a channel with 10 ms frames and looks at the datagrams that leave it.
 * Frames gather until a packet time is full, then go out as one RTP packet, so tests count packets
 * by dividing frames. The tests cover codec changes, packet times, telephone events and SRTP.
 * Fetching the packets also empties the list, which lets a test discard what came before its real
 * subject.
 */
#include "tests/unit/voxpipe/channel/channel_fixture.h"
#include "voxpipe/codec/codec.h"
#include "voxpipe/srtp/srtp.h"

namespace {

struct sent_packet {
    bool marker;
    int payload_type;
    uint16_t seq;
    uint32_t timestamp;
    str payload;
};

struct send : channel_fixture {
    // 20 ms makes two frames to a packet, which the counts in the tests below build on.
    send() { ch.set_codec(CODEC_L16, audio_pt, event_pt, str(), 20); }

    void speak(int frames) {
        for (int i = 0; i < frames; ++i) ch.process_audio(str(static_cast<unsigned char>(1), frame_bytes));
    }

    std::vector<sent_packet> packets() {
        std::vector<sent_packet> result;
        for (const str& datagram : sent_rtp()) {
            const auto header = parse_rtp_header(datagram);
            EXPECT_TRUE(header);
            // EXPECT_TRUE does not stop the function, so a datagram that fails to parse has to be
            // skipped before its header is used.
            if (!header) continue;
            EXPECT_EQ(header->ssrc, ch.get_ssrc());
            result.push_back({header->marker, header->payload_type, header->sequence, header->timestamp,
                              datagram.substr(header->header_size)});
        }
        return result;
    }
};

TEST_F(send, packs_frames_into_packets_of_the_packet_time) {
    speak(6);
    const auto sent = packets();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].marker, i == 0);
        EXPECT_EQ(sent[i].payload.length(), 2 * frame_bytes); // L16 is as long as the samples
        // The first number can be any, so the difference is cut to 16 bits; after a wrap it would
        // otherwise be negative.
        EXPECT_EQ(static_cast<uint16_t>(sent[i].seq - sent[0].seq), i);
        EXPECT_EQ(sent[i].timestamp - sent[0].timestamp, 160 * i);
    }
}

TEST_F(send, never_mixes_two_codecs_in_one_packet) {
    // This frame fills half a packet and is still waiting when the codec changes. It is dropped,
    // and the two frames after the change fill a packet of their own.
    speak(1);
    ch.set_codec(CODEC_PCMU, 0, event_pt, str(), 20);
    speak(2);
    const auto sent = packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload_type, 0);
    EXPECT_EQ(sent[0].payload.length(), 160); // 20 ms of u-law, and nothing of the L16 frame before
}

TEST_F(send, takes_a_packet_time_in_whole_frames) {
    ch.set_codec(CODEC_L16, audio_pt, event_pt, str(), 5);
    // Times are rounded up to whole frames of 10 ms: 5 gives 10, and 25 gives 30 below. A time of
    // 0 leaves the last one in place.
    EXPECT_EQ(ch.get_ptime(), 10);
    ch.send_dtmf(1);
    speak(50);
    EXPECT_FALSE(packets().empty());

    ch.set_codec(CODEC_L16, audio_pt, event_pt, str(), 25);
    EXPECT_EQ(ch.get_ptime(), 30);
    ch.set_codec(CODEC_L16, audio_pt, event_pt, str(), 0);
    EXPECT_EQ(ch.get_ptime(), 30);
}

TEST_F(send, sends_a_digit_as_telephone_events_between_silence) {
    speak(2);
    // Empties the list, so that the counts below start at the digit.
    packets();
    ch.send_dtmf(11);
    speak(50);
    speak(2);
    const auto sent = packets();

    std::vector<sent_packet> events;
    for (const auto& packet : sent)
        if (packet.payload_type == event_pt) events.push_back(packet);
    ASSERT_EQ(events.size(), 19u); // one per 20 ms of the 380 ms digit
    // 50 frames are 25 packets: 3 of silence, 19 events and 3 of silence. The last two frames make
    // the final one.
    EXPECT_EQ(sent.size(), 3u + 19u + 3u + 1u);
    for (size_t i = 0; i < events.size(); ++i) {
        const sent_packet& event = events[i];
        EXPECT_EQ(event.marker, i == 0);
        // All packets of one digit carry the timestamp of its start; only the duration in the
        // payload grows.
        EXPECT_EQ(event.timestamp, events[0].timestamp);
        const int duration = event.payload[2] << 8 | event.payload[3];
        const bool last_three = i >= events.size() - 3;
        EXPECT_EQ(event.payload[0], 11);
        EXPECT_EQ(event.payload[1], last_three ? 0x8A : 0x0A) << i;
        // The duration grows by 160 a packet and reaches 2560 at the 16th. The last three repeat
        // that value with the end bit, 0x80, set over the volume of 10.
        EXPECT_EQ(duration, last_three ? 2560 : std::min<int>(160 * (i + 1), 2560)) << i;
    }
    const sent_packet& after = sent[3 + 19]; // the audio after the digit
    EXPECT_TRUE(after.marker);
    EXPECT_EQ(after.payload_type, audio_pt);
    // The audio clock runs on under the digit: 19 packets of 160 are 3040 ticks, or 380 ms.
    EXPECT_EQ(after.timestamp, events[0].timestamp + 19 * 160);
}

TEST_F(send, builds_and_counts_packets_but_sends_none_without_an_address) {
    ch.set_destination({}, {});
    // Four frames are enough for two packets, so the empty list comes from the missing address and
    // not from a packet still being filled.
    speak(4);
    EXPECT_TRUE(sent_rtp().empty());
}

TEST_F(send, protects_with_srtp_and_puts_the_mki_before_the_tag) {
    const str key(static_cast<unsigned char>(0x44), srtp_key_value_length);
    const str mki = from_hex("00000001");
    // The first key is for receiving and the second for sending; only the sending side is given
    // here.
    ch.set_srtp(str(), key, 10, mki);
    ch.process_audio(str(static_cast<unsigned char>(1), frame_bytes));
    ch.process_audio(str(static_cast<unsigned char>(2), frame_bytes));
    const auto datagrams = sent_rtp();
    ASSERT_EQ(datagrams.size(), 1u);
    const str& packet = datagrams[0];
    ASSERT_EQ(packet.length(), rtp_header_size + 2 * frame_bytes + 4 + 10);
    EXPECT_EQ(packet.substr(rtp_header_size + 2 * frame_bytes, 4), mki);

    // A fresh context, derived from the same key and salt, stands in for the receiver. The two
    // frames have different fills, so their order is checked along with their content.
    srtp_ctx peer;
    srtp_init(peer, key.leftstr(srtp_master_key_length),
              key.substr(srtp_master_key_length, srtp_master_salt_length));
    str payload;
    ASSERT_EQ(srtp_unprotect(peer, packet, rtp_header_size, 4, 10, true, payload), srtp_accepted);
    EXPECT_EQ(payload, str(static_cast<unsigned char>(1), frame_bytes) +
                           str(static_cast<unsigned char>(2), frame_bytes));
}

} // namespace
