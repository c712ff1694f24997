#include "voxpipe/channel/channel.h"

#include <netinet/in.h>

#include "runtime/command/command.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/net/socket.h"
#include "voxpipe/shell/options.h"
#include "voxpipe/tdm/devmgr.h"
#include "voxpipe/tone/audio_frame.h"

channel channels[channel_count];
static_assert(channel_count == cmd_call_count);

namespace {

constexpr int random_port_tries = 8;
constexpr int highest_port = 65535;
constexpr int rtcp_first_report_ms = 100;
constexpr int ssrc_bytes = 4;

} // namespace

void attach_channels_to_slots() {
    channel_audio.process_audio = [](int index, const str& frame) {
        if (is_call_index(index)) channels[index].process_audio(frame);
    };
    channel_audio.get_samples = [](int index) {
        return is_call_index(index) ? channels[index].get_samples() : str();
    };
    channel_audio.output_available = [](int index) {
        return is_call_index(index) && channels[index].output_available();
    };
}

void channel::open(int start, int end, int tos) {
    close_sockets();
    rtp_port = rtcp_port = 0;
    const int range = end - start;
    const int base = (start + 1) / 2 * 2;
    bool found = false;
    for (int attempt = 0; range > 2 && attempt < random_port_tries && !found; ++attempt)
        found = try_ports(base + 2 * (utils::rand() % (range / 2)));
    for (int port = base; !found && port < end; port += 2) found = try_ports(port);
    if (!found) return;

    if (tos != 0) {
        if (fd_rtp4.is_open()) utils::set_socket_option(fd_rtp4, IPPROTO_IP, IP_TOS, tos);
        if (fd_rtp6.is_open()) utils::set_socket_option(fd_rtp6, IPPROTO_IPV6, IPV6_TCLASS, tos);
    }
    rtcp_timer.callback(rtimestamp::ms2ticks(rtcp_first_report_ms), callback_argument(&send_rtcp_update, id));
}

// Both families bind the same ports: IPv6 sockets carry IPv6 alone, so the two never collide.
bool channel::try_ports(int rtp) {
    if (rtp <= 0 || rtp + 1 > highest_port) return false;
    log_line(LOG_RTP, 9, "Trying to open ports %d and %d", rtp, rtp + 1);
    if (ipv4) fd_rtp4 = utils::open_udp_socket(rtp, false);
    if (ipv6) fd_rtp6 = utils::open_udp_socket(rtp, true);
    if (ipv4) fd_rtcp4 = utils::open_udp_socket(rtp + 1, false);
    if (ipv6) fd_rtcp6 = utils::open_udp_socket(rtp + 1, true);
    const bool open4 = !ipv4 || (fd_rtp4.is_open() && fd_rtcp4.is_open());
    const bool open6 = !ipv6 || (fd_rtp6.is_open() && fd_rtcp6.is_open());
    if (open4 && open6 && (ipv4 || ipv6)) {
        rtp_port = rtp;
        rtcp_port = rtp + 1;
        return true;
    }
    close_sockets();
    return false;
}

void channel::close_sockets() {
    fd_rtp4.reset();
    fd_rtcp4.reset();
    fd_rtp6.reset();
    fd_rtcp6.reset();
}

// A codec change starts a new packet: one packet never mixes two codecs. A packet time is a whole number of
// 10 ms frames, since the send path packs whole frames.
void channel::set_codec(int codec, int payload_type, int dtmf_pt, const str& map, int packet_time_ms) {
    if (codec != send_codec) {
        packet_buffer.clear();
        packet_ms = 0;
    }
    send_codec = codec;
    send_payload_type = payload_type;
    dtmf_payload_type = dtmf_pt;
    payload_map = map;
    if (packet_time_ms > 0) ptime = (packet_time_ms + frame_ms - 1) / frame_ms * frame_ms;
}

void channel::set_destination(const ip_port& rtp, const ip_port& rtcp) {
    if (attached() && remote_rtp.empty()) devmgrs[tdm_slot].rx_clear();
    remote_rtp = rtp;
    remote_rtcp = rtcp;
}

void channel::set_ssrc() {
    if (!ssrc.empty()) return;
    for (int i = 0; i < ssrc_bytes; ++i) ssrc += static_cast<unsigned char>(utils::rand());
}

// The receive context is keyed by the receive path, when it next needs it (see unprotect).
void channel::set_srtp(const str& remote, const str& local, int tag_bytes, const str& mki_bytes) {
    remote_key = remote;
    local_key = local;
    tag_length = tag_bytes;
    mki = mki_bytes;
    if (!local_key.empty())
        srtp_init(srtp.send, local_key.leftstr(srtp_master_key_length),
                  local_key.substr(srtp_master_key_length, srtp_master_salt_length));
}

// A newly attached slot starts with an empty buffer: what piled up meanwhile is stale.
void channel::set_tdm_channel(int slot) {
    reset_tdm_channel();
    if (slot < 0 || slot >= no_slot) return;
    tdm_slot = slot;
    devmgrs[slot].register_channel(id);
    jitter.restart();
}

void channel::reset_tdm_channel() {
    if (!attached()) return;
    devmgrs[tdm_slot].deregister_channel(id);
    tdm_slot = no_slot;
}

void channel::tx_clear() {
    if (attached()) devmgrs[tdm_slot].tx_clear();
}

// The codec states and SRTP contexts run on into the next call, which keys its contexts again.
void channel::init() {
    log_line(LOG_RTP, 5, "Close call %d", id + 1);
    close_sockets();
    reset_tdm_channel();
    set_playback(0, 0);

    call_id.clear();
    payload_map.clear();
    playout.clear();
    packet_buffer.clear();
    dtmf_queue.clear();
    ssrc.clear();
    remote_ssrc.clear();
    remote_key.clear();
    local_key.clear();
    receive_key.clear();
    mki.clear();
    remote_rtp.clear();
    remote_rtcp.clear();
    remote_rtcp_source.clear();
    packets_sent = octets_sent = 0;
    packets_received = 0;
    tag_length = srtp_failures = rtcp_dropped = 0;
    packet_ms = dtmf_frame = 0;
    round_trip_ms = 0;
    rtp_port = rtcp_port = 0;
    last_arrival = 0;
    have_lsr = false;
    lsr = 0;
    lsr_arrival.clear();
    send_codec = send_payload_type = dtmf_payload_type = -1;
    last_payload_type = no_payload_type;
    ptime = default_ptime_ms;
    jitter.clear();
    reception = reception_count();
    rtcp_timer.clear();
    xr.clear();
    tone.clear();
    dtmf.clear();

    choose_random_bases();
}

void channel::set_id(int index) {
    id = index;
    choose_random_bases();
}

// RFC 3550 asks for random bases. The first sequence number lies in 0x4000-0xBFFF, so the roll-over counter
// starts at 0; the timestamp is a whole number of frames below 2^32.
void channel::choose_random_bases() {
    send_seq = 0x4000 + static_cast<uint32_t>(utils::rand()) % 0x8000;
    const uint64_t r =
        uint64_t{static_cast<uint32_t>(utils::rand())} * 32768 + static_cast<uint32_t>(utils::rand());
    timestamp = event_timestamp = static_cast<uint32_t>(samples_per_frame * (r % 53687091));
}

// Channels and slots count from 1 in log lines, as everywhere in the media process's log.
void channel::dump() const {
    str line = str::sprintf("Channel=%d ", id + 1);
    if (attached()) line += str::sprintf("slot=%d ", tdm_slot + 1);
    if (!remote_rtp.empty()) line += str::sprintf("RTP=%s ", utils::readable_ip(remote_rtp));
    if (rtcp_dropped > 0) line += str::sprintf("RTCP-dropped=%d ", rtcp_dropped);
    log_line(LOG_RTP, 6, "%s", line.rstrip(' '));
}

void channel::send_from(int fd4, int fd6, const ip_port& peer, const str& bytes) const {
    if (utils::ipv4(peer.address))
        utils::send_udp_packet(fd4, peer, bytes);
    else if (utils::ipv6(peer.address))
        utils::send_udp_packet(fd6, peer, bytes);
}
