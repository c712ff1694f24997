/*
 * Sets up a channel with one audio mapping and plays its peer. Datagrams go straight into
 * process_rtp() with an arrival time the test picks, while the peer's two sockets serve to read
 * what the channel sends. Output is taken a frame at a time, and the first sample names the packet
 * it came from.
 */
#include "tests/unit/voxpipe/channel/channel_fixture.h"

#include "voxpipe/codec/codec.h"

channel_fixture::channel_fixture() {
    ch.set_id(0);
    ch.open(30000, 30010, 0);
    peer_rtp = utils::open_udp_socket(peer_rtp_port, false);
    peer_rtcp = utils::open_udp_socket(peer_rtp_port + 1, false);
    // 0xFF marks a payload type as unmapped; just audio_pt gets a codec.
    str map(static_cast<unsigned char>(0xFF), 128);
    map.set_character(audio_pt, CODEC_L16);
    ch.set_codec(CODEC_L16, audio_pt, event_pt, map, 10);
    ch.set_destination({loopback, peer_rtp_port}, {loopback, peer_rtp_port + 1});
    ch.set_ssrc();
}

str channel_fixture::rtp(uint16_t seq, const packet_options& options) const {
    byte_writer payload;
    for (int i = 0; i < options.samples; ++i) payload.u16(seq);
    // The last byte of the padding counts itself too: 4 gives 00 00 00 04.
    if (options.padding > 0) payload.zeros(options.padding - 1).u8(options.padding);
    const uint32_t timestamp = options.timestamp ? options.timestamp : 80u * seq;
    str packet = write_rtp_header(options.payload_type, options.marker, seq, timestamp, options.ssrc);
    // 0x20 is the padding bit of the first header byte.
    if (options.padding > 0) packet.set_character(0, packet[0] | 0x20);
    return packet + payload.result();
}

void channel_fixture::arrive(const str& datagram, int at_ms) {
    ch.process_rtp(datagram, {loopback, peer_rtp_port}, rtimestamp(rtimestamp::ms2ticks(start_ms + at_ms)));
}

std::optional<int> channel_fixture::play_one() {
    if (!ch.output_available()) return std::nullopt;
    const str frame = ch.get_samples();
    EXPECT_EQ(frame.length(), frame_bytes) << "output was reported that could not be given";
    // An empty frame ends play_all(), which would otherwise loop for as long as output is
    // reported.
    if (frame.empty()) return std::nullopt;
    return sample_at(frame, 0);
}

std::vector<int> channel_fixture::play_all() {
    std::vector<int> played;
    while (const auto sample = play_one()) played.push_back(*sample);
    return played;
}

std::vector<str> channel_fixture::drain(int fd) {
    std::vector<str> datagrams;
    ip_port from;
    for (str datagram; !(datagram = utils::recv_udp_packet4(fd, from)).empty();)
        datagrams.push_back(datagram);
    return datagrams;
}
