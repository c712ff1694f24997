#include <fstream>
#include <string>

#include "callhub/net/dhcp/dhcp6.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/net/mac_address.h"
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

namespace {

const str server_duid = from_hex("0001 0001 12345678 0a0b0c0d0e0f");
const str leased = from_hex("20010db8000100000000000000000100");
const str other = from_hex("20010db8000100000000000000000200");

str option(int code, const str& value) {
    return byte_writer().u16(code).u16(value.length()).bytes(value).result();
}

str ia_na(const str& iaid, uint32_t t1, uint32_t t2, const str& address) {
    const str inside =
        address.empty() ? str() : option(5, byte_writer().bytes(address).u32(7200).u32(7500).result());
    return byte_writer().bytes(iaid).u32(t1).u32(t2).bytes(inside).result();
}

// The machine's address list, as the kernel writes it.
class address_file {
public:
    address_file() : path_(testing::TempDir() + "if_inet6_" + std::to_string(getpid())) {
        write({"00000000000000000000000000000001 01 80 10 80       lo",
               "fe80000000000000005640fffe123456 02 40 20 80     eth1"});
        dhcp6::addresses_file = path_.c_str();
    }
    ~address_file() { std::remove(path_.c_str()); }

    void write(const std::vector<std::string>& lines) const {
        std::ofstream out(path_);
        for (const std::string& line : lines) out << line << "\n";
    }

private:
    std::string path_;
};

class dhcp6_client : public testing::Test {
protected:
    dhcp6_client() {
        mac_addr = "02564B123456";
        dhcp6::slot2_ntp_server.clear();
        for (str* global : {&dynamic_dns6_server1, &dynamic_dns6_server2, &dynamic_dns6_server3,
                            &dynamic_dns6_server4, &dynamic_dns6_domain})
            global->clear();
    }
    ~dhcp6_client() override { dhcp6::clients.clear(); }

    dhcp6& started(const char* name = "eth-test") {
        dhcp6& client = dhcp6::clients[name];
        client.start(name);
        clock.advance_s(dhcp6::start_delay_s);
        return client;
    }

    str answer(const dhcp6& client, int type, const str& options) {
        return byte_writer().u8(type).bytes(client.outgoing.transaction_id()).bytes(options).result();
    }

    dhcp6& requesting(const char* name = "eth-test") {
        dhcp6& client = started(name);
        client.process_message(
            answer(client, 2, option(2, server_duid) + option(3, ia_na(client.iaid, 0, 0, leased))));
        return client;
    }

    dhcp6& bound(uint32_t t1 = 1000, uint32_t t2 = 1600, const char* name = "eth-test") {
        dhcp6& client = requesting(name);
        client.process_message(answer(client, 7, option(3, ia_na(client.iaid, t1, t2, leased))));
        return client;
    }

    std::vector<int> codes(const dhcp6_packet& message) {
        std::vector<int> found;
        byte_reader in(message.options);
        while (in.remaining() >= 4) {
            found.push_back(in.u16());
            in.skip(in.u16());
        }
        return found;
    }

    test_clock clock;
    address_file addresses;
};

TEST_F(dhcp6_client, solicits_requests_and_binds_three_seconds_after_its_start) {
    dhcp6& client = dhcp6::clients["eth-test"];
    client.start("eth-test");
    EXPECT_EQ(client.state, dhcp6::INITIAL);
    clock.advance_s(3);
    EXPECT_EQ(client.state, dhcp6::SOLICIT);
    EXPECT_EQ(client.outgoing.type(), 1);
    EXPECT_EQ(codes(client.outgoing), (std::vector<int>{1, 6, 8, 3}));
    EXPECT_EQ(client.outgoing.get_option(1), from_hex("0003 0001 02564b123456"));
    EXPECT_EQ(client.outgoing.get_option(6), from_hex("0015 0016 0017 0018 001f 0029 002a"));
    EXPECT_EQ(client.outgoing.get_option(8), from_hex("012c")); // 3 seconds in hundredths
    EXPECT_EQ(client.outgoing.get_option(3), client.iaid + from_hex("00000e10 00001518"));
    EXPECT_EQ(client.destination, ip_port(from_hex("ff020000000000000000000000010002"), 547));

    const str server_ia = ia_na(client.iaid, 0, 0, leased);
    client.process_message(answer(client, 2,
                                  option(13, from_hex("0000") + str("all fine")) + option(2, server_duid) +
                                      option(3, server_ia)));
    EXPECT_EQ(client.state, dhcp6::REQUEST);
    EXPECT_EQ(codes(client.outgoing), (std::vector<int>{1, 2, 8, 3, 6}));
    EXPECT_EQ(client.outgoing.get_option(2), server_duid);
    EXPECT_EQ(client.outgoing.get_option(3), server_ia);

    client.process_message(answer(client, 7,
                                  option(3, ia_na(client.iaid, 0, 0, leased)) + option(23, leased + other) +
                                      option(24, from_hex("076578616d706c6503636f6d00")) +
                                      option(31, other)));
    EXPECT_EQ(client.state, dhcp6::BOUND);
    EXPECT_EQ(client.address, leased);
    EXPECT_FALSE(client.retransmission_timer.active());
    EXPECT_EQ(client.t1_timer.seconds(), 3600);
    EXPECT_EQ(client.t2_timer.seconds(), 5400);
    EXPECT_EQ(dynamic_dns6_server1, str("[2001:db8:1::100]"));
    EXPECT_EQ(dynamic_dns6_server2, str("[2001:db8:1::200]"));
    EXPECT_TRUE(dynamic_dns6_server3.empty());
    EXPECT_EQ(dynamic_dns6_domain, str("example.com"));
    EXPECT_EQ(dhcp6::slot2_ntp_server, str("[2001:db8:1::200]"));
}

TEST_F(dhcp6_client, a_machine_with_a_global_address_only_asks_for_configuration) {
    addresses.write({"fe80000000000000005640fffe123456 02 40 20 80     eth1",
                     "fd000000000000010000000000000005 03 40 00 80     other0"});
    dhcp6& client = started();
    EXPECT_EQ(client.state, dhcp6::STATELESS);
    EXPECT_EQ(codes(client.outgoing), (std::vector<int>{8, 1, 6}));
    client.process_message(answer(client, 7, option(23, other)));
    EXPECT_FALSE(client.retransmission_timer.active());
    EXPECT_EQ(dynamic_dns6_server1, str("[2001:db8:1::200]"));
    EXPECT_EQ(client.state, dhcp6::STATELESS);
}

TEST_F(dhcp6_client, its_own_lease_left_on_the_interface_does_not_make_it_stateless) {
    dhcp6& client = bound();
    addresses.write({"20010db8000100000000000000000100 02 40 00 80     eth1"});
    client.stop();
    client.start("eth-test");
    clock.advance_s(3);
    EXPECT_EQ(client.state, dhcp6::SOLICIT);
}

TEST_F(dhcp6_client, answers_without_an_address_leave_it_retransmitting_until_it_fails) {
    dhcp6& client = started();
    client.process_message(
        answer(client, 2, option(2, server_duid) + option(3, ia_na(client.iaid, 0, 0, str()))));
    EXPECT_EQ(client.state, dhcp6::SOLICIT);
    EXPECT_TRUE(client.retransmission_timer.active());
    client.process_message(answer(client, 2,
                                  option(13, from_hex("0002")) + option(2, server_duid) +
                                      option(3, ia_na(client.iaid, 0, 0, leased))));
    EXPECT_EQ(client.state, dhcp6::SOLICIT);

    dhcp6& asking = requesting("eth-two");
    asking.process_message(answer(asking, 7, option(3, ia_na(asking.iaid, 0, 0, str()))));
    asking.process_message(answer(asking, 7, option(3, ia_na(from_hex("00000000"), 0, 0, leased))));
    EXPECT_EQ(asking.state, dhcp6::REQUEST);
    for (int i = 0; i < dhcp6::max_retransmissions; ++i) {
        clock.advance_s(1);
        EXPECT_EQ(asking.state, dhcp6::REQUEST);
    }
    clock.advance_s(1);
    EXPECT_EQ(asking.state, dhcp6::FAILED);
    clock.advance_s(dhcp6::failed_wait_s);
    EXPECT_EQ(asking.state, dhcp6::SOLICIT);
}

TEST_F(dhcp6_client, renews_keeps_its_address_and_rebinds_when_renewal_goes_unanswered) {
    dhcp6& client = bound(100, 160);
    const str iaid = client.iaid;
    clock.advance_s(100);
    EXPECT_EQ(client.state, dhcp6::RENEW);
    EXPECT_EQ(client.outgoing.type(), 5);
    client.process_message(answer(client, 7, option(3, ia_na(client.iaid, 100, 160, other))));
    EXPECT_EQ(client.state, dhcp6::BOUND);
    EXPECT_EQ(client.address, leased);

    clock.advance_s(100);
    ASSERT_EQ(client.state, dhcp6::RENEW);
    for (int i = 0; i < 4; ++i) clock.advance_s(1);
    EXPECT_EQ(client.state, dhcp6::FAILED);
    clock.advance_s(60);
    EXPECT_EQ(client.state, dhcp6::SOLICIT);
    EXPECT_EQ(client.iaid, iaid);
    EXPECT_EQ(client.address, leased);
}

TEST_F(dhcp6_client, lifetimes_near_infinity_neither_overflow_nor_arm_for_ever) {
    dhcp6& client = bound(0xFFFFFFFF, 0);
    EXPECT_FALSE(client.t1_timer.active());
    EXPECT_FALSE(client.t2_timer.active()); // 1.5 times infinity is infinity too
    dhcp6& again = bound(0xF0000000, 0, "eth-two");
    EXPECT_FALSE(again.t2_timer.active());
    EXPECT_TRUE(again.t1_timer.active());
    dhcp6& plain = bound(0, 0xFFFFFFFF, "eth-three");
    EXPECT_EQ(plain.t1_timer.seconds(), 3600);
    EXPECT_FALSE(plain.t2_timer.active());
}

TEST_F(dhcp6_client, the_elapsed_time_stops_at_its_largest_value) {
    dhcp6& client = started();
    clock.advance_s(704); // through many rounds of failing and soliciting anew
    ASSERT_EQ(client.state, dhcp6::SOLICIT);
    client.process_message(
        answer(client, 2, option(2, server_duid) + option(3, ia_na(client.iaid, 0, 0, leased))));
    EXPECT_EQ(client.outgoing.get_option(8), from_hex("ffff"));
}

TEST(dhcp6_packet, reads_options_and_cuts_the_last_at_the_end) {
    const dhcp6_packet message(from_hex("07 abcdef 0001 0002 aaaa 0017 0002 bbbb 0017 0004 cc"));
    EXPECT_EQ(message.type(), 7);
    EXPECT_EQ(message.transaction_id(), from_hex("abcdef"));
    EXPECT_EQ(message.get_option(23), from_hex("bbbb"));
    EXPECT_EQ(message.get_option(23, 1), from_hex("cc"));
    EXPECT_TRUE(message.get_option(2).empty());
    EXPECT_TRUE(dhcp6_packet(from_hex("07abcd")).header.empty());
}

} // namespace
