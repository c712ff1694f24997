// The receive path: RTP from the peer into the jitter buffer, and what the socket's other visitors get.
#include <algorithm>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include "runtime/command/command.h"
#include "runtime/log/log.h"
#include "runtime/net/socket.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/channel/rtp.h"
#include "voxpipe/shell/link.h"

namespace {

constexpr uint32_t new_ssrc_hold_units = 800; // 100 ms at 8 kHz: the old stream may still be in flight
constexpr int not_accepted = 128;

// The kernel's receive time of the last datagram, so that the time it waited in the loop doesn't count as
// jitter. Where the kernel has none, now is far nearer the truth than 0, which would read as a jump.
rtimestamp arrival_of(int fd) {
    timeval received{};
    if (ioctl(fd, SIOCGSTAMP, &received) != 0) return rtimestamp::now();
    return rtimestamp(int64_t{received.tv_sec} * rtimestamp::ticks_per_second +
                      int64_t{received.tv_usec} * 1000);
}

} // namespace

void channel::receive(int fd, bool v6, bool rtcp) {
    ip_port source;
    const str datagram = v6 ? utils::recv_udp_packet6(fd, source) : utils::recv_udp_packet4(fd, source);
    if (datagram.empty()) return;
    const rtimestamp arrival = arrival_of(fd);
    if (rtcp)
        process_rtcp(datagram, source, arrival);
    else
        process_rtp(datagram, source, arrival);
}

void channel::relay_to_control(const str& datagram, const ip_port& source, bool rtcp) const {
    send_command(cmd_get_tlv_str(CMD_TUNNEL_RTP, cmd_get_tlv_short(TLV_CALL, id) +
                                                     cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, source) +
                                                     cmd_get_tlv_str(rtcp ? TLV_RTCP : TLV_RTP, datagram)));
}

void channel::process_rtp(const str& datagram, const ip_port& source, const rtimestamp& arrival) {
    if (datagram.length() < rtp_header_size) return;
    if (is_stun_or_turn(datagram)) return relay_to_control(datagram, source, false);
    const auto header = parse_rtp_header(datagram);
    if (!header) return;
    const int codec = codec_of(header->payload_type);
    if (codec < 0) return;

    const uint32_t arrival_units = arrival.get_rtp_timestamp();
    const bool new_stream = header->ssrc != remote_ssrc;
    if (new_stream && !remote_ssrc.empty() && jitter.started() &&
        arrival_units - last_arrival < new_ssrc_hold_units)
        return;

    // A new stream numbers afresh. Nothing of a packet changes the channel before its tag has passed: a
    // forged one can't take over.
    const uint32_t seq =
        new_stream ? header->sequence : extend_sequence(jitter.last_played(), header->sequence);
    str payload;
    if (!unprotect(datagram, header->header_size, new_stream, seq, payload)) return;
    if (header->padding && !strip_rtp_padding(payload)) return;
    if (new_stream) adopt_stream(header->ssrc, source);

    ++packets_received;
    reception.add(seq);

    if (header->marker) jitter.restart();
    if (!jitter.started()) jitter.set_base(seq);
    last_arrival = arrival_units;

    const auto verdict = jitter.insert(seq, {codec, payload});
    if (verdict == jitter_buffer::arrival::late)
        xr.add_discard();
    else
        xr.monitor(static_cast<int>(seq), static_cast<int>(header->timestamp),
                   static_cast<int>(arrival_units), codec != CODEC_TELEPHONE_EVENT);
}

// Telephone events are taken for their place in the sequence, so that they count neither as loss nor as
// audio. A codec that this build leaves out is not accepted.
int channel::codec_of(int payload_type) const {
    if (dtmf_payload_type > 0 && payload_type == dtmf_payload_type) return CODEC_TELEPHONE_EVENT;
    if (payload_type >= payload_map.length()) return -1;
    const int mapped = payload_map[payload_type];
    return mapped < not_accepted && codec::available(mapped) ? mapped : -1;
}

// The receive context is keyed for the first stream of a call, and keyed again, keeping its roll-over
// counter, whenever callhub hands over a new key for the peer.
bool channel::unprotect(const str& datagram, int header_size, bool new_stream, uint32_t seq, str& payload) {
    if (remote_key.empty()) {
        payload = datagram.substr(header_size);
        return true;
    }
    if (receive_key != remote_key) {
        const str key = remote_key.leftstr(srtp_master_key_length);
        const str salt = remote_key.substr(srtp_master_key_length, srtp_master_salt_length);
        if (remote_ssrc.empty())
            srtp_init(srtp.receive, key, salt);
        else
            srtp_rekey(srtp.receive, key, salt);
        receive_key = remote_key;
    }
    switch (
        srtp_unprotect(srtp.receive, datagram, header_size, mki.length(), tag_length, new_stream, payload)) {
    case srtp_accepted: return true;
    case srtp_too_short: return false;
    case srtp_wrong_tag:
        ++srtp_failures;
        if (srtp_failures == 10 || srtp_failures == 100 || srtp_failures == 1000)
            log_line(LOG_RTP, 4, "Dropped %d SRTP packets with wrong MAC (seq=%d)", srtp_failures, seq);
        return false;
    }
    return false;
}

void channel::adopt_stream(const str& new_ssrc, const ip_port& source) {
    if (remote_ssrc.empty())
        log_line(LOG_RTP, 7, remote_key.empty() ? "Receiving RTP from %s" : "Receiving SRTP from %s",
                 utils::readable_ip(source));
    else
        log_line(LOG_RTP, 5, "Tuning to new SSRC");
    remote_ssrc = new_ssrc;
    jitter.restart();
    xr.restart_stream();
    reception.new_stream();
}

void channel::reception_count::add(uint32_t seq) {
    if (!any || is_newer(seq, highest)) highest = seq;
    if (!any) base = seq;
    any = true;
    ++received;
}

uint32_t channel::reception_count::lost() const {
    if (!any) return earlier_lost;
    const int64_t expected = int64_t{sequence_distance(highest, base)} + 1;
    return earlier_lost + static_cast<uint32_t>(std::max<int64_t>(0, expected - received));
}

void channel::reception_count::new_stream() {
    earlier_lost = lost();
    any = false;
    received = 0;
}

int channel::packets_lost() const {
    return static_cast<int>(reception.lost());
}
