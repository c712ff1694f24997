// RTCP: the compound report every 2 s, and what the peer reports back. RTCP is never encrypted: there is no
// SRTCP, and what a peer sends that way is dropped unread.
#include <algorithm>

#include "runtime/command/command.h"
#include "runtime/log/log.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/channel/rtcp.h"
#include "voxpipe/channel/rtp.h"
#include "voxpipe/shell/link.h"

namespace {

constexpr int report_interval_s = 2;
constexpr str cname = "velk-z7";

} // namespace

void channel::send_rtcp_update(int index) {
    if (!is_call_index(index)) return;
    channel& reporting = channels[index];
    reporting.send_rtcp_sr();
    reporting.rtcp_timer.callback(rtimestamp::s2ticks(report_interval_s),
                                  callback_argument(&send_rtcp_update, index));
}

// Until callhub has set up RTP there is no SSRC, and a report without one would mean nothing.
void channel::send_rtcp_sr() {
    if (ssrc.empty()) return;
    const int jitter_units = xr.calculate_jitter();
    const rtimestamp now = rtimestamp::now();
    const rtcp_sender_info info{to_ntp(now), timestamp, packets_sent, octets_sent};

    rtcp_report_block block;
    if (!remote_ssrc.empty()) {
        const int64_t lost = packets_lost();
        const int64_t total = packets_received + lost;
        block.ssrc = remote_ssrc;
        block.fraction_lost =
            total > 0 ? static_cast<uint8_t>(std::min<int64_t>(255, lost * 256 / total)) : 0;
        block.cumulative_lost = static_cast<uint32_t>(lost) & 0xFFFFFF;
        block.highest_sequence = reception.highest;
        block.jitter = static_cast<uint32_t>(jitter_units);
        if (have_lsr) {
            block.lsr = lsr;
            block.dlsr = static_cast<uint32_t>(std::max<int64_t>(0, now.diff_ms(lsr_arrival)) * 65536 / 1000);
        }
    } else {
        log_line(LOG_RTP, 7, "RTCP-XR has no SSRC on call %d", id + 1);
    }

    str compound = build_sender_report(ssrc, info, remote_ssrc.empty() ? nullptr : &block);
    compound += build_source_description(ssrc, cname);
    compound += get_rtcp_packet(xr.get_packet(remote_ssrc, ssrc, round_trip_ms));
    send_rtcp_packet(compound);
}

void channel::send_rtcp_packet(const str& compound) {
    send_rtcp_report(compound, false);
    send_from(fd_rtcp4, fd_rtcp6, remote_rtcp, compound);
}

void channel::send_rtcp_report(const str& compound, bool received) const {
    if (call_id.empty()) return;
    send_command(cmd_get_tlv_str(CMD_RTCP_REPORT,
                                 cmd_get_tlv_short(TLV_CALL, id) + cmd_get_tlv_str(TLV_CALL_ID, call_id) +
                                     cmd_get_tlv_str(received ? TLV_RECEIVED : TLV_SENT, compound)));
}

// The first sender is learned, but the address that callhub named for the peer's RTCP is always taken, so
// that whoever comes first can't lock the peer out.
bool channel::accepts_rtcp_from(const ip_port& source) const {
    return remote_rtcp_source.empty() || remote_rtcp_source.address == source.address ||
           (!remote_rtcp.empty() && remote_rtcp.address == source.address);
}

void channel::process_rtcp(const str& datagram, const ip_port& source, const rtimestamp& arrival) {
    if (datagram.empty()) return;
    if (is_stun_or_turn(datagram)) return relay_to_control(datagram, source, true);
    log_line(LOG_RTP, 9, "RTCP: %h", datagram);
    if (!is_plain_rtcp(datagram)) return drop_rtcp();
    if (accepts_rtcp_from(source)) {
        remote_rtcp_source = source;
        send_rtcp_report(datagram, true);
        rtcp_compound_reader packets(datagram);
        while (const auto packet = packets.next()) {
            log_line(LOG_RTP, 9, "RTCP report: %h", *packet);
            const int type = rtcp_compound_reader::type_of(*packet);
            if (type == rtcp_sender_report) read_sender_report(*packet, arrival);
            if (type == rtcp_extended_report) xr.process_report(*packet, arrival);
        }
    }
    log_line(LOG_RTP, 9, "RTCP: Done.");
}

// SRTCP, or anything else that is not plain RTCP: read, its bytes would be noise in the call's figures. The
// log says so at the first drop and at each tenfold, so that a peer's steady SRTCP does not fill it.
void channel::drop_rtcp() {
    constexpr int logged_counts[] = {1, 10, 100, 1000};
    ++rtcp_dropped;
    if (std::find(std::begin(logged_counts), std::end(logged_counts), rtcp_dropped) !=
        std::end(logged_counts))
        log_line(LOG_RTP, 4, "Dropped %d RTCP packets that are not plain RTCP on call %d", rtcp_dropped,
                 id + 1);
}

// A sender report too short for its sender section is not one.
void channel::read_sender_report(const str& packet, const rtimestamp& arrival) {
    const auto report = parse_sender_report(packet, ssrc);
    if (!report) return;
    lsr = report->lsr;
    have_lsr = true;
    lsr_arrival = arrival;
    if (report->about && report->about->lsr != 0)
        round_trip_ms = ::round_trip_ms(to_ntp(arrival).middle(), report->about->lsr, report->about->dlsr);
}
