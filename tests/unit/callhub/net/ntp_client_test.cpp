// The SNTP slots against a server played by a loopback socket of the test, with the media process played by
// another.
#include <poll.h>

#include "callhub/net/dns/dns_resolver.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/net/ntp/ntp_packet.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "runtime/time/timestamp.h"
#include "tests/unit/support/support.h"

namespace {

str answer(uint8_t first_byte, uint8_t stratum, uint32_t transmit_seconds, int length = 48) {
    str bytes =
        byte_writer().u8(first_byte).u8(stratum).zeros(38).u32(transmit_seconds).u32(0x12345678).result();
    return bytes.leftstr(length);
}

bool logged(const std::string& text) {
    for (int i = 0; i < log_len(); ++i)
        if (to_string(get_log_html(i)).find(text) != std::string::npos) return true;
    return false;
}

constexpr uint8_t server_v4 = 0x24; // leap 0, version 4, mode 4
constexpr uint32_t some_time = 3'900'000'000u;

TEST(ntp_packet, a_request_is_48_bytes_with_the_fixed_originate_word) {
    EXPECT_EQ(build_ntp_request(), from_hex("1B" + std::string(46, '0') + "80034BC0" + std::string(40, '0')));
}

TEST(ntp_packet, only_a_synchronised_server_answer_with_a_transmit_time_is_taken) {
    const struct {
        const char* what;
        str payload;
        bool taken;
    } cases[] = {
        {"a full answer", answer(server_v4, 2, some_time), true},
        {"44 bytes", answer(server_v4, 2, some_time, 44), true},
        {"43 bytes", answer(server_v4, 2, some_time, 43), false},
        {"mode 3, a client's own request", answer(0x23, 2, some_time), false},
        {"mode 5, broadcast", answer(0x25, 2, some_time), false},
        {"leap indicator 3", answer(0xE4, 2, some_time), false},
        {"leap indicator 1 is fine", answer(0x64, 2, some_time), true},
        {"stratum 0, kiss-o'-death", answer(server_v4, 0, some_time), false},
        {"a zero transmit time", answer(server_v4, 2, 0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ntp_answer(c.payload).has_value(), c.taken) << c.what;

    EXPECT_EQ(parse_ntp_answer(answer(server_v4, 2, some_time, 44))->seed_material.length(), 4);
    EXPECT_EQ(parse_ntp_answer(answer(server_v4, 2, some_time))->seed_material,
              byte_writer().u32(some_time).u32(0x12345678).result());
}

TEST(ntp_packet, the_offset_is_the_difference_from_the_unix_era_and_wraps) {
    EXPECT_EQ(ntp_offset_from(3'600'000'000u, 1'391'011'200), 0);
    EXPECT_EQ(ntp_offset_from(3'600'000'000u - 10, 1'391'011'200), -10);
}

struct ntp_client_test : testing::Test {
    ntp_client_test() {
        apply_setting_defaults();
        media = utils::open_loopback_socket(0);
        media_adr = utils::get_sockname(media);
        EXPECT_TRUE(open_command_link(0));
        EXPECT_FALSE(received(media).empty()); // the session start
        server = utils::open_loopback_socket(0);
        other_server = utils::open_loopback_socket(0);
    }

    static str received(int fd, ip_port* from = nullptr, int wait_ms = 1000) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, wait_ms) != 1) return {};
        ip_port sender;
        str data = utils::get_sockname(fd).address.length() == 16 ? utils::recv_udp_packet6(fd, sender)
                                                                  : utils::recv_udp_packet4(fd, sender);
        if (from) *from = sender;
        return data;
    }

    static str text_of(int fd) { return utils::readable_ip(utils::get_sockname(fd)); }

    // The server answers the slot's request from `fd`.
    void answer_request(int fd, int slot, const str& payload) {
        ip_port client;
        ASSERT_EQ(received(fd, &client), build_ntp_request());
        utils::send_udp_packet(fd, client, payload);
        serve(slot);
    }

    void serve(int slot) {
        pollfd ready{ntp[slot].socket, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 1000), 1);
        // The main loop hands the datagram over in just this way.
        ip_port source;
        const str payload = ntp[slot].ipv6 ? utils::recv_udp_packet6(ntp[slot].socket, source)
                                           : utils::recv_udp_packet4(ntp[slot].socket, source);
        ntp[slot].process_packet(payload, source);
    }

    test_clock clock;
    descriptor media, server, other_server;
};

TEST_F(ntp_client_test, the_first_accepted_answer_locks_its_slot_sets_the_offset_and_reaches_voxpipe_once) {
    ntp_start_slot(1, text_of(server));
    answer_request(server, 1, answer(server_v4, 2, some_time));
    EXPECT_TRUE(ntp_locked);
    EXPECT_EQ(ntp_locked_slot, 1);
    const int32_t offset = ntp_offset;
    // The offset is taken against the real clock, which may pass a second boundary meanwhile.
    EXPECT_NEAR(offset, ntp_offset_from(some_time, time(nullptr)), 1);
    ASSERT_NE(atimestamp::offset_seconds, nullptr);
    EXPECT_EQ(atimestamp::offset_seconds(), offset);
    unsigned long long ms = 0;
    ntp_gettimeofday(ms);
    EXPECT_NEAR(static_cast<double>(ms) / 1000, static_cast<double>(time(nullptr)) + offset, 2);
    EXPECT_EQ(received(media), cmd_get_tlv_str(CMD_TIME_DIFF, cmd_get_tlv_long(TLV_TIMEDIFF, offset)));

    // The slot now waits an hour; another slot's answer counts for nothing, and slot 1 asks again.
    ntp_start_slot(0, text_of(other_server));
    EXPECT_TRUE(received(other_server, nullptr, 100).empty()) << "a slot that is not locked does not ask";
    clock.advance_s(ntp_client::long_wait_s);
    answer_request(server, 1, answer(server_v4, 2, some_time + 100));
    EXPECT_NEAR(ntp_offset, offset + 100, 1);
    EXPECT_TRUE(received(media, nullptr, 100).empty()) << "only the first offset goes to voxpipe";
}

TEST_F(ntp_client_test, answers_from_elsewhere_or_refused_by_the_check_change_nothing) {
    ntp_start_slot(0, text_of(server));
    ip_port client;
    ASSERT_EQ(received(server, &client), build_ntp_request());
    utils::send_udp_packet(other_server, client, answer(server_v4, 2, some_time));
    serve(0);
    utils::send_udp_packet(server, client, answer(0x23, 2, some_time));
    serve(0);
    utils::send_udp_packet(server, client, answer(server_v4, 0, some_time));
    serve(0);
    EXPECT_FALSE(ntp_locked);
    EXPECT_EQ(ntp_offset, 0);
    EXPECT_TRUE(received(media, nullptr, 100).empty());
}

TEST_F(ntp_client_test, five_unanswered_requests_release_the_lock_and_then_the_slot_waits_an_hour) {
    ntp_start_slot(0, text_of(server));
    answer_request(server, 0, answer(server_v4, 2, some_time));
    ASSERT_TRUE(ntp_locked);
    clock.advance_s(ntp_client::long_wait_s);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(received(server), build_ntp_request()) << i;
        clock.advance_s(ntp_client::burst_delay_s);
    }
    EXPECT_EQ(received(server), build_ntp_request());
    EXPECT_FALSE(ntp_locked);
    EXPECT_TRUE(logged("NTP server " + to_string(text_of(server)) + " timed out"));
    clock.advance_s(ntp_client::long_wait_s - 1);
    EXPECT_TRUE(received(server, nullptr, 50).empty());
    clock.advance_s(1);
    EXPECT_EQ(received(server), build_ntp_request());
}

TEST_F(ntp_client_test, ports_count_for_address_literals_and_names_are_asked_at_123) {
    dns_services.add_cache("time.example.com", "127.0.0.1", 300, dns_a);
    dns_services.add_cache("time.example.com", "", 300, dns_aaaa);
    const struct {
        const char* server;
        ip_port destination;
    } cases[] = {
        {"127.0.0.1:1234", {utils::compact_ip("127.0.0.1"), 1234}},
        {"127.0.0.1", {utils::compact_ip("127.0.0.1"), 123}},
        {"[::1]:1234", {utils::compact_ip("::1"), 1234}},
        {"time.example.com:1234", {utils::compact_ip("127.0.0.1"), 123}},
    };
    for (const auto& c : cases) {
        ntp_start_slot(2, c.server);
        EXPECT_EQ(ntp[2].last_destination, c.destination) << c.server;
        EXPECT_EQ(ntp[2].ipv6, c.destination.address.length() == 16) << c.server;
    }
}

TEST_F(ntp_client_test, a_slot_whose_server_changes_family_reopens_its_socket) {
    descriptor server6 = utils::open_udp_socket(0, true);
    ntp_start_slot(0, text_of(server));
    EXPECT_EQ(received(server), build_ntp_request());
    ntp_start_slot(0,
                   utils::readable_ip(ip_port(utils::compact_ip("::1"), utils::get_sockname(server6).port)));
    ASSERT_TRUE(ntp[0].ipv6);
    answer_request(server6, 0, answer(server_v4, 2, some_time));
    EXPECT_TRUE(ntp_locked);
}

TEST_F(ntp_client_test, a_name_that_has_no_address_waits_an_hour) {
    dns_services.add_cache("nowhere.example.com", "", 300, dns_aaaa);
    dns_services.add_cache("nowhere.example.com", "", 300, dns_a);
    ntp_start_slot(0, "nowhere.example.com");
    EXPECT_FALSE(ntp[0].socket.is_open());
    EXPECT_EQ(ntp[0].timer.seconds(), ntp_client::long_wait_s);
    EXPECT_TRUE(logged("NTP: DNS resolution for nowhere.example.com failed"));
}

} // namespace
