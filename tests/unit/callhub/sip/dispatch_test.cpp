#include <filesystem>
#include <iterator>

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

TEST_F(local_answers, give_options_the_allowed_methods_and_unknown_requests_500) {
    auto got = exchange(request_text("OPTIONS", via(), "options@peer"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 200 Ok");
    EXPECT_THAT(got[0], HasSubstr("INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, MESSAGE"));
    EXPECT_THAT(got[0], HasSubstr("100rel, replaces, norefersub"));
    EXPECT_THAT(got[0], HasSubstr("Call-ID: options@peer"));
    EXPECT_THAT(got[0], HasSubstr("rport=" + std::to_string(peer.port())));

    got = exchange(request_text("BYE", via(), "bye@peer"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 200 Ok");
    // A local answer starts afresh: nothing of the OPTIONS answer is left in it.
    EXPECT_THAT(got[0], Not(HasSubstr("Allow")));

    got = exchange(request_text("PUBLISH", via(), "publish@peer"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 500 Not Supported");

    EXPECT_TRUE(exchange(request_text("ACK", via(), "stray@peer")).empty());
}

TEST_F(local_answers, drop_what_is_short_or_lacks_call_id_or_via) {
    EXPECT_TRUE(exchange("OPTI").empty());
    EXPECT_TRUE(exchange("OPTIONS sip:a SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1\r\n\r\n").empty());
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

    EXPECT_TRUE(exchange(request_text("ACK", via(), "invite@peer")).empty());
    clock.advance_s(40);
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
        const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(20000 + i) + ";branch=z9hG4bK-" +
                                std::to_string(i);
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

} // namespace
