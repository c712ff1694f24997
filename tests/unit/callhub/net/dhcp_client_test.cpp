#include "callhub/identity/registration.h"
#include "callhub/net/dhcp/dhcp.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/net/mac_address.h"
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

namespace {

const str server = from_hex("c0000201"); // 192.0.2.1
const str leased = from_hex("c0000264"); // 192.0.2.100

struct option_bytes {
    int code;
    str value;
};

// What the server sends, in the frame that the packet socket hands over.
str reply(const dhcp& client, int type, std::initializer_list<option_bytes> options,
          const str& yiaddr = leased) {
    dhcp_packet message;
    message.op = 2;
    message.xid = client.xid;
    message.yiaddr = yiaddr;
    message.chaddr = from_hex("02564b123456");
    message.add_option(53, byte_writer().u8(type).result());
    message.add_option(54, server);
    for (const option_bytes& option : options) message.add_option(option.code, option.value);
    str frame = dhcp_frame::wrap(message.serialize());
    if (!client.packet_phase) return message.serialize();
    frame.set_character(21, 67);
    frame.set_character(23, 68);
    return frame;
}

str u32(uint32_t value) {
    return byte_writer().u32(value).result();
}

int message_type(const dhcp& client) {
    return client.outgoing.get_option(53)[0];
}

std::vector<int> option_codes(const dhcp_packet& message) {
    std::vector<int> codes;
    for (const dhcp_option& option : message.options) codes.push_back(option.code);
    return codes;
}

class dhcp_client : public testing::Test {
protected:
    dhcp_client() {
        init_identities(); // each applied address starts a provisioning pass, whose end starts the phone
        mac_addr = "02564B123456";
        base_name = "front-desk";
        ntp_server = "pool.example.com";
        dhcp::slot1_ntp_server.clear();
    }
    ~dhcp_client() override { dhcp::clients.clear(); }

    dhcp& started() {
        dhcp& client = dhcp::clients["eth-test"];
        client.start("eth-test");
        return client;
    }

    dhcp& bound(std::initializer_list<option_bytes> ack_options = {{51, u32(3600)}}) {
        dhcp& client = started();
        client.process_data(reply(client, 2, {}));
        client.process_data(reply(client, 5, ack_options));
        return client;
    }

    test_clock clock;
};

TEST_F(dhcp_client, discovers_requests_the_first_offer_and_binds) {
    dhcp& client = started();
    EXPECT_EQ(client.state, dhcp::SELECTING);
    EXPECT_TRUE(client.packet_phase);
    EXPECT_EQ(message_type(client), 1);
    EXPECT_EQ(option_codes(client.outgoing), (std::vector<int>{53, 61, 12, 55}));
    EXPECT_EQ(client.outgoing.get_option(61), from_hex("01 02564b123456"));
    EXPECT_EQ(client.outgoing.get_option(12), str("front-desk"));
    EXPECT_EQ(client.outgoing.get_option(55), from_hex("01 03 06 0c 0f 2a 2b 42 43 78 7d 84 85"));
    EXPECT_EQ(client.outgoing.ciaddr, dhcp::c_0_0_0_0);

    const str xid = client.xid;
    client.process_data(reply(client, 2, {}));
    EXPECT_EQ(client.state, dhcp::REQUESTING);
    EXPECT_EQ(client.xid, xid);
    EXPECT_EQ(message_type(client), 3);
    EXPECT_EQ(option_codes(client.outgoing), (std::vector<int>{53, 61, 50, 54, 12, 55}));
    EXPECT_EQ(client.outgoing.get_option(50), leased);
    EXPECT_EQ(client.outgoing.get_option(54), server);

    client.process_data(reply(client, 5,
                              {{51, u32(3600)},
                               {1, from_hex("ffffff00")},
                               {3, server},
                               {6, from_hex("c0000235 c0000236")},
                               {15, str("example.com")},
                               {42, from_hex("c000027b c000027c")},
                               {66, str("tftp.example.com") + from_hex("0000")},
                               {67, str("boot.cfg")}}));
    EXPECT_EQ(client.state, dhcp::BOUND);
    EXPECT_FALSE(client.packet_phase);
    EXPECT_FALSE(client.retransmission_timer.active());
    EXPECT_EQ(client.current_address, leased);
    EXPECT_EQ(assigned_ip_adr, str("192.0.2.100"));
    EXPECT_EQ(dynamic_dns4_server1, str("192.0.2.53"));
    EXPECT_EQ(dynamic_dns4_server2, str("192.0.2.54"));
    EXPECT_TRUE(dynamic_dns4_server3.empty());
    EXPECT_TRUE(dynamic_dns4_server4.empty());
    EXPECT_EQ(dynamic_dns4_domain, str("example.com"));
    EXPECT_EQ(assigned_option_66, str("tftp.example.com"));
    EXPECT_EQ(assigned_option_67, str("boot.cfg"));
    EXPECT_EQ(dhcp::slot1_ntp_server, str("192.0.2.123"));
    EXPECT_EQ(client.t1_timer.seconds(), 1801);
    EXPECT_EQ(client.t2_timer.seconds(), 3151);
}

TEST_F(dhcp_client, an_ack_without_options_empties_what_they_would_set) {
    dynamic_dns4_server2 = "192.0.2.9";
    dynamic_dns4_domain = "old.example.com";
    ntp_server.clear();
    dhcp& client = bound({{51, u32(3600)}, {6, server}, {42, server}});
    EXPECT_EQ(dynamic_dns4_server1, str("192.0.2.1"));
    EXPECT_TRUE(dynamic_dns4_server2.empty());
    EXPECT_TRUE(dynamic_dns4_domain.empty());
    EXPECT_TRUE(assigned_option_66.empty());
    EXPECT_TRUE(dhcp::slot1_ntp_server.empty()); // without an NTP server of its own, the base asks none
    EXPECT_EQ(client.state, dhcp::BOUND);
}

TEST_F(dhcp_client, retransmits_with_growing_delays_and_counts_the_seconds) {
    dhcp& client = started();
    std::vector<int> delays;
    for (int i = 0; i < 6; ++i) {
        const int delay = client.retransmission_timer.seconds();
        delays.push_back(delay);
        clock.advance_s(delay);
    }
    // Each delay is the one before doubled, at most 64, then one second more or less: the errors add up.
    const std::vector<std::pair<int, int>> allowed = {{3, 5}, {5, 11}, {9, 23}, {17, 47}, {33, 65}, {63, 65}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_GE(delays[i], allowed[i].first) << i;
        EXPECT_LE(delays[i], allowed[i].second) << i;
        if (i > 0) {
            EXPECT_EQ(std::abs(delays[i] - std::min(2 * delays[i - 1], 64)), 1) << i;
        }
    }
    int elapsed = 0;
    for (int delay : delays) elapsed += delay;
    byte_reader secs(client.outgoing.secs);
    EXPECT_EQ(secs.u16(), elapsed);           // of the last retransmission, just sent
    EXPECT_EQ(client.state, dhcp::SELECTING); // no limit while looking for a server
}

TEST_F(dhcp_client, a_reply_that_moves_nothing_leaves_the_retransmission_running) {
    dhcp& client = started();
    client.process_data(reply(client, 5, {{51, u32(3600)}})); // an ACK while selecting
    client.process_data(reply(client, 4, {}));                // a type of no meaning here
    EXPECT_TRUE(client.retransmission_timer.active());
    EXPECT_EQ(client.state, dhcp::SELECTING);

    client.process_data(reply(client, 2, {}));
    client.process_data(reply(client, 2, {}, from_hex("c00002c8"))); // a second offer
    EXPECT_TRUE(client.retransmission_timer.active());
    EXPECT_EQ(client.offered_address, leased); // the first offer won
}

TEST_F(dhcp_client, gives_up_a_request_after_four_tries_and_looks_for_a_server_again) {
    dhcp& client = started();
    client.process_data(reply(client, 2, {}));
    const str xid = client.xid;
    for (int tries = 1; tries < dhcp::max_requests_for_offer; ++tries) {
        clock.advance_s(client.retransmission_timer.seconds());
        EXPECT_EQ(client.state, dhcp::REQUESTING);
    }
    clock.advance_s(client.retransmission_timer.seconds());
    EXPECT_EQ(client.state, dhcp::SELECTING);
    EXPECT_EQ(message_type(client), 1);
    EXPECT_NE(client.xid, xid);
    EXPECT_TRUE(client.retransmission_timer.active());
}

TEST_F(dhcp_client, renews_with_the_server_then_rebinds_by_broadcast) {
    dhcp& client = bound({{51, u32(3600)}, {58, u32(100)}, {59, u32(200)}});
    EXPECT_EQ(client.t1_timer.seconds(), 101);
    clock.advance_s(101);
    EXPECT_EQ(client.state, dhcp::RENEWING);
    EXPECT_EQ(client.destination, ip_port(server, 67));
    EXPECT_EQ(client.outgoing.ciaddr, leased);
    EXPECT_EQ(message_type(client), 3);

    clock.advance_s(100);
    EXPECT_EQ(client.state, dhcp::REBINDING);
    EXPECT_EQ(client.destination, ip_port(from_hex("ffffffff"), 67));
    client.process_data(reply(client, 5, {{51, u32(3600)}}));
    EXPECT_EQ(client.state, dhcp::BOUND);
    EXPECT_FALSE(client.retransmission_timer.active());
    EXPECT_EQ(client.t1_timer.seconds(), 1801);
}

TEST_F(dhcp_client, a_nak_starts_over_without_the_lost_address) {
    dhcp& client = bound({{51, u32(3600)}});
    clock.advance_s(1801);
    ASSERT_EQ(client.state, dhcp::RENEWING);
    client.process_data(reply(client, 6, {}));
    EXPECT_EQ(client.state, dhcp::SELECTING);
    EXPECT_TRUE(client.packet_phase);
    EXPECT_EQ(client.outgoing.ciaddr, dhcp::c_0_0_0_0);
    EXPECT_TRUE(client.current_address.empty());
    EXPECT_EQ(client.applied_address, dhcp::c_0_0_0_0); // the address was removed
    EXPECT_FALSE(client.t2_timer.active());             // the lost lease's timers went with it

    client.process_data(reply(client, 2, {}, from_hex("c00002c8")));
    EXPECT_EQ(client.outgoing.ciaddr, dhcp::c_0_0_0_0);
    client.process_data(reply(client, 5, {{51, u32(3600)}}, from_hex("c00002c8")));
    EXPECT_EQ(client.state, dhcp::BOUND);
    EXPECT_EQ(assigned_ip_adr, str("192.0.2.200"));
}

struct lease_case {
    uint32_t lease, t1_option, t2_option;
    int t1_s, t2_s; // 0: no timer
};

class dhcp_lease : public dhcp_client, public testing::WithParamInterface<lease_case> {};

TEST_P(dhcp_lease, arms_the_renewal_timers) {
    const lease_case& c = GetParam();
    std::initializer_list<option_bytes> with_times = {
        {51, u32(c.lease)}, {58, u32(c.t1_option)}, {59, u32(c.t2_option)}};
    std::initializer_list<option_bytes> lease_alone = {{51, u32(c.lease)}};
    dhcp& client = bound(c.t1_option ? with_times : lease_alone);
    EXPECT_EQ(client.t1_timer.seconds(), c.t1_s);
    EXPECT_EQ(client.t2_timer.seconds(), c.t2_s);
}

INSTANTIATE_TEST_SUITE_P(dhcp_client, dhcp_lease,
                         testing::Values(lease_case{3600, 0, 0, 1801, 3151}, lease_case{7, 0, 0, 1, 1},
                                         lease_case{0xFFFFFFFF, 0, 0, 0, 0},
                                         lease_case{0x80000000, 0, 0, 0, 0}, lease_case{0, 0, 0, 0, 0},
                                         lease_case{3600, 50, 70, 51, 71},
                                         lease_case{0x7FFFFFFF, 0, 0, 1073741821, 1879048186}));

TEST_F(dhcp_client, a_bound_client_keeps_its_lease_when_started_again_on_its_interface) {
    dhcp& client = bound();
    client.start("eth-test");
    EXPECT_EQ(client.state, dhcp::BOUND);
    client.start("eth-other");
    EXPECT_EQ(client.state, dhcp::SELECTING);
}

TEST_F(dhcp_client, foreign_and_malformed_replies_change_nothing) {
    dhcp& client = started();
    str foreign = reply(client, 2, {});
    foreign.set_character(28 + 4, client.xid[0] ^ 1);
    client.process_data(foreign);
    client.process_data(reply(client, 2, {}).leftstr(28 + 239));
    str no_cookie = reply(client, 2, {});
    no_cookie.set_character(28 + 236, 0);
    client.process_data(no_cookie);
    client.process_data(str());
    EXPECT_EQ(client.state, dhcp::SELECTING);
}

TEST_F(dhcp_client, the_same_address_is_applied_once_and_stop_forgets_it) {
    dhcp& client = bound();
    assigned_ip_adr = "unchanged";
    client.set(leased, from_hex("ffffff00"), str(), server);
    EXPECT_EQ(assigned_ip_adr, str("unchanged"));
    client.stop();
    EXPECT_EQ(client.state, dhcp::INIT);
    EXPECT_FALSE(client.t1_timer.active());
    EXPECT_FALSE(client.socket.is_open());
    client.set(leased, from_hex("ffffff00"), str(), server);
    EXPECT_EQ(assigned_ip_adr, str("192.0.2.100"));
}

} // namespace
