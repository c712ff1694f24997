/*
 * Turns the parameters of each command into calls on a channel, the tunnel or the TDM base. The
 * state lives there, not here: a handler reads its values, checks the call index where it has one,
 * and acts before it returns. Port setup and the loop test also answer with a command of their
 * own.
 */
#include "voxpipe/shell/handlers.h"

#include "runtime/log/log.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/shell/link.h"
#include "voxpipe/tdm/base_requests.h"
#include "voxpipe/tunnel/sigchan.h"

namespace {

// One past the last call, so a command without TLV_CALL fails is_call_index() instead of falling
// on call 0.
constexpr int no_call = cmd_call_count;
// With neither port parameter given, the range offered to the channel is 49152 to 65535.
constexpr int default_port_start = 0xC000;
constexpr int default_port_end = 0x10000; // RTP ports stay below it
constexpr int default_tos = 160;
constexpr int default_ptime_ms = 20;
constexpr int payload_types = 128;
constexpr unsigned char unmapped = 0xFF;

int call_of(const cmd_command& command) {
    return command.get_short(TLV_CALL, no_call);
}

// Byte [payload type] of the map is the codec; the map grows for a dynamic type beyond 127.
void map_codec(str& map, const str& entry) {
    // For payload type 200 and a map of 128 bytes, 73 unmapped bytes are added, which makes the
    // length 201, and then byte 200 is set. A later entry for the same payload type overwrites an
    // earlier one.
    const int codec = entry[0], payload_type = entry[1];
    log_line(LOG_RTP, 7, "Map codec %d to %d", codec, payload_type);
    while (map.length() <= payload_type) map += unmapped;
    map.set_character(payload_type, static_cast<unsigned char>(codec));
}

} // namespace

void on_setup_port(const cmd_command& command) {
    const int call = call_of(command);
    if (!is_call_index(call)) return;
    channel& media = channels[call];
    media.open(command.get_short(TLV_PORT_START, default_port_start),
               command.get_short(TLV_PORT_END, default_port_end), command.get_short(TLV_TOS, default_tos));
    media.set_call_id(command.find(TLV_CALL_ID));
    // The ports are read back from the channel, since open() was given a range and not a fixed
    // pair; the reply tells the controller which ones were taken.
    log_line(LOG_RTP, 7, "Open RTP port %d and RTCP port %d", media.get_rtp_port(), media.get_rtcp_port());
    send_command(cmd_get_tlv_str(CMD_PORT_READY, cmd_get_tlv_short(TLV_CALL, call) +
                                                     cmd_get_tlv_short(TLV_RTP, media.get_rtp_port()) +
                                                     cmd_get_tlv_short(TLV_RTCP, media.get_rtcp_port())));
}

// The payload type comes first in TLV_SEND_CODEC, but last in TLV_CODEC_MAP.
void on_setup_rtp(const cmd_command& command) {
    const int call = call_of(command);
    const str send_codec = command.find(TLV_SEND_CODEC);
    const int send_payload_type = send_codec[0], codec = send_codec[1];
    if (command.has(TLV_SEND_CODEC))
        log_line(LOG_RTP, 7, "Send codec local %d remote %d", codec, send_payload_type);
    // The map is built afresh from 128 unmapped bytes, so a new setup replaces the channel's
    // mapping as a whole; payload types left out of this command do not carry over.
    str map(unmapped, payload_types);
    command.each(TLV_CODEC_MAP, [&](const str& entry) { map_codec(map, entry); });
    // Nothing above touches a channel, so the index need not be checked before this point, and the
    // codec log lines appear even for a bad index.
    if (!is_call_index(call)) return;

    channel& media = channels[call];
    media.set_codec(codec, send_payload_type, command.get_char(TLV_DTMF, 0), map,
                    command.get_short(TLV_PTIME, default_ptime_ms));
    media.set_destination(command.get_ip_port(TLV_RTP_ADDRESS), command.get_ip_port(TLV_RTCP_ADDRESS));
    media.set_ssrc();
    media.set_rtcp_xr(command.find(TLV_RTCP_XR));
    media.set_srtp(command.find(TLV_REMOTE_KEY), command.find(TLV_LOCAL_KEY),
                   command.get_char(TLV_TAG_LENGTH, 0), command.find(TLV_MKI));
}

void on_setup_device(const cmd_command& command) {
    const int call = call_of(command);
    if (!is_call_index(call)) return;
    // A command without a slot gets cmd_slot_none, which takes the branch that detaches the call;
    // a negative or too large slot does the same.
    const int slot = command.get_short(TLV_TDM_SLOT, cmd_slot_none);
    if (slot >= 0 && slot < cmd_slot_none) {
        channels[call].set_tdm_channel(slot);
        // The log counts from one: slot 2 for call 0 reads "Set channel 3 for call 1".
        log_line(LOG_RTP, 7, "Set channel %d for call %d", slot + 1, call + 1);
    } else {
        channels[call].reset_tdm_channel();
        log_line(LOG_RTP, 7, "Reset channel for call %d", call + 1);
    }
}

void on_end(const cmd_command& command) {
    const int call = call_of(command);
    if (is_call_index(call))
        channels[call].init();
    else
        log_line(LOG_RTP, 1, "INVALID call index in CMD_END");
}

void on_send_dtmf(const cmd_command& command) {
    const int call = call_of(command);
    if (is_call_index(call)) channels[call].send_dtmf(command.get_short(TLV_DTMF, 0));
}

void on_playback_tone(const cmd_command& command) {
    const int call = call_of(command);
    if (!is_call_index(call)) {
        log_line(LOG_RTP, 0, "No playback channel found");
        return;
    }
    // A missing tone counts as TONE_STOP. The result of set_playback() tells whether something is
    // to be played; if not, the channel's transmit side is cleared below.
    if (channels[call].set_playback(command.get_short(TLV_TONE_TABLE, 0),
                                    command.get_short(TLV_TONE, TONE_STOP))) {
        log_line(LOG_RTP, 7, "Playback on channel %d", call + 1);
        return;
    }
    log_line(LOG_RTP, 7, "Clear playback on channel %d", call + 1);
    channels[call].tx_clear();
}

void on_tunnel_rtp(const cmd_command& command) {
    const int call = call_of(command);
    if (!is_call_index(call)) return;
    const ip_port peer = command.get_ip_port(TLV_RTP_ADDRESS);
    const str rtp = command.find(TLV_RTP), rtcp = command.find(TLV_RTCP);
    // One command delivers one packet: when both parameters are present RTP wins and the RTCP is
    // dropped, and with neither nothing happens.
    if (!rtp.empty())
        channels[call].tunnel_rtp(peer, rtp);
    else if (!rtcp.empty())
        channels[call].tunnel_rtcp(peer, rtcp);
}

void on_tunnel(const cmd_command& command) {
    // One command may carry several TLV_DEVICE_DATA parameters; each is handed on separately.
    command.each(TLV_DEVICE_DATA, sigchan_send);
}

void on_reset_base(const cmd_command& command) {
    reset_base(command.get_short(TLV_RESET, 0));
}

void on_dump_state(const cmd_command&) {
    log_line(LOG_RTP, 9, "----------dump state-------------");
    for (const channel& media : channels) media.dump();
}

void on_loop_test(const cmd_command&) {
    // Runs inside the handler, so the select loop serves nothing else until the test returns.
    const bool received = loop_test();
    send_command(cmd_get_tlv_str(CMD_LOOP_TEST, cmd_get_tlv_short(TLV_RECEIVED, received ? 1 : 0)));
}
