#include "callhub/shell/command_link.h"

#include "callhub/call/call.h"
#include "callhub/call/quality_report.h"
#include "callhub/dect/base.h"
#include "callhub/dect/link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/http_request.h"
#include "callhub/web/status_image.h"
#include "runtime/log/log.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/socket.h"
#include "runtime/text/encoding.h"

descriptor command_fd;
ip_port media_adr{utils::compact_ip("127.0.0.1"), cmd_default_port};
bool media_session_established = false;
int counter_start_session_cmd = 0;

namespace {

constexpr str codec_names[] = {"l16/8000", "pcmu/8000", "pcma/8000",    "g729/8000",
                               "gsm/8000", "g722/8000", "g726-32/8000", "telephone-event/8000"};

int send_to_call(int code, int call, const str& parameters = str()) {
    return send_command(cmd_get_tlv_str(code, cmd_get_tlv_short(TLV_CALL, call) + parameters));
}

// The payload type of the last entry that maps to the codec; 0 when none does.
int send_payload_type(const smap<int, int>& payload_map, int codec) {
    int payload_type = 0;
    for (const auto& [type, number] : payload_map)
        if (number == codec) payload_type = type;
    return payload_type;
}

void send_start_session() {
    send_command(cmd_get_tlv_str(CMD_START_SESSION, str()));
}

void on_log(const cmd_command& command) {
    const int level = command.get_short(TLV_LEVEL);
    if (log_level[LOG_RTP] >= level)
        log_add_message(LOG_RTP, level, command.find(TLV_DATA), command.find(TLV_EXTRA));
}

void on_tunnel(const cmd_command& command) {
    const std::optional<str> bytes = command.last(TLV_DATA);
    if (bytes && !bytes->empty()) process_dect(*bytes);
}

void on_start_session() {
    log_line(LOG_GENERAL, 4, "Media session established");
    // An answer to a repeated start may come from a media process that began afresh, which knows none of
    // our calls.
    if (counter_start_session_cmd != 0) call::init();
    media_session_established = true;
}

// The port pair that voxpipe opened for a call; ports 0 and 0 say that it found none.
void on_port_ready(const cmd_command& command) {
    const int index = command.get_short(TLV_CALL, -1);
    if (!is_call_index(index)) return;
    calls[index].rtp_port_ready(command.get_short(TLV_RTP), command.get_short(TLV_RTCP));
}

// A STUN or TURN datagram from one of a call's media sockets.
void on_tunnel_rtp(const cmd_command& command) {
    const int index = command.get_short(TLV_CALL, -1);
    if (!is_call_index(index)) {
        log_line(LOG_GENERAL, 1, "call for RTP, RTCP message could not be found");
        return;
    }
    const ip_port source = command.get_ip_port(TLV_RTP_ADDRESS);
    for (const int tag : {TLV_RTP, TLV_RTCP})
        if (const str packet = command.find(tag); !packet.empty())
            calls[index].on_tunnel_rtp_rtcp(source, packet, tag);
}

// The voice driver's answer to a base request; only the reset pin's state concerns anyone.
void on_reset_base(const cmd_command& command) {
    constexpr int reset_pin_query = 3;
    if (command.get_number(TLV_RESET) == reset_pin_query)
        process_reset_pin(command.get_number(TLV_DEVICE_DATA));
}

// The loop test that a web page asked for: 1 when the test pattern came back, 0 when not.
void on_loop_test_result(const cmd_command& command) {
    log_line(LOG_DECT, 1, "Loop test completed");
    std::optional<str> received;
    for (cmd_parameter_reader units(command.parameters); units.next() && !received;)
        if (units.tag() == TLV_RECEIVED) received = units.value();
    if (!received) return;
    const int result = static_cast<int>(utils::str2int(*received));
    log_line(LOG_DECT, 1, "Loop test result is %d", result);
    smap<str, str> variables;
    variables.insert("result", str(result));
    http_request::send_result(pcm_test_args.get_field(0, ' ').value(), pcm_test_args.get_field(1, ' '),
                              variables);
}

} // namespace

bool open_command_link(int local_port) {
    command_fd = utils::open_loopback_socket(local_port);
    if (!command_fd.is_open()) {
        log_line(LOG_GENERAL, 1, "Cannot open communication socket");
        return false;
    }
    log_line(LOG_GENERAL, 5, "Booting");
    send_start_session();
    return true;
}

int send_command(const str& command) {
    return utils::send_udp_packet(command_fd, media_adr, command);
}

void repeat_start_session() {
    if (media_session_established) return;
    ++counter_start_session_cmd;
    send_start_session();
}

void send_log_level() {
    send_command(cmd_get_tlv_str(CMD_LOG_LEVEL, cmd_get_tlv_short(TLV_LEVEL, log_level[LOG_RTP])));
}

void process_command() {
    ip_port sender;
    const str datagram = utils::recv_udp_packet4(command_fd, sender);
    if (datagram.empty() || sender != media_adr) return;
    on_command(datagram);
}

void on_command(const str& datagram) {
    const std::optional<cmd_command> command = cmd_parse(datagram);
    if (!command) return;
    switch (command->code) {
    case CMD_LOG: on_log(*command); break;
    case CMD_START_SESSION: on_start_session(); break;
    case CMD_TUNNEL: on_tunnel(*command); break;
    case CMD_PORT_READY: on_port_ready(*command); break;
    case CMD_TUNNEL_RTP: on_tunnel_rtp(*command); break;
    case CMD_RTCP_REPORT: on_rtcp_report(*command); break;
    case CMD_RESET_BASE: on_reset_base(*command); break;
    case CMD_LOOP_TEST: on_loop_test_result(*command); break;
    default: break;
    }
}

void cmd_setup_port(int call, const str& call_id) {
    str parameters =
        cmd_get_tlv_short(TLV_PORT_START, rtp_port_start) + cmd_get_tlv_short(TLV_PORT_END, rtp_port_end);
    if (!call_id.empty()) parameters += cmd_get_tlv_str(TLV_CALL_ID, call_id);
    parameters += cmd_get_tlv_short(TLV_TOS, tos_rtp);
    send_to_call(CMD_SETUP_PORT, call, parameters);
}

void cmd_setup_rtp(int call) {
    send_to_call(CMD_SETUP_RTP, call);
}

void cmd_setup_rtp(int call, const ip_port& rtp, const ip_port& rtcp, int codec, smap<int, int>& payload_map,
                   const str& rtcp_xr, const str& remote_key, const str& local_key, int tag_length,
                   const str& mki) {
    str parameters = cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, rtp) + cmd_get_tlv_ip_port(TLV_RTCP_ADDRESS, rtcp);
    const unsigned char payload_type = static_cast<unsigned char>(send_payload_type(payload_map, codec));
    parameters += cmd_get_tlv_str(TLV_SEND_CODEC, str(payload_type, static_cast<unsigned char>(codec)));
    for (const auto& [type, number] : payload_map) {
        if (number == CODEC_TELEPHONE_EVENT)
            parameters += cmd_get_tlv_char(TLV_DTMF, type);
        else
            parameters += cmd_get_tlv_str(
                TLV_CODEC_MAP, str(static_cast<unsigned char>(number), static_cast<unsigned char>(type)));
    }
    if (!rtcp_xr.empty()) parameters += cmd_get_tlv_str(TLV_RTCP_XR, rtcp_xr);
    if (tag_length > 0 && !remote_key.empty() && !local_key.empty()) {
        log_line(LOG_SIP_CALL, 7, "SRTP keys in use for call %d", call);
        parameters += cmd_get_tlv_str(TLV_LOCAL_KEY, local_key) +
                      cmd_get_tlv_str(TLV_REMOTE_KEY, remote_key) +
                      cmd_get_tlv_char(TLV_TAG_LENGTH, tag_length) + cmd_get_tlv_str(TLV_MKI, mki);
    }
    send_to_call(CMD_SETUP_RTP, call, parameters);
}

void cmd_setup_device(int call, int slot) {
    send_to_call(CMD_SETUP_DEVICE, call, cmd_get_tlv_short(TLV_TDM_SLOT, slot));
}

void cmd_reset_channel(int call) {
    cmd_setup_device(call, cmd_slot_none);
}

void cmd_reset_call(int call, bool rtcp_xr) {
    send_to_call(CMD_END, call, rtcp_xr ? cmd_get_tlv_str(TLV_RTCP_XR, str()) : str());
}

void cmd_dump_state(int call) {
    send_to_call(CMD_DUMP_STATE, call);
}

void cmd_send_dtmf(int call, int event) {
    send_to_call(CMD_SEND_DTMF, call, cmd_get_tlv_short(TLV_DTMF, event));
}

void cmd_playback_tone(int call, int tone) {
    send_to_call(CMD_PLAYBACK_TONE, call,
                 cmd_get_tlv_short(TLV_TONE_TABLE, tone_country) + cmd_get_tlv_short(TLV_TONE, tone));
}

str get_codec_name(int codec) {
    return codec >= 0 && codec < static_cast<int>(std::size(codec_names)) ? codec_names[codec]
                                                                          : codec_names[CODEC_PCMU];
}
