#include <map>

#include "callhub/net/dns/dns_resolver.h"
#include "callhub/sip/transport/routing.h"
#include "tests/unit/callhub/sip/transport_fixture.h"

namespace {

TEST(resort_list, takes_naptr_records_by_order_then_lower_preference) {
    const str answer("20 5 s SIP+D2U - _sip._udp.example.com.\r\n"
                     "10 50 s SIP+D2U - _sip._udp.example.com.\r\n"
                     "10 10 s SIP+D2T - _sip._tcp.example.com.\r\n"
                     "\r\n");
    for (int run = 0; run < 20; ++run)
        EXPECT_EQ(to_strings(resort_list(answer, false)),
                  (std::vector<std::string>{"10 10 s SIP+D2T - _sip._tcp.example.com.",
                                            "10 50 s SIP+D2U - _sip._udp.example.com.",
                                            "20 5 s SIP+D2U - _sip._udp.example.com."}));
}

TEST(resort_list, weighs_srv_records_within_a_priority) {
    const str answer("20 0 c.example.com 5060\r\n10 60 a.example.com 5060\r\n10 40 b.example.com 5060\r\n"
                     "70000 1 never.example.com 5060\r\n");
    constexpr int runs = 4000;
    int a_first = 0;
    for (int run = 0; run < runs; ++run) {
        const auto order = to_strings(resort_list(answer, true));
        ASSERT_EQ(order.size(), 3u);
        EXPECT_EQ(order[2], "20 0 c.example.com 5060");
        a_first += order[0] == "10 60 a.example.com 5060";
    }
    // Each line in turn is taken with the chance of its share, going round: a comes first 0.6 / 0.76 of the
    // time.
    EXPECT_NEAR(a_first, runs * 79 / 100, runs / 20);
}

class server_location : public transport_test {
protected:
    ~server_location() override { dns_services.clear(); }

    static void cache(const char* name, dns_type type, const char* value) {
        dns_services.add_cache(name, value, 600, type);
    }

    // Where a request to the next hop went, as "transport address:port".
    static std::string destination_of(const std::string& next_hop) {
        sip_message request = outgoing_request(m_options, next_hop);
        request.request_uri = str("sip:200@example.com");
        send_packet(request);
        request.transaction_timer.clear();
        request.retransmit_timer.clear();
        if (request.destination.empty()) return "nowhere";
        return to_string(utils::readable_ip(request.destination_transport, request.destination));
    }

    // Nothing in the cache but what the test says: other names have no records.
    static void no_records(const char* name) {
        for (dns_type type : {dns_naptr, dns_a, dns_aaaa}) cache(name, type, "");
        for (const char* service : {"_sips._tcp.", "_sip._tcp.", "_sip._udp."})
            cache((std::string(service) + name).c_str(), dns_srv, "");
    }
};

TEST_F(server_location, falls_from_naptr_through_srv_to_a) {
    no_records("plain.example.com");
    cache("plain.example.com", dns_a, "127.0.0.3\r\n");
    EXPECT_EQ(destination_of("sip:plain.example.com"), "udp:127.0.0.3:5060");
}

TEST_F(server_location, follows_an_srv_record_for_tls) {
    no_records("secure.example.com");
    no_records("sips-host.example.com");
    cache("_sips._tcp.secure.example.com", dns_srv, "0 0 sips-host.example.com 5071\r\n");
    cache("sips-host.example.com", dns_a, "127.0.0.4\r\n");
    EXPECT_EQ(destination_of("sip:secure.example.com"), "tls:127.0.0.4:5071");
}

TEST_F(server_location, takes_naptr_records_in_order_and_preference) {
    for (const char* naptr :
         {"10 0 s SIP+D2T - _sip._tcp.n.example.com.\r\n20 0 s SIP+D2U - _sip._udp.n.example.com.\r\n",
          "10 20 s SIP+D2U - _sip._udp.n.example.com.\r\n10 10 s SIP+D2T - _sip._tcp.n.example.com.\r\n"}) {
        no_records("n.example.com");
        cache("n.example.com", dns_naptr, naptr);
        cache("_sip._tcp.n.example.com", dns_srv, "0 0 127.0.0.7 5080\r\n");
        cache("_sip._udp.n.example.com", dns_srv, "0 0 127.0.0.8 5090\r\n");
        EXPECT_EQ(destination_of("sip:n.example.com"), "tcp:127.0.0.7:5080") << naptr;
        sip_tcp_connections = {};
    }
}

TEST_F(server_location, keeps_a_sips_next_hop_on_tls_whatever_the_records_offer) {
    no_records("mixed.example.com");
    cache("mixed.example.com", dns_naptr,
          "10 0 s SIP+D2U - _sip._udp.mixed.example.com.\r\n20 0 s SIPS+D2T - "
          "_sips._tcp.mixed.example.com.\r\n");
    cache("_sip._udp.mixed.example.com", dns_srv, "0 0 127.0.0.8 5090\r\n");
    cache("_sips._tcp.mixed.example.com", dns_srv, "0 0 127.0.0.9 5091\r\n");
    EXPECT_EQ(destination_of("sips:mixed.example.com"), "tls:127.0.0.9:5091");
    EXPECT_EQ(destination_of("sip:mixed.example.com"), "udp:127.0.0.8:5090");
}

TEST_F(server_location, sends_to_literals_maddr_and_falls_from_an_unroutable_aaaa_to_a) {
    EXPECT_EQ(destination_of("sips:127.0.0.2"), "tls:127.0.0.2:5061");
    EXPECT_EQ(destination_of("sip:127.0.0.2:5070"), "udp:127.0.0.2:5070");
    EXPECT_EQ(destination_of("sip:200@example.com;maddr=127.0.0.5"), "udp:127.0.0.5:5060");
    EXPECT_EQ(destination_of("sip:127.0.0.2;transport=TCP"), "tcp:127.0.0.2:5060");

    // This network has loopback alone, so no route leads to 2001:db8::7.
    no_records("dual.example.com");
    cache("dual.example.com", dns_aaaa, "[2001:db8::7]\r\n");
    cache("dual.example.com", dns_a, "127.0.0.6\r\n");
    EXPECT_EQ(destination_of("sip:dual.example.com:5062"), "udp:127.0.0.6:5062");
    cache("dual.example.com", dns_aaaa, "[::1]\r\n");
    EXPECT_EQ(destination_of("sip:dual.example.com:5062"), "udp:[::1]:5062");
}

TEST_F(server_location, routes_responses_by_their_top_via) {
    no_records("phone.example.com");
    cache("phone.example.com", dns_a, "127.0.0.11\r\n");
    const std::map<std::string, std::string> cases = {
        {"SIP/2.0/UDP 10.9.9.9:5060;received=127.0.0.10;rport=2048;branch=z9hG4bK-1", "udp:127.0.0.10:2048"},
        {"SIP/2.0/UDP phone.example.com:5066;branch=z9hG4bK-2", "udp:127.0.0.11:5066"},
        {"SIP/2.0/UDP phone.example.com;rport=7000;branch=z9hG4bK-3", "udp:127.0.0.11:7000"},
        {"SIP/2.0/UDP 10.9.9.9;maddr=127.0.0.12;branch=z9hG4bK-4", "udp:127.0.0.12:5060"},
    };
    for (const auto& [via, expected] : cases) {
        sip_message request(str(request_text("OPTIONS", via, "response@peer")));
        sip_message response(200, "Ok", request);
        send_packet(response);
        EXPECT_EQ(to_string(utils::readable_ip(response.destination_transport, response.destination)),
                  expected)
            << via;
    }
}

TEST_F(server_location, gives_up_at_once_on_a_next_hop_without_a_host) {
    for (const char* hop : {"", "sip:", "sip:200@;transport=tcp"}) {
        EXPECT_EQ(destination_of(hop), "nowhere") << hop;
        EXPECT_EQ(dns_services.pending(), 0) << hop;
    }
}

TEST_F(server_location, waits_for_dns_and_a_cleared_message_is_never_sent) {
    sip_message request = outgoing_request(m_options, "sip:unknown.example.com");
    send_packet(request);
    EXPECT_TRUE(request.destination.empty());
    EXPECT_EQ(dns_services.pending(), 1);
    EXPECT_EQ(to_strings(request.route_steps), (std::vector<std::string>{"naptr unknown.example.com"}));

    // The owner clears it; whatever the answer then brings, nothing is sent.
    request.clear();
    no_records("unknown.example.com");
    cache("unknown.example.com", dns_a, "127.0.0.13\r\n");
    resolve_next(request);
    EXPECT_TRUE(request.destination.empty());
    EXPECT_TRUE(request.route_steps.empty());
}

TEST_F(server_location, stops_an_endless_walk_after_51_steps) {
    no_records("loop.example.com");
    cache("loop.example.com", dns_a, "loop.example.com\r\n"); // an alias of itself
    sip_message request = outgoing_request(m_options, "sip:loop.example.com:5060");
    send_packet(request);
    EXPECT_TRUE(request.destination.empty());
    EXPECT_TRUE(request.route_steps.empty());
    EXPECT_EQ(request.route_step_count, max_route_steps + 1);
    request.transaction_timer.clear();
}

TEST_F(server_location, forgets_a_walk_whose_transaction_timed_out) {
    test_clock clock;
    sip_message request = outgoing_request(m_options, "sip:late.example.com");
    send_packet(request);
    clock.advance_s(33);
    EXPECT_TRUE(request.route_steps.empty());
    // The resolver gives up on its own later: that answer comes too late to send anything.
    no_records("late.example.com");
    cache("late.example.com", dns_a, "127.0.0.14\r\n");
    clock.advance_s(120);
    EXPECT_EQ(dns_services.pending(), 0);
    EXPECT_TRUE(request.destination.empty());
}

} // namespace
