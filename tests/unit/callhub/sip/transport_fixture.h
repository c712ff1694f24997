// What the transport tests share: a SIP peer on a loopback UDP port, messages to send and receive, and the
// transport's tables emptied after each test.
#pragma once

#include <string>
#include <vector>

#include "callhub/sip/message.h"
#include "callhub/sip/transport/invite_answers.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/net/socket.h"
#include "tests/unit/support/support.h"

// A UDP socket on 127.0.0.1 that collects what reaches it.
class udp_peer {
public:
    udp_peer() : fd_(utils::open_udp_socket(0, false)), port_(utils::get_sockname(fd_).port) {}

    int port() const { return port_; }
    ip_port endpoint() const { return {utils::compact_ip("127.0.0.1"), port_}; }

    // Every datagram waiting, oldest first; loopback delivers at once.
    std::vector<std::string> drain() {
        std::vector<std::string> got;
        ip_port from;
        for (str data; !(data = utils::recv_udp_packet4(fd_, from)).empty();) got.push_back(to_string(data));
        return got;
    }

    void send_to(const ip_port& to, const std::string& text) { utils::send_udp_packet(fd_, to, str(text)); }

private:
    descriptor fd_;
    int port_;
};

// The text of a request from the peer, with its Via as given.
inline std::string request_text(const std::string& method, const std::string& via, const std::string& call_id,
                                const std::string& extra = "") {
    return method +
           " sip:100@127.0.0.1 SIP/2.0\r\n"
           "Via: " +
           via +
           "\r\n"
           "From: <sip:peer@127.0.0.1>;tag=pt1\r\n"
           "To: <sip:100@127.0.0.1>\r\n"
           "Call-ID: " +
           call_id +
           "\r\n"
           "CSeq: 7 " +
           method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// A request of ours, to be sent toward the next hop.
inline sip_message outgoing_request(const str& method, const std::string& next_hop) {
    sip_message request(method, from_to_spec(str("<sip:100@{x-pre-adr}>;tag=ours")),
                        from_to_spec(str("<sip:200@example.com>")), "transport-test@velk", str::null);
    request.request_uri = str(next_hop);
    request.next_hop = str(next_hop);
    request.cseq = 1;
    return request;
}

inline std::string first_line(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

class transport_test : public testing::Test {
protected:
    ~transport_test() override {
        sip_udp_connections = {};
        sip_tcp_connections = {};
        fd_sip_udp4.reset();
        fd_sip_udp6.reset();
        sip_port_number_use = 0;
        clear_kept_invite_answers();
    }
};
