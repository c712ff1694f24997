// The RTP header (RFC 3550, 5.1) as the channel reads and writes it, and the arithmetic of sequence numbers,
// which wrap at 16 bits and are compared by their signed distance.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/string/str.h"

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                             SSRC                              |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                 CC CSRC identifiers, 4 bytes each             |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  profile-defined (if X)       |  length in 32-bit words       |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                 extension words, then the payload ...         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |             ... payload, padding (if P), count of padding     |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

constexpr int rtp_header_size = 12;
constexpr int rtp_version = 2;

struct rtp_header {
    bool padding = false;
    bool marker = false;
    int payload_type = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    str ssrc;            // 4 bytes, as on the wire
    int header_size = 0; // with the CSRCs and the extension: where the payload begins
};

// STUN and TURN (RFC 5389, 5766) share the media ports; their first byte, unlike RTP's and RTCP's, is 0 or 1.
inline bool is_stun_or_turn(const str& datagram) {
    return datagram[0] == 0 || datagram[0] == 1;
}

// Nothing for a datagram that is not RTP of version 2, or whose CSRCs or extension run past its end.
std::optional<rtp_header> parse_rtp_header(const str& datagram);

// RFC 3550 padding: the last byte counts the padding bytes, itself included. False when the count is 0 or
// longer than the payload; the payload is then left as it was.
[[nodiscard]] bool strip_rtp_padding(str& payload);

// Version 2, no padding, no extension, no CSRC.
str write_rtp_header(int payload_type, bool marker, uint16_t sequence, uint32_t timestamp, const str& ssrc);

// Sequence numbers extended to 32 bits. The extension of a 16-bit number is the one nearest to the reference,
// so a stream may wrap, and reordered packets on either side of the wrap keep their order.
constexpr uint32_t extend_sequence(uint32_t reference, uint16_t sequence) {
    return reference +
           static_cast<uint32_t>(static_cast<int16_t>(sequence - static_cast<uint16_t>(reference)));
}

constexpr int32_t sequence_distance(uint32_t later, uint32_t earlier) {
    return static_cast<int32_t>(later - earlier);
}

constexpr bool is_newer(uint32_t sequence, uint32_t than) {
    return sequence_distance(sequence, than) > 0;
}
