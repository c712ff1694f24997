/*
 * Collects received packets in a window of slots by sequence number and turns them into one XR
 * packet per report. monitor fills the slots, calculate_jitter reads them and leaves its sums for
 * the statistics block, and get_packet builds the blocks that set_mode switched on and then
 * empties the window. So calculate_jitter has to run before get_packet. process_report works the
 * other way: it keeps the peer's reference time until the next DLRR block answers it.
 */
#include "voxpipe/channel/rtcp_xr.h"

#include <algorithm>
#include <climits>

#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/text/lists.h"
#include "voxpipe/channel/rtcp.h"
#include "voxpipe/shell/link.h"

namespace {

constexpr uint8_t version_bits = 0x80;
constexpr int receiver_reference_time_block = 4;
constexpr int dlrr_block = 5;

// Ties a word of the attribute to the member it sets. One of the two pointers is null, and
// set_mode tests both before it writes.
struct block_keyword {
    std::string_view key;
    int rtcp_xr::*limit; // or null for a switch
    bool rtcp_xr::*flag;
};

// A word without '=' asks for the block with no size limit; "pkt-loss-rle=400" gives 400.
int limit_of(const str& word) {
    const int equals = word.find('=');
    return equals < 0 ? rtcp_xr::unlimited : word.substr(equals + 1).value();
}

} // namespace

void rtcp_xr::packet_event::add(int rtp_ts, int arrival, bool is_timed) {
    // The times are those of the first copy; a duplicate only raises the count. That is also why
    // clear() need only reset the count: the next add overwrites the rest.
    if (count == 0) {
        first_rtp_ts = rtp_ts;
        first_arrival = arrival;
        timed = is_timed;
    }
    ++count;
}

void rtcp_xr::monitor(int seq, int rtp_ts, int arrival, bool timed) {
    // The first packet after a report places the window. With seq 1000 the base is 984, so the
    // slots cover 984 to 1495, and up to 16 numbers that were overtaken by the first packet still
    // find a place. Numbers outside are ignored. seq must already be extended past 16 bits: a 0
    // after 65535 would fall below the window.
    if (window_packets == 0) window_base = seq - window_lead;
    const int index = seq - window_base;
    if (index < 0 || index >= window_size) return;
    // Counts occupied slots, so duplicates do not add to it.
    if (slots[index].count == 0) ++window_packets;
    if (!have_highest || seq > highest_seq) highest_seq = seq;
    have_highest = true;
    slots[index].add(rtp_ts, arrival, timed);
}

void rtcp_xr::monitor_jitter_buffer_size(int ms) {
    jb_sum += ms;
    ++jb_samples;
    jb_maximum = std::max(jb_maximum, ms);
}

void rtcp_xr::restart_stream() {
    for (packet_event& event : slots) event.clear();
    // With no packets in the window, the next monitor call places it afresh around the new
    // numbering. The totals of the call and the jitter buffer samples are kept.
    window_packets = 0;
    started = false;
    have_highest = false;
    analysing = false;
}

void rtcp_xr::set_mode(const str& attribute) {
    static constexpr block_keyword keywords[] = {
        {"pkt-loss-rle", &rtcp_xr::loss_rle_limit, nullptr},
        {"pkt-dup-rle", &rtcp_xr::dup_rle_limit, nullptr},
        {"pkt-rcpt-times", &rtcp_xr::rcpt_times_limit, nullptr},
        {"rcvr-rtt", nullptr, &rtcp_xr::rcvr_rtt_on},
        {"stat-summary", nullptr, &rtcp_xr::stat_summary_on},
        {"voip-metrics", nullptr, &rtcp_xr::voip_metrics_on},
    };

    if (!attribute.empty()) log_line(LOG_RTP, 6, "RTCP-XR mode %s", attribute);
    // Everything is switched off first, so the attribute replaces the former mode as a whole, and
    // an empty one leaves no block on.
    for (const block_keyword& keyword : keywords) {
        if (keyword.limit) this->*keyword.limit = 0;
        if (keyword.flag) this->*keyword.flag = false;
    }
    for (const str& word : utils::split_list(attribute, ' ')) {
        const int equals = word.find('=');
        const str key = equals < 0 ? word : word.leftstr(equals);
        for (const block_keyword& keyword : keywords) {
            if (!key.icmp(keyword.key)) continue;
            // A limit of 0 means that the block is off, and a negative one is treated the same.
            if (keyword.limit) this->*keyword.limit = std::max(0, limit_of(word));
            if (keyword.flag) this->*keyword.flag = true;
        }
    }
    any_block_on = loss_rle_limit > 0 || dup_rle_limit > 0 || rcpt_times_limit > 0 || stat_summary_on ||
                   voip_metrics_on || rcvr_rtt_on;
}

int rtcp_xr::lowest_occupied() const {
    for (int i = 0; i < window_size; ++i)
        if (slots[i].count > 0) return window_base + i;
    // Reached only with an empty window, which get_packet has ruled out before it calls this.
    return window_base;
}

// D of RFC 3550, 6.4.1, between neighbouring sequence numbers; timestamps and arrivals wrap at 32 bits.
int rtcp_xr::calculate_jitter() {
    // These members outlive the call because get_stat_summary sends them later in the same report.
    jitter_samples = 0;
    jitter_minimum = INT_MAX;
    jitter_maximum = 0;
    jitter_sum = 0;
    jitter_sum_of_squares = 0;
    int estimate = 0;
    for (int i = 0; i + 1 < window_size; ++i) {
        const packet_event& first = slots[i];
        const packet_event& second = slots[i + 1];
        // Only direct neighbours are compared: a lost packet removes both pairs it would have been
        // part of.
        if (first.count == 0 || second.count == 0 || !first.timed || !second.timed) continue;
        // Subtracting unsigned and then casting keeps the step right across the wrap: from
        // 0xFFFFFF60 to 0 is 160.
        const int32_t sent = static_cast<int32_t>(static_cast<uint32_t>(second.first_rtp_ts) -
                                                  static_cast<uint32_t>(first.first_rtp_ts));
        const int32_t arrived = static_cast<int32_t>(static_cast<uint32_t>(second.first_arrival) -
                                                     static_cast<uint32_t>(first.first_arrival));
        // 64 bits, since the difference of two 32-bit steps can overflow an int. Steps of 160 sent
        // and 200 arrived give a d of 40.
        const int64_t difference = int64_t{sent} - arrived;
        const int d = static_cast<int>(std::min<int64_t>(difference < 0 ? -difference : difference, INT_MAX));
        jitter_minimum = std::min(jitter_minimum, d);
        jitter_maximum = std::max(jitter_maximum, d);
        jitter_sum += d;
        jitter_sum_of_squares += int64_t{d} * d;
        ++jitter_samples;
        // Each sample moves the estimate by a sixteenth of its distance, in whole units: from 0,
        // two samples of 40 give 2 and then 4.
        estimate += (d - estimate) / 16;
    }
    return estimate;
}

str rtcp_xr::get_packet(const str& remote_ssrc, const str& own_ssrc, int round_trip_ms) {
    if (window_packets == 0) return str();
    log_line(LOG_RTP, 9, "Get RTCP-XR");
    if (!started) {
        // The first report of a stream starts just below its lowest packet, so that the numbers
        // before it do not count as lost.
        last_reported_seq = lowest_occupied() - 1;
        started = true;
    }

    str blocks;
    if (any_block_on) {
        if (loss_rle_limit > 0) blocks += get_loss_rle(remote_ssrc, false);
        if (dup_rle_limit > 0) blocks += get_loss_rle(remote_ssrc, true);
        if (rcpt_times_limit > 0) blocks += get_rcpt_times(remote_ssrc);
        if (stat_summary_on) blocks += get_stat_summary(remote_ssrc);
        if (voip_metrics_on) {
            // Must come before get_voip_metrics, which is const and only writes out the totals,
            // and before the slots are cleared below.
            calculate_voip_metrics();
            blocks += get_voip_metrics(remote_ssrc, round_trip_ms);
        }
        if (rcvr_rtt_on) blocks += get_rrtrb() + get_dlrr_block(remote_ssrc);
    }

    // The window moves on even when no block is on. Otherwise it would stay at its old base, and
    // packets more than 511 above that would be ignored.
    last_reported_seq = highest_seq;
    for (packet_event& event : slots) event.clear();
    window_packets = 0;
    jb_maximum = jb_sum = jb_samples = 0;

    if (!any_block_on) return str();
    // The length is in words less one, and the header and our SSRC take 8 bytes: with 12 bytes of
    // blocks the packet has 5 words and the field is 4.
    return byte_writer()
        .u8(version_bits)
        .u8(rtcp_extended_report)
        .u16((blocks.length() + 4) / 4)
        .bytes(own_ssrc)
        .bytes(blocks)
        .result();
}

//  0                   1                   2                   3
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |     BT=4      |   reserved    |       block length = 2        |
// |              NTP timestamp, most significant word             |
// |             NTP timestamp, least significant word             |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
str rtcp_xr::get_rrtrb() const {
    const ntp_time now = to_ntp(rtimestamp::now(), ntp_timediff);
    return byte_writer()
        .u8(receiver_reference_time_block)
        .u8(0)
        .u16(2)
        .u32(now.seconds)
        .u32(now.fraction)
        .result();
}

// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |     BT=5      |   reserved    |       block length = 3        |
// |                 SSRC of the receiver (the peer)               |
// |                       last RR (LRR)                           |
// |                 delay since last RR (DLRR)                    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
str rtcp_xr::get_dlrr_block(const str& ssrc) {
    if (peer_rrtr.empty()) return str();
    // A clock that was set back would give a negative time, which as an unsigned delay would be
    // huge; it counts as 0.
    const int64_t elapsed = std::max<int64_t>(0, rtimestamp::now().diff_ticks(peer_rrtr_arrival));
    const uint32_t delay = static_cast<uint32_t>(elapsed / 1000 * 65536 / 1000000);
    const str block =
        byte_writer().u8(dlrr_block).u8(0).u16(3).bytes(ssrc).bytes(peer_rrtr).u32(delay).result();
    // Each reference time is answered once; until the peer sends another there is no DLRR block.
    peer_rrtr.clear();
    peer_rrtr_arrival.clear();
    return block;
}

void rtcp_xr::process_report(const str& xr_packet, const rtimestamp& arrival) {
    // The blocks start after the 4-byte header and the sender's SSRC. Each step is at least 4
    // bytes, even for a block length of 0, so the loop ends.
    for (int offset = 8; offset + 4 <= xr_packet.length();) {
        const int size = (xr_packet[offset + 2] << 8 | xr_packet[offset + 3]) * 4 + 4;
        if (xr_packet[offset] == receiver_reference_time_block && offset + 10 <= xr_packet.length()) {
            // The middle 32 bits of the NTP time at offset + 4, kept as bytes in wire order
            // because the DLRR block echoes them unchanged. If a packet has several such blocks,
            // the last one counts.
            peer_rrtr = xr_packet.substr(offset + 6, 4);
            peer_rrtr_arrival = arrival;
        }
        offset += size;
    }
}
