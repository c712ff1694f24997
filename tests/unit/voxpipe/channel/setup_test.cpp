/*
 * Checks how a channel opens its ports, starts its reports, passes on foreign datagrams and ends a
 * call. These tests use real UDP sockets, and port numbers matter: RTP takes an even port and RTCP
 * the one above, in IPv4 and IPv6 alike. Once init() has run, the channel must neither report nor
 * accept packets.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/unit/voxpipe/channel/channel_fixture.h"
#include "voxpipe/shell/link.h"

namespace {

using setup = channel_fixture;

int type_of_service(int fd) {
    // If getsockopt fails, -1 remains, which is none of the values the tests expect.
    int value = -1;
    socklen_t size = sizeof value;
    getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &size);
    return value;
}

TEST_F(setup, opens_an_even_port_and_the_next_one_for_both_families) {
    ch.open(5001, 5011, 0);
    EXPECT_EQ(ch.get_rtp_port() % 2, 0);
    // The range starts at an odd number, so 5002 is the first port that can serve.
    EXPECT_GE(ch.get_rtp_port(), 5002);
    EXPECT_LT(ch.get_rtp_port(), 5011);
    EXPECT_EQ(ch.get_rtcp_port(), ch.get_rtp_port() + 1);
    for (const int fd : {ch.get_fd_rtp4(), ch.get_fd_rtcp4(), ch.get_fd_rtp6(), ch.get_fd_rtcp6()})
        EXPECT_TRUE(utils::valid_socket(fd));
}

TEST_F(setup, skips_a_pair_that_one_family_holds_and_gives_0_when_none_is_free) {
    // Holding 5000 in one family rules out the pair for both. The descriptor has to stay open to
    // the end, because the second half needs the port taken as well.
    const descriptor taken = utils::open_udp_socket(5000, true);
    ASSERT_TRUE(taken.is_open());
    ch.open(5000, 5004, 0);
    EXPECT_EQ(ch.get_rtp_port(), 5002);

    ch.open(5000, 5002, 0); // a range of one pair: no random try, and that pair is taken
    EXPECT_EQ(ch.get_rtp_port(), 0);
    EXPECT_EQ(ch.get_rtcp_port(), 0);
    EXPECT_FALSE(utils::valid_socket(ch.get_fd_rtp4()));
}

TEST_F(setup, marks_only_its_rtp_sockets_with_the_type_of_service) {
    ch.open(30000, 30010, 160);
    EXPECT_EQ(type_of_service(ch.get_fd_rtp4()), 160);
    EXPECT_EQ(type_of_service(ch.get_fd_rtcp4()), 0);
}

TEST_F(setup, reports_100_ms_after_the_ports_open_and_every_2_s) {
    test_clock clock;
    ch.open(30000, 30010, 0);
    clock.advance_ms(99);
    EXPECT_TRUE(sent_rtcp().empty());
    // This is the 100th millisecond. Each call of sent_rtcp gives only what was sent since the
    // last one, hence 1 again after the next 2 s.
    clock.advance_ms(1);
    EXPECT_EQ(sent_rtcp().size(), 1u);
    clock.advance_ms(2000);
    EXPECT_EQ(sent_rtcp().size(), 1u);
    ch.init();
    // Long enough for two reports, had init() not stopped them.
    clock.advance_ms(4000);
    EXPECT_TRUE(sent_rtcp().empty());
}

TEST_F(setup, relays_what_is_not_rtp_or_rtcp_to_callhub) {
    ASSERT_TRUE(open_command_socket(false));
    const descriptor callhub = utils::open_udp_socket(0, false);
    qord_adr = {loopback, utils::get_sockname(callhub).port};
    const str stun = from_hex("0001 0000 2112a442 0102030405060708090a0b0c");
    const ip_port source{utils::compact_ip("192.0.2.1"), 3478};

    ch.process_rtp(stun, source, rtimestamp::now());
    ch.process_rtcp(stun, source, rtimestamp::now());
    const auto relayed = drain(callhub);
    ASSERT_EQ(relayed.size(), 2u);
    // The source as the relay carries it: 0d96 is port 3478 and c0000201 is 192.0.2.1. These 16
    // bytes, a 4-byte head and the 20 bytes of STUN make the length 0028. Only 000d or 000e tells
    // whether the datagram came in on RTP or RTCP.
    const str parameters = from_hex("0004 0002 0000  0005 0006 0d96 c0000201");
    EXPECT_EQ(relayed[0], from_hex("000f 0028") + parameters + from_hex("000d 0014") + stun);
    EXPECT_EQ(relayed[1], from_hex("000f 0028") + parameters + from_hex("000e 0014") + stun);
    EXPECT_EQ(ch.get_packets_received(), 0);
}

TEST_F(setup, ends_a_call_into_a_channel_that_takes_nothing_and_numbers_afresh) {
    arrive(1, 0);
    ch.init();
    EXPECT_FALSE(utils::valid_socket(ch.get_fd_rtp4()));
    EXPECT_TRUE(ch.get_remote_ssrc().empty());
    EXPECT_TRUE(ch.get_ssrc().empty());
    EXPECT_EQ(ch.get_ptime(), channel::default_ptime_ms);
    arrive(2, 10);
    EXPECT_EQ(ch.get_packets_received(), 0);
    EXPECT_FALSE(ch.output_available());
}

} // namespace
