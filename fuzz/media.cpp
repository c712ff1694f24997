// What reaches a call's RTP and RTCP ports, with each codec, in the clear and under SRTP, and the playout
// that follows. The first byte of the input chooses the codec (its low three bits), SRTP (bit 3) with a
// 4- or 10-byte tag (bit 4) and an MKI (bit 5). Each piece after it is one datagram: RTCP when its first byte
// is odd, else RTP. The packets arrive 20 ms apart, and every 10 ms the voice slot asks for a frame.
#include "fuzz/support.h"
#include "runtime/string/bytes.h"
#include "voxpipe/channel/channel.h"

namespace {

const str key_material = str("0123456789abcdef0123456789abcd"); // 30 bytes: master key and salt

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int choice = data[0];
    channel& ch = channels[0];
    ch.set_id(0);
    ch.open(30000, 30010, 0);
    static constexpr int codecs[] = {CODEC_L16, CODEC_PCMU, CODEC_PCMA,    CODEC_G729,
                                     CODEC_GSM, CODEC_G722, CODEC_G726_32, CODEC_PCMU};
    const int codec = codecs[choice & 7];
    str map(static_cast<unsigned char>(0xFF), 128);
    map.set_character(96, codec);
    ch.set_codec(codec, 96, 101, map, 20);
    const str loopback = utils::compact_ip("127.0.0.1");
    const ip_port peer{loopback, 31000}, peer_rtcp{loopback, 31001};
    ch.set_destination(peer, peer_rtcp);
    ch.set_ssrc();
    if (choice & 8)
        ch.set_srtp(key_material, key_material, (choice & 16) ? 4 : 10,
                    (choice & 32) ? str("\x01\x02") : str());

    rtimestamp arrival(rtimestamp::ms2ticks(int64_t{1'800'000'000} * 1000));
    const int64_t step = rtimestamp::ms2ticks(20);
    for (const str& piece : fuzz_pieces(data + 1, size - 1)) {
        if (!piece.empty() && (piece[0] & 1))
            ch.process_rtcp(piece, peer_rtcp, arrival);
        else
            ch.process_rtp(piece, peer, arrival);
        arrival = rtimestamp(arrival.ticks() + step);
        for (int frame = 0; frame < 2 && ch.output_available(); ++frame) (void)ch.get_samples();
    }
    for (int frame = 0; frame < 100 && ch.output_available(); ++frame) (void)ch.get_samples();
    ch.init();
    ch.close_sockets();
    return 0;
}
