/*
 * Turns the fixed part of an RTP datagram into fields and back, and cuts padding off a payload.
 * The parser walks over CSRCs and extension only to find where the payload begins, so its caller
 * slices the datagram by header_size.
 */
#include "voxpipe/channel/rtp.h"

#include "runtime/string/bytes.h"

namespace {

constexpr uint8_t padding_bit = 0x20;
constexpr uint8_t extension_bit = 0x10;
constexpr uint8_t csrc_count_mask = 0x0F;
constexpr uint8_t marker_bit = 0x80;
constexpr uint8_t payload_type_mask = 0x7F;

} // namespace

std::optional<rtp_header> parse_rtp_header(const str& datagram) {
    byte_reader in(datagram);
    const uint8_t first = in.u8();
    const uint8_t second = in.u8();
    rtp_header header;
    header.sequence = in.u16();
    header.timestamp = in.u32();
    header.ssrc = in.take(4);
    in.skip(4 * (first & csrc_count_mask));
    if (first & extension_bit) {
        in.skip(2);
        // The length counts words after the 4-byte extension header. With two CSRCs and a one-word
        // extension, header_size comes to 12 + 8 + 4 + 4 = 28.
        in.skip(4 * int64_t{in.u16()});
    }
    // One test after the last read covers them all, so no field is used before it.
    if (!in.ok() || first >> 6 != rtp_version) return std::nullopt;

    header.padding = first & padding_bit;
    header.marker = second & marker_bit;
    header.payload_type = second & payload_type_mask;
    header.header_size = in.position();
    return header;
}

bool strip_rtp_padding(str& payload) {
    const int count = payload[payload.length() - 1];
    if (count == 0 || count > payload.length()) return false;
    payload = payload.leftstr(payload.length() - count);
    return true;
}

str write_rtp_header(int payload_type, bool marker, uint16_t sequence, uint32_t timestamp, const str& ssrc) {
    // The mask keeps a payload type above 127 out of the marker bit.
    return byte_writer()
        .u8(rtp_version << 6)
        .u8((marker ? marker_bit : 0) | (payload_type & payload_type_mask))
        .u16(sequence)
        .u32(timestamp)
        .bytes(ssrc)
        .result();
}
