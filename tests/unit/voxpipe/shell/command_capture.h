// Stands in for callhub: what voxpipe sends arrives here, log lines apart from other commands.
#pragma once

#include <string>
#include <vector>

#include <poll.h>

#include "runtime/command/command.h"
#include "runtime/net/socket.h"
#include "voxpipe/shell/link.h"
#include "voxpipe/shell/log.h"

class command_capture {
public:
    command_capture() {
        control = utils::open_loopback_socket(0);
        command_fd = utils::open_loopback_socket(0);
        qord_adr = utils::get_sockname(control);
        log_set_level(9);
    }
    ~command_capture() {
        command_fd.reset();
        log_set_level(-1);
    }

    // The next command, log lines included.
    std::optional<cmd_command> raw(int wait_ms) {
        pollfd waiting{control, POLLIN, 0};
        if (poll(&waiting, 1, wait_ms) <= 0) return std::nullopt;
        ip_port sender;
        return cmd_parse(utils::recv_udp_packet4(control, sender));
    }

    // The next command that is not a log line; none when nothing comes within the wait.
    std::optional<cmd_command> next(int wait_ms = 2000) {
        while (auto command = raw(wait_ms)) {
            if (command->code != CMD_LOG) return command;
            logs.push_back(std::string(command->find(TLV_DATA).view()));
        }
        return std::nullopt;
    }

    // Every log line sent so far.
    const std::vector<std::string>& all_logs() {
        while (next(0)) {
        }
        return logs;
    }

    bool logged(const std::string& text) {
        for (const std::string& line : all_logs())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    descriptor control;
    std::vector<std::string> logs;
};
