// RTCP sender reports, source descriptions and the walk over a compound packet (RFC 3550, 6.4 and 6.5). The
// channel decides what goes into a report; this only lays it out and reads it back.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "runtime/string/str.h"
#include "runtime/time/timestamp.h"

constexpr int rtcp_sender_report = 200;
constexpr int rtcp_receiver_report = 201;
constexpr int rtcp_source_description = 202;
constexpr int rtcp_extended_report = 207;

// 64-bit NTP time of the system clock, and its middle 32 bits as LSR and DLRR carry it. The fraction is
// milliseconds x 4294967: the reports carry whole milliseconds.
struct ntp_time {
    uint32_t seconds = 0;
    uint32_t fraction = 0;

    uint32_t middle() const { return seconds << 16 | fraction >> 16; }
};
ntp_time to_ntp(rtimestamp time, int64_t offset_seconds = 0);

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|   RC    |    PT=200     |         length                |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                         SSRC of sender                        |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |              NTP timestamp, most significant word             |
// |              NTP timestamp, least significant word            |
// |                         RTP timestamp                         |
// |                     sender's packet count                     |
// |                      sender's octet count                     |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                 SSRC of source (report block)                 |
// | fraction lost |       cumulative number of packets lost       |
// |           extended highest sequence number received           |
// |                      interarrival jitter                      |
// |                         last SR (LSR)                         |
// |                   delay since last SR (DLSR)                  |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
constexpr int rtcp_report_block_size = 24;

struct rtcp_sender_info {
    ntp_time ntp;
    uint32_t rtp_timestamp = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;
};

struct rtcp_report_block {
    str ssrc;
    uint8_t fraction_lost = 0;
    uint32_t cumulative_lost = 0; // 24 bits on the wire
    uint32_t highest_sequence = 0;
    uint32_t jitter = 0;
    uint32_t lsr = 0;
    uint32_t dlsr = 0; // 1/65536 s
};

// With its length set; the report block only when there is one.
str build_sender_report(const str& ssrc, const rtcp_sender_info& info, const rtcp_report_block* block);

// A chunk with one CNAME item for the SSRC.
str build_source_description(const str& ssrc, const str& cname);

// Sets the length field of an RTCP packet and pads it to whole 32-bit words with RTCP padding (the P bit and
// a count in the last byte). Empty stays empty.
str get_rtcp_packet(const str& packet);

// Sets the length field of an SDES packet and pads it with zeros, which also end its item list.
str get_sdes_packet(const str& sdes);

// What a sender report says about its sender and about one SSRC, ours. Nothing when it is shorter than its
// sender section.
struct rtcp_received_report {
    uint32_t lsr = 0; // the middle of its NTP timestamp, to be echoed in our LSR
    std::optional<rtcp_report_block> about;
};
std::optional<rtcp_received_report> parse_sender_report(const str& packet, const str& own_ssrc);

// Whether a datagram is a plain RTCP compound by the checks of RFC 3550, A.2: every packet of version 2, the
// first a sender or receiver report without padding, padding only in the last, and the lengths adding up to
// the datagram. SRTCP (RFC 3711, 3.4) fails them: its index and tag follow the packets, and all but the first
// eight bytes are encrypted.
bool is_plain_rtcp(const str& datagram);

// The packets of a compound, each as long as its length field says (or what is left of the datagram). A
// length field never stops the walk early: each packet takes at least 4 bytes.
class rtcp_compound_reader {
public:
    explicit rtcp_compound_reader(str compound) : compound_(std::move(compound)) {}

    std::optional<str> next();
    static int type_of(const str& packet) { return packet[1]; }

private:
    str compound_;
    int offset_ = 0;
};

// Round trip from a report block about us (RFC 3550, 6.4.1): arrival - LSR - DLSR, in milliseconds. 0 when
// the peer has had no report of ours yet, or when the clocks make it negative.
int round_trip_ms(uint32_t arrival_middle, uint32_t lsr, uint32_t dlsr);
