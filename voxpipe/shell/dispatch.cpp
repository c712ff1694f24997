/*
 * Decides whether the sender of a parsed command may steer the process, then runs the handler
 * listed for the command's code. A session start is judged by address alone and, once accepted,
 * makes its sender the new qord_adr. Other commands must come from that very address, so a
 * controller elsewhere has to start a session before anything else it sends is obeyed.
 */
#include "voxpipe/shell/dispatch.h"

#include "runtime/log/log.h"
#include "voxpipe/shell/handlers.h"
#include "voxpipe/shell/link.h"
#include "voxpipe/shell/log.h"

namespace {

// Loopback is the control process's own; "--dest-ip" names the one other host that may steer us.
bool may_start_session(const ip_port& source) {
    // The empty test comes first, so an unset session_address cannot match a source whose address
    // is empty too.
    return utils::is_loopback(source.address) ||
           (!session_address.empty() && source.address == session_address);
}

// The commands that concern the link itself.
void on_start_session(const ip_port& source) {
    if (!may_start_session(source)) {
        log_line(LOG_RTP, 2, "Refuse session from %s", utils::readable_ip(source));
        return;
    }
    log_line(LOG_RTP, 5, "Start session %s", utils::readable_ip(source));
    // Set before the reply, which send_command addresses to qord_adr. The log line above still
    // goes to the previous controller, and a later accepted start takes over from this one.
    qord_adr = source;
    send_command(cmd_get_tlv_str(CMD_START_SESSION, str()));
}

void on_log_level(const cmd_command& command) {
    command.each(TLV_LEVEL, [](const str& value) { log_set_level(cmd_command::short_of(value)); });
}

void on_time_diff(const cmd_command& command) {
    ntp_timediff = command.get_long(TLV_TIMEDIFF);
}

struct command_handler {
    cmd_code code;
    void (*handle)(const cmd_command& command);
};

// clang-format off
constexpr command_handler command_handlers[] = {
    {CMD_END, on_end},
    {CMD_LOG_LEVEL, on_log_level},
    {CMD_TUNNEL, on_tunnel},
    {CMD_SEND_DTMF, on_send_dtmf},
    {CMD_RESET_BASE, on_reset_base},
    {CMD_PLAYBACK_TONE, on_playback_tone},
    {CMD_TIME_DIFF, on_time_diff},
    {CMD_TUNNEL_RTP, on_tunnel_rtp},
    {CMD_SETUP_PORT, on_setup_port},
    {CMD_SETUP_RTP, on_setup_rtp},
    {CMD_SETUP_DEVICE, on_setup_device},
    {CMD_DUMP_STATE, on_dump_state},
    {CMD_LOOP_TEST, on_loop_test},
};
// clang-format on

} // namespace

void dispatch_command(int code, const str& parameters, const ip_port& source) {
    if (code == CMD_START_SESSION) {
        on_start_session(source);
        return;
    }
    if (source != qord_adr) {
        log_line(LOG_RTP, 8, "Discard command for %s from source %s", utils::readable_ip(qord_adr),
                 utils::readable_ip(source));
        return;
    }
    // A code that is not in the table falls out of the loop and is ignored without a reply or a
    // log line.
    for (const command_handler& handler : command_handlers)
        if (handler.code == code) {
            handler.handle(cmd_command{code, parameters});
            return;
        }
}
