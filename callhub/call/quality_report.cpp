#include "callhub/call/quality_report.h"

#include "callhub/call/call.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

namespace {

constexpr int rtcp_extended_report = 207;
constexpr int xr_statistics_summary = 6;
constexpr int xr_voip_metrics = 7;
constexpr int rtcp_header_bytes = 4;
constexpr int xr_first_block_offset = 8; // after the RTCP header and the sender's SSRC

const str c_application_rtcpxr("application/rtcpxr");

sip_message report;
str last_sent[call_count];

// A big-endian field of `size` bytes at `offset` of a block; 0 where the block is too short for it.
uint32_t field(const str& block, int offset, int size) {
    byte_reader in(block);
    in.skip(offset);
    switch (size) {
    case 1: return in.u8();
    case 2: return in.u16();
    default: return in.u32();
    }
}

int32_t signed_field(const str& block, int offset) {
    return static_cast<int32_t>(field(block, offset, 4));
}

str ssrc_text(const str& block) {
    str ssrc = block.substr(4, 4);
    while (ssrc.length() < 4) ssrc += '\0';
    return utils::bin2hex(ssrc);
}

//  0       1       2       3
//  | BT=6  | flags | block length  |
//  | SSRC of source                |
//  | begin_seq     | end_seq       |
//  | lost_packets                  |
//  | dup_packets                   |
//  | min_jitter, max_jitter, mean_jitter, dev_jitter (4 bytes each)
//  | min_ttl | max_ttl | mean_ttl | dev_ttl |
str statistics_summary_text(const str& b) {
    return str::sprintf("type: 6\r\nSSRC: %s\r\nbegin_seq: %d\r\nend_seq: %d\r\nlost_packets: %d\r\n"
                        "dup_packets: %d\r\nmin_jitter: %d\r\nmax_jitter: %d\r\nmean_jitter: %d\r\n"
                        "dev_jitter: %d\r\nmin_ttl_or_hl: %d\r\nmax_ttl_or_hl: %d\r\nmean_ttl_or_hl: %d\r\n"
                        "dev_ttl_or_hl: %d\r\n",
                        ssrc_text(b), static_cast<int>(field(b, 8, 2)), static_cast<int>(field(b, 10, 2)),
                        signed_field(b, 12), signed_field(b, 16), signed_field(b, 20), signed_field(b, 24),
                        signed_field(b, 28), signed_field(b, 32), static_cast<int>(field(b, 36, 1)),
                        static_cast<int>(field(b, 37, 1)), static_cast<int>(field(b, 38, 1)),
                        static_cast<int>(field(b, 39, 1)));
}

//  0       1       2       3
//  | BT=7  | resvd | block length  |
//  | SSRC of source                |
//  | loss  | disc  | burst | gap   |   rates and densities, 1/256
//  | burst duration| gap duration  |
//  | round trip    | end system    |   delays, ms
//  | signal| noise | RERL  | Gmin  |
//  | R     | ext R | MOS-LQ| MOS-CQ|
//  | RX cfg| resvd | JB nominal    |
//  | JB maximum    | JB abs max    |
str voip_metrics_text(const str& b) {
    auto u8 = [&b](int offset) { return static_cast<int>(field(b, offset, 1)); };
    auto u16 = [&b](int offset) { return static_cast<int>(field(b, offset, 2)); };
    return str::sprintf(
        "type: 7\r\nSSRC: %s\r\nloss_rate: %d\r\ndiscard_rate: %d\r\nburst_density: %d\r\n"
        "gap_density: %d\r\nburst_duration: %d\r\ngap_duration: %d\r\nround_trip_delay: %d\r\n"
        "end_system_delay: %d\r\nsignal_level: %d\r\nnoise_level: %d\r\nRERL: %d\r\nGmin: %d\r\n"
        "R_factor: %d\r\next_R_factor: %d\r\nMOS-LQ: %d\r\nMOS-CQ: %d\r\nRX_config: %d\r\n"
        "JB_nominal: %d\r\nJB_maximum: %d\r\nJB_abs_max: %d\r\n",
        ssrc_text(b), u8(8), u8(9), u8(10), u8(11), u16(12), u16(14), u16(16), u16(18), u8(20), u8(21),
        u8(22), u8(23), u8(24), u8(25), u8(26), u8(27), u8(28), u16(30), u16(32), u16(34));
}

// The length of an RTCP packet or XR block in bytes: its 16-bit length field counts 32-bit words less one.
int unit_length(const str& bytes, int offset) {
    return static_cast<int>(field(bytes.substr(offset, rtcp_header_bytes), 2, 2)) * 4 + rtcp_header_bytes;
}

str extended_report_text(const str& packet) {
    str text;
    for (int at = xr_first_block_offset; at < packet.length() - rtcp_header_bytes;) {
        const int length = unit_length(packet, at);
        const str block = packet.substr(at, length);
        const int type = static_cast<unsigned char>(packet[at]);
        if (type == xr_statistics_summary)
            text += statistics_summary_text(block);
        else if (type == xr_voip_metrics)
            text += voip_metrics_text(block);
        at += length;
    }
    return text;
}

} // namespace

str format_rtcp_compound(const str& compound) {
    str text;
    for (int at = 0; at < compound.length() - rtcp_header_bytes;) {
        const int length = unit_length(compound, at);
        // A length that runs past the end ends the walk there.
        const str packet = compound.substr(at, length);
        if (static_cast<unsigned char>(compound[at + 1]) == rtcp_extended_report)
            text += extended_report_text(packet);
        at += length;
    }
    return text;
}

void send_qos_report(const str& call_id, const str& local, const str& remote) {
    if (qos_publish_uri.empty()) return;
    const str body = str::sprintf("Call-ID: %s\r\nLocal\r\n%sRemote\r\n%s", call_id,
                                  format_rtcp_compound(local), format_rtcp_compound(remote));
    const sip_uri collector(qos_publish_uri);
    const from_to_spec party(collector);
    report.retransmit_timer.clear();
    report.transaction_timer.clear();
    report = sip_message(m_publish, party, party, utils::generate_randpat(call_id_length), m_publish);
    report.request_uri = collector;
    report.cseq = static_cast<uint32_t>(utils::rand() & first_cseq_mask);
    report.content_type = c_application_rtcpxr;
    report.body = body;
    report.next_hop = collector;
    log_line(LOG_SIP_OTHER, 7, "Quality report for call %s", call_id);
    call_sender(report);
}

void on_rtcp_report(const cmd_command& command) {
    const int index = command.get_short(TLV_CALL, -1);
    if (!is_call_index(index)) return;
    if (command.has(TLV_SENT)) last_sent[index] = command.find(TLV_SENT);
    if (command.has(TLV_RECEIVED))
        send_qos_report(command.find(TLV_CALL_ID), last_sent[index], command.find(TLV_RECEIVED));
}

bool qos_report_takes(const sip_message& response) {
    if (report.call_id.empty() || response.call_id != report.call_id || response.cseq != report.cseq ||
        response.cseq_method != m_publish)
        return false;
    report.retransmit_timer.clear();
    if (response.status >= 200) {
        report.completed = true;
        report.transaction_timer.clear();
    }
    return true;
}

void reset_qos_reports() {
    report = sip_message();
    for (str& compound : last_sent) compound.clear();
}
