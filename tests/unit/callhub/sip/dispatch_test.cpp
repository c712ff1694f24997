#include <filesystem>
#include <iterator>

#include "callhub/call/call.h"
#include "callhub/identity/registration.h"
#include "runtime/log/log_buffer.h"
#include "runtime/string/bytes.h"
#include "tests/unit/callhub/sip/transport_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

int open_descriptors() {
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<int>(std::distance(begin(entries), end(entries)));
}

sip_message received_from(const std::string& via, const char* address, int port) {
    sip_message request(str(request_text("OPTIONS", via, "via@peer")));
    request.source = {utils::compact_ip(address), port};
    return request;
}

TEST(mark_via, writes_what_the_source_was_and_nothing_that_the_sender_claims) {
    struct {
        const char* via;
        const char* address;
        int port;
        const char* marked;
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK-abc", "192.0.2.9", 2048,
         "SIP/2.0/UDP 10.0.0.5:5060;rport=2048;branch=z9hG4bK-abc;received=192.0.2.9"},
        {"SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-abc", "192.0.2.9", 2048,
         "SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-abc"},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-abc", "192.0.2.9", 2048,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-abc;rport=2048;received=192.0.2.9"},
        // A received parameter of the sender's own is replaced by ours.
        {"SIP/2.0/UDP 10.0.0.5:5060;received=127.0.0.1;branch=z9hG4bK-abc", "192.0.2.9", 2048,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-abc;rport=2048;received=192.0.2.9"},
        {"SIP/2.0/UDP 192.0.2.9:5060;received=127.0.0.1;branch=z9hG4bK-abc", "192.0.2.9", 5060,
         "SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-abc"},
        // A host elsewhere cannot name our loopback through maddr; loopback itself may.
        {"SIP/2.0/UDP 192.0.2.9:5060;maddr=127.0.0.1;branch=z9hG4bK-abc", "192.0.2.9", 5060,
         "SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-abc"},
        {"SIP/2.0/UDP 127.0.0.1:5060;maddr=127.0.0.1;branch=z9hG4bK-abc", "127.0.0.1", 5060,
         "SIP/2.0/UDP 127.0.0.1:5060;maddr=127.0.0.1;branch=z9hG4bK-abc"},
        // White space around the slashes is legal (RFC 3261, 25.1).
        {"SIP / 2.0 / UDP 10.0.0.5:5060 ;rport;branch=z9hG4bK-abc", "192.0.2.9", 2048,
         "SIP/2.0/UDP 10.0.0.5:5060;rport=2048;branch=z9hG4bK-abc;received=192.0.2.9"},
        {"SIP/2.0/UDP [2001:db8::5]:5060;rport", "2001:db8::9", 4000,
         "SIP/2.0/UDP [2001:db8::5]:5060;rport=4000;received=2001:db8::9"},
    };
    for (const auto& c : cases) {
        sip_message request = received_from(c.via, c.address, c.port);
        mark_via(request);
        EXPECT_EQ(request.via.front(), c.marked) << c.via;
    }
}

class local_answers : public transport_test {
protected:
    // What the peer gets after it sends the request to our SIP socket.
    std::vector<std::string> exchange(const std::string& text) {
        process_pdu(-1, str(text), peer.endpoint(), transport_type::udp);
        return peer.drain();
    }

    std::string via() const {
        return "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK-p1;rport";
    }

    test_clock clock;
    udp_peer peer;
};

TEST_F(local_answers, give_options_the_allowed_methods_and_requests_of_no_dialog_481) {
    auto got = exchange(request_text("OPTIONS", via(), "options@peer"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 200 Ok");
    EXPECT_THAT(got[0],
                HasSubstr("INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, MESSAGE"));
    EXPECT_THAT(got[0], HasSubstr("100rel, replaces, norefersub"));
    EXPECT_THAT(got[0], HasSubstr("Call-ID: options@peer"));
    EXPECT_THAT(got[0], HasSubstr("rport=" + std::to_string(peer.port())));

    got = exchange(request_text("BYE", via(), "bye@peer"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 481 Call/Transaction Does Not Exist");
    // A local answer starts afresh: nothing of the OPTIONS answer is left in it.
    EXPECT_THAT(got[0], Not(HasSubstr("Allow")));

    EXPECT_TRUE(exchange(request_text("ACK", via(), "stray@peer")).empty());
}

TEST_F(local_answers, drop_what_is_short_or_lacks_a_via) {
    EXPECT_TRUE(exchange("OPTI").empty());
    EXPECT_TRUE(exchange("OPTIONS sip:a SIP/2.0\r\nCall-ID: x\r\n\r\n").empty());
    // STUN on the SIP socket is never taken for SIP; an answer we did not ask for changes nothing.
    EXPECT_TRUE(exchange(std::string("\x01\x01\x00\x00", 4) + std::string(16, 'x')).empty());
}

TEST_F(local_answers, to_an_invite_are_tagged_and_repeated_until_the_ack) {
    auto got = exchange(request_text("INVITE", via(), "invite@peer"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 404 Not Found");
    EXPECT_THAT(got[0], testing::ContainsRegex("To: <sip:100@127.0.0.1>;tag=[0-9a-z]{6}\r\n"));

    clock.advance_ms(500);
    EXPECT_EQ(peer.drain().size(), 1u);
    clock.advance_ms(1000);
    EXPECT_EQ(peer.drain().size(), 1u);
    // The INVITE again gets the very same answer, its tag too.
    EXPECT_EQ(exchange(request_text("INVITE", via(), "invite@peer")), got);

    EXPECT_TRUE(exchange(request_text("ACK", via(), "invite@peer")).empty());
    clock.advance_s(40);
    EXPECT_TRUE(peer.drain().empty());
}

// A kept answer belongs to the Call-ID that it names: INVITEs without one each get their own 400, where they
// came from.
TEST_F(local_answers, to_invites_without_a_call_id_go_to_each_sender) {
    udp_peer other;
    const std::string other_via =
        "SIP/2.0/UDP 127.0.0.1:" + std::to_string(other.port()) + ";branch=z9hG4bK-o1";
    auto got = exchange(request_text("INVITE", via(), ""));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 400 Missing Call-ID");
    process_pdu(-1, str(request_text("INVITE", other_via, "")), other.endpoint(), transport_type::udp);
    got = other.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 400 Missing Call-ID");
    EXPECT_TRUE(peer.drain().empty());
}

TEST_F(local_answers, to_an_invite_without_ack_end_after_64_t1) {
    ASSERT_EQ(exchange(request_text("INVITE", via(), "lonely@peer")).size(), 1u);
    std::vector<int> times_ms;
    for (int t = 100; t <= 40000; t += 100) {
        clock.advance_ms(100);
        for (const auto& text : peer.drain()) {
            EXPECT_EQ(first_line(text), "SIP/2.0 404 Not Found");
            times_ms.push_back(t);
        }
    }
    EXPECT_EQ(times_ms, (std::vector<int>{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
}

TEST_F(local_answers, leave_from_the_listener_once_the_table_of_destinations_is_full) {
    for (int i = 0; i < 2000; ++i) {
        const ip_port source{utils::compact_ip("127.0.0.1"), 20000 + i};
        const std::string via =
            "SIP/2.0/UDP 127.0.0.1:" + std::to_string(20000 + i) + ";branch=z9hG4bK-" + std::to_string(i);
        process_pdu(-1, str(request_text("OPTIONS", via, "flood" + std::to_string(i) + "@peer")), source,
                    transport_type::udp);
    }
    EXPECT_EQ(sip_udp_connections.size(), max_udp_connections);
    EXPECT_LT(open_descriptors(), max_udp_connections + 32);

    // Those beyond the table were answered all the same, from the listening socket.
    const ip_port last{utils::compact_ip("127.0.0.1"), peer.port()};
    process_pdu(-1, str(request_text("OPTIONS", via(), "after-flood@peer")), last, transport_type::udp);
    const auto got = peer.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], HasSubstr("after-flood@peer"));

    // Idle destinations go after 64 x T1.
    clock.advance_s(33);
    EXPECT_EQ(sip_udp_connections.size(), 0);
}

std::string whole_log() {
    std::string text;
    for (int i = 0; i < log_len(); ++i) text += to_string(get_log_html(i));
    return text;
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

class transport_answers : public local_answers {
protected:
    transport_answers() {
        init_identities();
        log_clear();
        for (int& level : log_level) level = 9;
    }

    // A Binding response with the transaction id given and a MAPPED-ADDRESS of 192.0.2.x:port.
    static str binding_response(const str& transaction_id, int x, int port) {
        const str attribute =
            byte_writer().u16(1).u16(8).u8(0).u8(1).u16(port).u8(192).u8(0).u8(2).u8(x).result();
        return byte_writer()
            .u16(0x0101)
            .u16(attribute.length())
            .bytes(transaction_id)
            .bytes(attribute)
            .result();
    }

    // Sends a Binding request to the STUN server and returns its transaction id.
    static str ask(udp_peer& server) {
        send_stun_binding(server.endpoint());
        const auto got = server.drain();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? str() : str(got[0]).substr(4, 16);
    }

    static void answer(udp_peer& server, const str& response) {
        process_pdu(fd_sip_udp4, response, server.endpoint(), transport_type::udp);
    }
};

TEST_F(transport_answers, take_only_stun_answers_to_our_requests_and_keep_an_address_for_each_flow) {
    init_sockets_sip_ipv4();
    udp_peer other;
    const char* changed = "Mapped address for outbound registration changed";

    answer(peer, binding_response(ask(peer), 1, 1000));
    answer(other, binding_response(ask(other), 2, 2000)); // another server sees us elsewhere: no change
    answer(peer, binding_response(ask(peer), 1, 1000));
    EXPECT_EQ(count_of(whole_log(), changed), 0);

    // Nobody's answer but the server's to our last request counts.
    const str id = ask(peer);
    answer(peer, binding_response(str(16, 'z'), 3, 3000));
    answer(other, binding_response(id, 3, 3000));
    EXPECT_EQ(count_of(whole_log(), changed), 0);
    answer(peer, binding_response(id, 1, 1000));
    answer(peer, binding_response(id, 4, 4000)); // a repeated answer is no longer awaited
    EXPECT_EQ(count_of(whole_log(), changed), 0);

    answer(peer, binding_response(ask(peer), 5, 5000));
    EXPECT_EQ(count_of(whole_log(), changed), 1);
}

TEST_F(transport_answers, give_a_pending_udp_request_a_503_on_icmp_from_its_destination) {
    sip_message options = outgoing_request(m_options, "sip:200@127.0.0.1:" + std::to_string(peer.port()));
    send_packet(options);
    ASSERT_EQ(peer.drain().size(), 1u);
    utils::check_icmp(options, {utils::compact_ip("127.0.0.1"), peer.port() + 1});
    EXPECT_THAT(whole_log(), Not(HasSubstr("503 Service Unavailable")));
    utils::check_icmp(options, peer.endpoint());
    EXPECT_THAT(whole_log(), HasSubstr("503 Service Unavailable"));
    EXPECT_THAT(whole_log(), HasSubstr("No request found for response with Call-ID transport-test@velk"));
    options.completed = true;
    options.retransmit_timer.clear();
}

TEST_F(transport_answers, end_an_unacknowledged_2xx_after_64_t1_with_a_cancel_for_the_call_alone) {
    sip_message invite(str(request_text("INVITE", via(), "unacked@peer")));
    invite.source = peer.endpoint();
    mark_via(invite);
    sip_message ok(200, "Ok", invite);
    ok.contact.push_back(from_to_spec(str("<sip:100@127.0.0.1>")));
    send_packet(ok);
    int copies = 0;
    for (int t = 0; t < 40; ++t) {
        copies += static_cast<int>(peer.drain().size());
        clock.advance_s(1);
    }
    EXPECT_EQ(copies, 11);             // 0, 0.5, 1.5, 3.5, 7.5, then every 4 s up to 31.5
    EXPECT_TRUE(peer.drain().empty()); // the local CANCEL is answered to nobody
    EXPECT_THAT(whole_log(), HasSubstr("Did not receive ACK, disconnecting the call"));
    EXPECT_FALSE(ok.retransmit_timer.active());
}

TEST_F(transport_answers, name_the_channel_that_takes_a_message_of_a_call) {
    call& c = calls[2];
    c.pd.set_state(call::state_connected);
    c.dialog_request().call_id = "in-call@peer";
    c.dialog_request().from = str("<sip:100@127.0.0.1>;tag=ours");
    c.dialog_request().to = str("<sip:peer@127.0.0.1>;tag=pt1");

    process_pdu(-1, str(request_text("OPTIONS", via(), "in-call@peer")), peer.endpoint(),
                transport_type::udp);
    EXPECT_THAT(whole_log(), HasSubstr("Received request for channel 3"));
    const std::string response = "SIP/2.0 200 Ok\r\nVia: " + via() +
                                 "\r\nFrom: <sip:100@127.0.0.1>;tag=ours\r\nTo: <sip:peer@127.0.0.1>;tag=pt1"
                                 "\r\nCall-ID: in-call@peer\r\nCSeq: 2 INFO\r\nContent-Length: 0\r\n\r\n";
    process_pdu(-1, str(response), peer.endpoint(), transport_type::udp);
    EXPECT_THAT(whole_log(), HasSubstr("Received response for channel 3"));
    EXPECT_THAT(whole_log(), Not(HasSubstr("No request found")));

    c.dialog_request().clear();
    c.pd.set_state(call::state_free);
    peer.drain();
}

} // namespace
