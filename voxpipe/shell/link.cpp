/*
 * Owns the command socket and the addresses tied to it. An arriving datagram is parsed and passed
 * with its source to dispatch_command(), which may replace qord_adr, the target of whatever
 * send_command() sends next. Log lines leave through the same socket, so it has to be open before
 * they can get out.
 */
#include "voxpipe/shell/link.h"

#include "runtime/command/command.h"
#include "runtime/log/log.h"
#include "runtime/net/socket.h"
#include "voxpipe/shell/dispatch.h"

descriptor command_fd;
int local_port = cmd_default_port;
ip_port qord_adr{utils::compact_ip("127.0.0.1"), cmd_default_control_port};
int32_t ntp_timediff = 0;
str session_address;

bool open_command_socket(bool all_addresses) {
    command_fd =
        all_addresses ? utils::open_udp_socket(local_port, false) : utils::open_loopback_socket(local_port);
    return command_fd.is_open();
}

void send_command(const str& command) {
    utils::send_udp_packet(command_fd, qord_adr, command);
}

void process_command() {
    ip_port source;
    const str datagram = utils::recv_udp_packet4(command_fd, source);
    if (!datagram.empty()) on_command(datagram, source);
}

void on_command(const str& datagram, const ip_port& source) {
    // A datagram that cannot be parsed is logged and dropped without a reply.
    const auto command = cmd_parse(datagram);
    if (!command) {
        log_line(LOG_RTP, 8, "Short command of %d bytes from %s", datagram.length(),
                 utils::readable_ip(source));
        return;
    }
    dispatch_command(command->code, command->parameters, source);
}
