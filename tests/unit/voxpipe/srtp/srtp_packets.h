// RTP packets and SRTP keys made up for the tests of srtp.h, in the runtime's strings and as plain bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/string/bytes.h"
#include "voxpipe/srtp/srtp.h"

using bytes = std::vector<uint8_t>;

inline constexpr uint32_t ssrc = 0x12345678;
inline constexpr int header_length = 12;

inline str to_str(const bytes& data) {
    return str(data.data(), static_cast<int>(data.size()));
}

inline bytes to_bytes(const str& data) {
    return {data.cbuffer(), data.cbuffer() + data.length()};
}

inline bytes key_value(uint8_t first) {
    bytes key(srtp_key_value_length);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + 7 * i);
    return key;
}

inline str rtp_packet(uint16_t seq, int payload_length) {
    byte_writer packet;
    packet.u8(0x80).u8(0).u16(seq).u32(seq * 160u).u32(ssrc);
    for (int i = 0; i < payload_length; ++i) packet.u8(seq + i);
    return packet.result();
}
