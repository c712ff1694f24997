// The radio side against a media process played by a UDP socket of the test: what callhub tunnels to the
// module is read back as frames, and the log is kept at level 9 so that traces can be read.
#pragma once

#include <string>
#include <vector>

#include <poll.h>

#include "callhub/call/call.h"
#include "callhub/dect/base.h"
#include "callhub/dect/link.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/socket.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

struct dect_test : testing::Test {
    dect_test() {
        apply_setting_defaults();
        registered_handset::init();
        for (int& level : log_level) level = 9;
        log_clear();
        media = utils::open_loopback_socket(0);
        media_adr = utils::get_sockname(media);
        EXPECT_TRUE(open_command_link(0));
        call::init(); // as at start-up: each record knows its index
        commands();
    }

    // Every command that reached the media process so far.
    std::vector<cmd_command> commands() {
        std::vector<cmd_command> received;
        for (pollfd ready{media, POLLIN, 0}; poll(&ready, 1, 0) == 1;) {
            ip_port sender;
            datagrams.push_back(utils::recv_udp_packet4(media, sender));
            if (auto command = cmd_parse(datagrams.back())) received.push_back(*command);
        }
        return received;
    }

    // The frames tunnelled to the module, as hex from the channel byte on.
    std::vector<std::string> frames() {
        std::vector<std::string> sent;
        for (const cmd_command& command : commands())
            if (command.code == CMD_TUNNEL)
                sent.push_back(to_string(utils::bin2hex(command.find(TLV_DEVICE_DATA).substr(3), true)));
        return sent;
    }

    static str from_module(int channel, int type, const str& data) {
        return str(0x66, 0x11, static_cast<unsigned char>(data.length() + 3),
                   static_cast<unsigned char>(0x10 + channel)) +
               str(static_cast<unsigned char>(type), 1) + str(static_cast<unsigned char>(data.length()), 1) +
               data;
    }

    static std::string log_text() {
        std::string text;
        for (int i = 0; i < log_len(); ++i) text += to_string(get_log_html(i)) + "\n";
        return text;
    }

    test_clock clock;
    descriptor media;
    std::vector<str> datagrams;
};
