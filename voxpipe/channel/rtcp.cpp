/*
 * Lays out outgoing RTCP packets and takes received ones apart. The builders write a length field
 * of 0 and pass the bytes to get_rtcp_packet or get_sdes_packet, which fill it in and pad to whole
 * words, so that the results can be joined into one compound. On receipt, is_plain_rtcp checks a
 * datagram before rtcp_compound_reader cuts it up; parse_sender_report then yields the times that
 * round_trip_ms turns into a delay.
 */
#include "voxpipe/channel/rtcp.h"

#include "runtime/string/bytes.h"

namespace {

constexpr uint8_t version_bits = 0x80;
constexpr uint8_t padding_bit = 0x20;
constexpr int cname_item = 1;
constexpr uint32_t unix_to_ntp_seconds = 2208988800u;
constexpr uint32_t fraction_per_ms = 4294967;

int words_of(int size) {
    return (size + 3) / 4;
}

// The length field counts 32-bit words less one, high byte first: 28 bytes are 7 words and give 6.
// The packet must already have its first 4 bytes, since two of them are overwritten.
str with_length(str packet, int words) {
    packet.set_character(2, static_cast<unsigned char>((words - 1) >> 8));
    packet.set_character(3, static_cast<unsigned char>(words - 1));
    return packet;
}

} // namespace

ntp_time to_ntp(rtimestamp time, int64_t offset_seconds) {
    // The seconds are cut to 32 bits. A time of 999 ms gives the fraction 4290672033, which still
    // fits.
    return {static_cast<uint32_t>(time.get_seconds() + offset_seconds + unix_to_ntp_seconds),
            static_cast<uint32_t>(time.get_milliseconds()) * fraction_per_ms};
}

str build_sender_report(const str& ssrc, const rtcp_sender_info& info, const rtcp_report_block* block) {
    byte_writer out;
    out.u8(version_bits | (block ? 1 : 0)).u8(rtcp_sender_report).u16(0).bytes(ssrc);
    out.u32(info.ntp.seconds)
        .u32(info.ntp.fraction)
        .u32(info.rtp_timestamp)
        .u32(info.packets)
        .u32(info.octets);
    if (block) {
        out.bytes(block->ssrc).u8(block->fraction_lost).u24(block->cumulative_lost);
        out.u32(block->highest_sequence).u32(block->jitter).u32(block->lsr).u32(block->dlsr);
    }
    return get_rtcp_packet(out.result());
}

str build_source_description(const str& ssrc, const str& cname) {
    // The count in the first byte is 1, for the single chunk. A 7-character name makes 18 bytes,
    // which get_sdes_packet fills up to 20, with a length field of 4. The name's length has one
    // byte, so it must stay below 256.
    const str chunk = byte_writer()
                          .u8(version_bits | 1)
                          .u8(rtcp_source_description)
                          .u16(0)
                          .bytes(ssrc)
                          .u8(cname_item)
                          .u8(cname.length())
                          .bytes(cname)
                          .u8(0)
                          .result();
    return get_sdes_packet(chunk);
}

str get_rtcp_packet(const str& packet) {
    if (packet.empty()) return packet;
    const int words = words_of(packet.length());
    str result = with_length(packet, words);
    // 30 bytes need 8 words, so 2 bytes are added: a zero and then the count 2.
    const int padding = 4 * words - packet.length();
    if (padding == 0) return result;

    result += str('\0', padding - 1);
    result += static_cast<unsigned char>(padding);
    result.set_character(0, result[0] | padding_bit);
    return result;
}

str get_sdes_packet(const str& sdes) {
    if (sdes.empty()) return sdes;
    const int words = words_of(sdes.length());
    return with_length(sdes, words) + str('\0', 4 * words - sdes.length());
}

std::optional<rtcp_received_report> parse_sender_report(const str& packet, const str& own_ssrc) {
    byte_reader in(packet);
    in.skip(8);
    rtcp_received_report report;
    // The low half of the seconds and the high half of the fraction: 0x11112222 and 0x33334444
    // give 0x22223333.
    report.lsr = in.u32() << 16;
    report.lsr |= in.u32() >> 16;
    in.skip(12);
    if (!in.ok()) return std::nullopt;

    // The RC field is not trusted: every whole block is looked at.
    while (in.remaining() >= rtcp_report_block_size) {
        rtcp_report_block block;
        block.ssrc = in.take(4);
        block.fraction_lost = in.u8();
        block.cumulative_lost = in.u24();
        block.highest_sequence = in.u32();
        block.jitter = in.u32();
        block.lsr = in.u32();
        block.dlsr = in.u32();
        // If several blocks name our SSRC, the last one stays.
        if (block.ssrc == own_ssrc && !own_ssrc.empty()) report.about = block;
    }
    return report;
}

bool is_plain_rtcp(const str& datagram) {
    constexpr uint8_t version_mask = 0xc0;
    byte_reader in(datagram);
    for (bool first = true; in.remaining() > 0; first = false) {
        const uint8_t flags = in.u8();
        const int type = in.u8();
        const int size = in.u16() * 4 + 4;
        if (!in.ok() || (flags & version_mask) != version_bits || size - 4 > in.remaining()) return false;
        if (first && ((flags & padding_bit) || (type != rtcp_sender_report && type != rtcp_receiver_report)))
            return false;
        in.skip(size - 4);
        // The skip comes first, so what remains here is what follows this packet.
        if ((flags & padding_bit) && in.remaining() > 0) return false;
    }
    return datagram.length() > 0;
}

std::optional<str> rtcp_compound_reader::next() {
    if (offset_ >= compound_.length() - 4) return std::nullopt;
    byte_reader in(compound_.substr(offset_ + 2, 2));
    const int size = in.u16() * 4 + 4;
    str packet = compound_.substr(offset_, size);
    offset_ += size;
    return packet;
}

int round_trip_ms(uint32_t arrival_middle, uint32_t lsr, uint32_t dlsr) {
    if (lsr == 0) return 0;
    // Unsigned subtraction stays right when the 16-bit seconds wrap between report and reply; the
    // cast then shows a negative result as such. A difference of 3277 becomes 50 ms.
    const int32_t round_trip = static_cast<int32_t>(arrival_middle - lsr - dlsr);
    if (round_trip <= 0) return 0;
    return static_cast<int>((int64_t{round_trip} * 1000 + 32768) / 65536); // to the nearest ms
}
