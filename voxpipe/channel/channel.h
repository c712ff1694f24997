// The media side of one call: its RTP and RTCP sockets, the received stream with its jitter buffer and
// playout, the send path with packetisation and DTMF, SRTP, RTCP and RTCP-XR. The media process has one per
// call index of the command protocol, in `channels`. The command handlers set a channel up; the main loop
// hands it what its sockets receive; the voice slot it is attached to asks it for playout and hands it the
// handset's audio; its RTCP timer reports every 2 s.
#pragma once

#include <cstdint>

#include "runtime/command/command.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"
#include "runtime/time/timestamp.h"
#include "voxpipe/channel/jitter_buffer.h"
#include "voxpipe/channel/rtcp_xr.h"
#include "voxpipe/codec/codec.h"
#include "voxpipe/srtp/srtp.h"
#include "voxpipe/tdm/devmgr.h"
#include "voxpipe/tone/dtmf_synthesizer.h"
#include "voxpipe/tone/synth.h"

class channel {
public:
    static constexpr int no_slot = slot_count;
    static constexpr int default_ptime_ms = 20;
    static constexpr int no_payload_type = 255; // so that the first packet sent carries the marker

    // Set-up, from the command handlers

    // At start-up. A channel then is as channel::init leaves it, with numbering bases of its own.
    void set_id(int index);
    void open(int start, int end, int tos); // a free RTP/RTCP port pair; both ports 0 when there is none
    int get_rtp_port() const { return rtp_port; }
    int get_rtcp_port() const { return rtcp_port; }
    void close_sockets();
    void set_call_id(const str& value) { call_id = value; }
    void set_codec(int codec, int payload_type, int dtmf_pt, const str& map, int packet_time_ms);
    void set_destination(const ip_port& rtp, const ip_port& rtcp);
    void set_ssrc();
    void set_srtp(const str& remote, const str& local, int tag_bytes, const str& mki_bytes);
    void set_rtcp_xr(const str& attribute) { xr.set_mode(attribute); }
    void set_tdm_channel(int slot);
    void reset_tdm_channel();
    bool set_playback(int table, int kind) { return tone.set_tone(table, kind); }
    void tx_clear();
    void init(); // ends the call: the channel is idle again
    void dump() const;

    // Traffic, from the main loop and the voice slot

    int get_fd_rtp4() const { return fd_rtp4; }
    int get_fd_rtcp4() const { return fd_rtcp4; }
    int get_fd_rtp6() const { return fd_rtp6; }
    int get_fd_rtcp6() const { return fd_rtcp6; }
    void process_rtp4() { receive(fd_rtp4, false, false); }
    void process_rtp6() { receive(fd_rtp6, true, false); }
    void process_rtcp4() { receive(fd_rtcp4, false, true); }
    void process_rtcp6() { receive(fd_rtcp6, true, true); }
    void process_rtp(const str& datagram, const ip_port& source, const rtimestamp& arrival);
    void process_rtcp(const str& datagram, const ip_port& source, const rtimestamp& arrival);
    str get_samples(); // 10 ms to play, or nothing
    bool output_available() const;
    void process_audio(const str& frame); // 10 ms of the handset's voice
    void send_dtmf(int event);
    void tunnel_rtp(const ip_port& peer, const str& bytes) { send_from(fd_rtp4, fd_rtp6, peer, bytes); }
    void tunnel_rtcp(const ip_port& peer, const str& bytes) { send_from(fd_rtcp4, fd_rtcp6, peer, bytes); }

    // Reports

    static void send_rtcp_update(int index); // the RTCP timer
    void send_rtcp_sr();
    void send_rtcp_packet(const str& compound);
    void send_rtcp_report(const str& compound, bool received) const; // a copy for callhub

    // What the tests and the report read
    int packets_lost() const;
    int get_round_trip_ms() const { return round_trip_ms; }
    uint32_t highest_received() const { return reception.highest; }
    int get_depth() const { return jitter.depth(); }
    int get_srtp_failures() const { return srtp_failures; }
    int get_rtcp_dropped() const { return rtcp_dropped; }
    const str& get_remote_ssrc() const { return remote_ssrc; }
    const str& get_ssrc() const { return ssrc; }
    int get_packets_received() const { return packets_received; }
    int get_ptime() const { return ptime; }
    int get_tdm_slot() const { return tdm_slot; }

private:
    // Loss as RFC 3550, A.3 counts it: expected, up to the highest number received, less received. A new
    // stream starts afresh, keeping what the old one lost.
    struct reception_count {
        bool any = false;
        uint32_t base = 0;
        uint32_t highest = 0;
        uint32_t received = 0;
        uint32_t earlier_lost = 0;

        void add(uint32_t seq);
        uint32_t lost() const;
        void new_stream();
    };

    void receive(int fd, bool v6, bool rtcp);
    void choose_random_bases();
    bool attached() const { return tdm_slot >= 0 && tdm_slot < no_slot; }
    bool try_ports(int rtp);
    void relay_to_control(const str& datagram, const ip_port& source, bool rtcp) const;
    int codec_of(int payload_type) const;
    bool unprotect(const str& datagram, int header_size, bool new_stream, uint32_t seq, str& payload);
    void adopt_stream(const str& new_ssrc, const ip_port& source);
    void play_next_packets();
    void send_event_frame(int digit);
    void replace_with_digit(str& frame, int digit);
    void send_rtp(int payload_type, const str& payload, bool audio);
    void send_from(int fd4, int fd6, const ip_port& peer, const str& bytes) const;
    bool accepts_rtcp_from(const ip_port& source) const;
    void read_sender_report(const str& packet, const rtimestamp& arrival);
    void drop_rtcp();

    int id = -1;
    descriptor fd_rtp4, fd_rtcp4, fd_rtp6, fd_rtcp6;
    str call_id;
    uint32_t packets_sent = 0, octets_sent = 0;
    int packets_received = 0;
    str ssrc;
    str remote_ssrc;
    int send_codec = -1, send_payload_type = -1, dtmf_payload_type = -1;
    codec codec_state;
    str playout;
    str payload_map;
    uint32_t last_arrival = 0; // 1/8000 s
    ip_port remote_rtp, remote_rtcp;
    int rtp_port = 0, rtcp_port = 0;

    str remote_key, local_key;
    str receive_key; // what the receive context was last keyed with
    int tag_length = 0;
    str mki;
    srtp_session_ctx srtp;
    int srtp_failures = 0;

    jitter_buffer jitter;
    reception_count reception;

    uint32_t send_seq = 0; // the high 16 bits are the roll-over counter
    uint32_t timestamp = 0, event_timestamp = 0;
    int ptime = default_ptime_ms;
    str packet_buffer;
    int packet_ms = 0;
    int last_payload_type = no_payload_type;
    str dtmf_queue;
    int dtmf_frame = 0;
    dtmf_synthesizer dtmf;
    synth tone;

    rtcp_xr xr;
    bool have_lsr = false;
    uint32_t lsr = 0;
    rtimestamp lsr_arrival;
    ip_port remote_rtcp_source;
    timeout rtcp_timer;
    int rtcp_dropped = 0;  // datagrams on the RTCP port that were not plain RTCP
    int round_trip_ms = 0; // from the peer's report block about us, for the VoIP metrics
    int tdm_slot = no_slot;
};

constexpr int channel_count = cmd_call_count; // one for each call index
extern channel channels[channel_count];

// Points the voice slots at the channels.
void attach_channels_to_slots();
