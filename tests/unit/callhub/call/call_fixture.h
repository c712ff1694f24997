// Calls on the test clock: identity 1 ("alice" at 192.0.2.10) owns handset 1, the messages that calls send
// are caught before any transport, and a UDP socket of the test plays voxpipe and keeps the media commands.
// The registrar at 192.0.2.10 is the identity's server, and what the calls receive comes through it, unless a
// test has it come from elsewhere.
#pragma once

#include <string>
#include <vector>

#include <poll.h>

#include "callhub/call/call.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/invite_answers.h"
#include "runtime/net/socket.h"
#include "tests/unit/support/support.h"

inline std::vector<sip_message> call_messages;

inline void catch_call_message(sip_message& message) {
    sip_message copy = message;
    copy.retransmit_timer.clear();
    copy.transaction_timer.clear();
    call_messages.push_back(copy);
    if (message.is_request) {
        // Where the transport would have sent it.
        message.destination = {utils::compact_ip("192.0.2.10"), 5060};
        message.destination_transport = transport_type::udp;
    }
}

inline ip_port server_address() {
    return {utils::compact_ip("192.0.2.10"), 5060};
}

inline ip_port stranger_address() {
    return {utils::compact_ip("203.0.113.66"), 5060};
}

// A received message, as the transport hands it on.
inline sip_message received(const std::string& text, const ip_port& source = server_address()) {
    sip_message message{str(text)};
    message.source = source;
    message.source_transport = transport_type::udp;
    message.socket = 5;
    return message;
}

class call_test : public testing::Test {
protected:
    void SetUp() override {
        apply_setting_defaults();
        init_identities();
        user_active[0] = true;
        user_name[0] = "alice";
        user_host[0] = "192.0.2.10";
        user_ipui[0] = "0123456789";
        reg_handsets[0].ipui = "0123456789";
        registrations[0].reg.destination = server_address(); // where its REGISTER went
        media = utils::open_loopback_socket(0);
        media_adr = utils::get_sockname(media);
        ASSERT_TRUE(open_command_link(0));
        call::init();
        clear_kept_invite_answers();
        media_commands(); // the session start
        call_messages.clear();
        call_sender = catch_call_message;
    }
    void TearDown() override {
        call::init();
        call_sender = nullptr;
        registrations[0].reg.destination = {};
    }

    // The commands that voxpipe received since the last look.
    std::vector<cmd_command> media_commands() {
        std::vector<cmd_command> commands;
        for (;;) {
            pollfd ready{media, POLLIN, 0};
            if (poll(&ready, 1, 0) != 1) break;
            ip_port sender;
            const str datagram = utils::recv_udp_packet4(media, sender);
            if (auto command = cmd_parse(datagram)) commands.push_back(*command);
        }
        return commands;
    }
    // Only those with that code.
    std::vector<cmd_command> media_commands(int code) {
        std::vector<cmd_command> matching;
        for (const cmd_command& command : media_commands())
            if (command.code == code) matching.push_back(command);
        return matching;
    }

    static std::vector<int> statuses() {
        std::vector<int> found;
        for (const sip_message& message : call_messages)
            if (!message.is_request) found.push_back(message.status);
        return found;
    }
    static std::vector<std::string> methods() {
        std::vector<std::string> found;
        for (const sip_message& message : call_messages)
            if (message.is_request) found.push_back(to_string(message.method));
        return found;
    }
    static const sip_message& last() { return call_messages.back(); }

    // voxpipe's answer to a call's port request: the call's RTP and RTCP ports.
    static void port_ready(int index, int rtp = 40000, int rtcp = 40001) {
        on_command(cmd_get_tlv_str(CMD_PORT_READY, cmd_get_tlv_short(TLV_CALL, index) +
                                                       cmd_get_tlv_short(TLV_RTP, rtp) +
                                                       cmd_get_tlv_short(TLV_RTCP, rtcp)));
    }

    // The INVITE reaches a free record, as the dispatch hands it over.
    static int offer(const std::string& text, const ip_port& source = server_address()) {
        sip_message invite = received(text, source);
        const int index = call::find_free_call();
        EXPECT_NE(index, no_call);
        calls[index].setup_call(invite, 0);
        return index;
    }

    // A request reaches its call through the lookup of the dispatch.
    static void deliver(const std::string& text, const ip_port& source = server_address()) {
        sip_message request = received(text, source);
        const int index = call::find_for_message(request);
        ASSERT_NE(index, no_call) << text;
        calls[index].process_request(request);
    }

    test_clock clock;
    descriptor media;
};

inline std::string sdp_body(const std::string& media_lines, const std::string& address = "192.0.2.20") {
    return "v=0\r\no=- 1 1 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address + "\r\nt=0 0\r\n" +
           media_lines;
}

inline std::string with_body(std::string head, const std::string& body) {
    if (!body.empty()) head += "Content-Type: application/sdp\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return head;
}

inline std::vector<std::string> sdp_lines(const str& body) {
    std::vector<std::string> lines;
    for (const sdp::line& line : sdp(body).lines)
        lines.push_back(std::string(1, line.type) + "=" + to_string(line.value));
    return lines;
}

// An INVITE from Carol that replaces the dialog named in `replaces`.
inline std::string replacing_invite(const std::string& replaces) {
    return with_body("INVITE sip:alice@192.0.2.1 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 192.0.2.40:5060;branch=z9hG4bK-carol\r\n"
                     "From: <sip:carol@192.0.2.40>;tag=ct1\r\n"
                     "To: <sip:alice@192.0.2.10>\r\n"
                     "Call-ID: c9@192.0.2.40\r\n"
                     "CSeq: 1 INVITE\r\n"
                     "Contact: <sip:carol@192.0.2.40>\r\n"
                     "Replaces: " +
                         replaces + "\r\n",
                     sdp_body("m=audio 7000 RTP/AVP 0\r\n", "192.0.2.40"));
}

// A request from Bob within the dialog that identity 1 answered.
inline std::string request_in_dialog(const std::string& method, int cseq, const std::string& extra = "",
                                     const std::string& body = "") {
    return with_body(method +
                         " sip:alice@192.0.2.1 SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-" +
                         method + std::to_string(cseq) +
                         "\r\n"
                         "From: \"Bob\" <sip:bob@192.0.2.20>;tag=bt1\r\n"
                         "To: <sip:alice@192.0.2.10>;tag=our1\r\n"
                         "Call-ID: c1@192.0.2.20\r\n"
                         "CSeq: " +
                         std::to_string(cseq) + " " + method + "\r\n" + extra,
                     body);
}
