/*
 * Checks the socket helpers against the real kernel over loopback: opening, binding, sending,
 * receiving, accepting and failing. Sockets are held in descriptor objects that close them at the
 * end of their scope, and port 0 lets the kernel pick a free port, which get_sockname then
 * reports. The sockets are non-blocking, so a test waits with wait_readable before it expects
 * data. Failures are checked through the log and through the descriptor numbers, which show
 * whether anything stayed open.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include "runtime/log/log_buffer.h"
#include "runtime/net/socket.h"
#include "tests/unit/support/support.h"

namespace {

// Addresses are kept in binary form, 4 bytes for IPv4 and 16 for IPv6, as the comparisons with
// strings of zero bytes below rely on.
const str loopback4 = utils::compact_ip("127.0.0.1");
const str loopback6 = utils::compact_ip("::1");
const str unreachable4 = utils::compact_ip("192.0.2.1"); // this network has nothing but loopback

std::string last_log() {
    return log_len() > 0 ? to_string(get_log_html(log_len() - 1)) : "";
}

int socket_option(int fd, int level, int option) {
    // Neither 0 nor 1, so a failed call cannot pass for the state of a flag.
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, option, &value, &size), 0);
    return value;
}

bool nonblocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// Waits at most five seconds, so a lost packet fails the test and does not hang it. A failed
// ASSERT leaves just this helper; the calling test runs on.
void wait_readable(int fd) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    timeval limit{5, 0};
    ASSERT_EQ(select(fd + 1, &ready, nullptr, nullptr, &limit), 1);
}

// `int fd = utils::open_udp_socket(...)` would close the socket at once.
static_assert(!std::is_convertible_v<descriptor, int>);
// A named descriptor still converts, so it can be handed to system calls while it keeps ownership.
static_assert(std::is_convertible_v<const descriptor&, int>);

TEST(udp_socket, binds_a_port_of_its_own_or_a_shared_one) {
    const descriptor any = utils::open_udp_socket(0, false);
    ASSERT_TRUE(any.is_open());
    EXPECT_TRUE(nonblocking(any));
    const ip_port local = utils::get_sockname(any, false);
    // Four zero bytes are the wildcard address: the socket listens on every interface.
    EXPECT_EQ(local.address, str('\0', 4));
    EXPECT_GT(local.port, 0);

    // SIP binds its listener and every connected socket to one port.
    const descriptor listener = utils::open_udp_socket(5060, false);
    const descriptor client = utils::open_udp_client(5060, {loopback4, local.port}, 0);
    ASSERT_TRUE(listener.is_open());
    ASSERT_TRUE(client.is_open());
    EXPECT_EQ(socket_option(client, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(utils::get_sockname(client).port, 5060);

    const descriptor v6 = utils::open_udp_socket(5060, true);
    ASSERT_TRUE(v6.is_open());
    // With this option the socket takes no IPv4 traffic, which is left to the IPv4 listener that
    // still holds port 5060.
    EXPECT_EQ(socket_option(v6, IPPROTO_IPV6, IPV6_V6ONLY), 1);
    EXPECT_EQ(utils::get_sockname(v6, true), ip_port(str('\0', 16), 5060));
}

TEST(udp_socket, carries_datagrams_with_their_sender) {
    const descriptor a = utils::open_udp_socket(0, false), b = utils::open_udp_socket(0, false);
    const ip_port to_b{loopback4, utils::get_sockname(b).port};
    ip_port sender{str("unchanged"), 1};
    // Nothing has arrived yet: the call returns at once with an empty string and must not touch
    // the sender.
    EXPECT_EQ(utils::recv_udp_packet4(b, sender), "");
    EXPECT_EQ(sender, ip_port(str("unchanged"), 1));

    EXPECT_EQ(utils::send_udp_packet(a, to_b, str()), 0); // nothing is sent
    EXPECT_EQ(utils::send_udp_packet(a, to_b, "REGISTER"), 8);
    wait_readable(b);
    EXPECT_EQ(utils::recv_udp_packet4(b, sender), "REGISTER");
    EXPECT_EQ(sender, ip_port(loopback4, utils::get_sockname(a).port));
    EXPECT_EQ(utils::recv_udp_packet4(b, sender), ""); // the empty datagram never came

    const descriptor c = utils::open_udp_socket(0, true), d = utils::open_udp_socket(0, true);
    // Zero bytes are data like any other; the length comes from the string and not from a
    // terminator.
    EXPECT_EQ(utils::send_udp_packet(c, {loopback6, utils::get_sockname(d).port}, str('\0', 3)), 3);
    wait_readable(d);
    EXPECT_EQ(utils::recv_udp_packet6(d, sender), str('\0', 3));
    EXPECT_EQ(sender, ip_port(loopback6, utils::get_sockname(c).port));
}

TEST(udp_client, hears_of_a_closed_port_as_minus_connection_refused) {
    int closed_port;
    {
        // Opened just to learn a free port. The end of this scope closes it, so nobody listens
        // there when the client sends.
        const descriptor gone = utils::open_udp_socket(0, false);
        closed_port = utils::get_sockname(gone).port;
    }
    const descriptor client = utils::open_udp_client(0, {loopback4, closed_port}, 0);
    ASSERT_TRUE(client.is_open());
    str data = "kept";
    EXPECT_EQ(utils::recv_udp_packet(client, data), -EAGAIN);
    // The send succeeds, as UDP does not know yet that the port is closed. The refusal comes back
    // as an ICMP message, which the kernel reports on a connected socket at the next call.
    EXPECT_EQ(utils::send_udp_packet(client, "OPTIONS"), 7);
    // A pending socket error also makes select() report the descriptor as readable.
    wait_readable(client);
    // Errors come back as the negative errno, and the caller's data is left alone.
    EXPECT_EQ(utils::recv_udp_packet(client, data), -ECONNREFUSED);
    EXPECT_EQ(data, "kept");
}

TEST(udp_client, fails_and_closes_when_it_cannot_connect) {
    // dup() returns the lowest free number. Closing it and asking again after the failed open
    // gives the same number, unless a descriptor was left behind.
    const int before = dup(0);
    close(before);
    EXPECT_FALSE(utils::open_udp_client(0, {unreachable4, 5060}, 0).is_open());
    const int after = dup(0);
    close(after);
    EXPECT_EQ(after, before); // no descriptor was left open
}

TEST(udp_socket, logs_a_port_that_it_cannot_bind) {
    const descriptor taken = utils::open_loopback_socket(0);
    const int port = utils::get_sockname(taken).port;
    // The first socket is still open and a loopback port is not shared, so this bind has to fail.
    EXPECT_FALSE(utils::open_loopback_socket(port).is_open());
    EXPECT_THAT(last_log(),
                testing::HasSubstr("[Network:0]: UDP: binding to port " + std::to_string(port) + " failed"));

    const descriptor v6 = utils::open_udp_socket(0, true);
    // The message for IPv6 is logged under another category, at level 1, so that threshold has to
    // admit it.
    log_level[LOG_GENERAL] = 1;
    EXPECT_FALSE(utils::open_udp_socket(utils::get_sockname(v6).port, true).is_open()); // it shares no port
    EXPECT_THAT(last_log(), testing::HasSubstr("[General:1]: UDPv6: binding to port"));
}

TEST(tcp_socket, listens_once_on_a_port_and_accepts_non_blocking_connections) {
    const descriptor listener = utils::open_tcp_socket(0, false);
    ASSERT_TRUE(listener.is_open());
    EXPECT_TRUE(nonblocking(listener));
    EXPECT_EQ(socket_option(listener, SOL_SOCKET, SO_REUSEADDR), 1);
    const int port = utils::get_sockname(listener).port;

    log_level[LOG_GENERAL] = 3;
    // SO_REUSEADDR lets a restarted listener bind despite old connections that are winding down,
    // but on Linux it does not allow a second listener on the port.
    EXPECT_FALSE(utils::open_tcp_socket(port, false).is_open());
    EXPECT_THAT(last_log(),
                testing::HasSubstr("[General:3]: Could not open TCP socket 0.0.0.0:" + std::to_string(port)));
    // Nobody has connected, and the non-blocking listener returns a closed descriptor without
    // waiting.
    EXPECT_FALSE(utils::accept_tcp4(listener, false).is_open());

    const descriptor client = utils::open_tcp_client({loopback4, port});
    ASSERT_TRUE(client.is_open());
    wait_readable(listener);
    descriptor accepted = utils::accept_tcp4(listener, false);
    ASSERT_TRUE(accepted.is_open());
    EXPECT_TRUE(nonblocking(accepted));
    EXPECT_EQ(utils::get_peername(accepted), utils::get_sockname(client));

    str queue = "GET / HTTP/1.1\r\n\r\n";
    // What was sent is taken off the front of the queue, so the caller can pass the same string
    // again until it is empty.
    EXPECT_EQ(utils::send_tcp_packet(client, queue), 18);
    EXPECT_EQ(queue, "");
    wait_readable(accepted);
    EXPECT_EQ(utils::recv_tcp_packet(accepted), "GET / HTTP/1.1\r\n\r\n");

    // It closes TCP sockets as well, and it marks the descriptor closed, so that its destructor
    // does not close the number a second time.
    EXPECT_EQ(utils::close_udp_socket(accepted), 0);
    EXPECT_FALSE(accepted.is_open());
    // The end of a connection makes the socket readable with nothing to read.
    wait_readable(client);
    EXPECT_EQ(utils::recv_tcp_packet(client), ""); // the peer has closed
}

TEST(tcp_socket, keeps_what_the_peer_cannot_take_yet) {
    const descriptor listener = utils::open_tcp_socket(0, true);
    ASSERT_TRUE(listener.is_open());
    EXPECT_EQ(socket_option(listener, IPPROTO_IPV6, IPV6_V6ONLY), 1);
    const descriptor client = utils::open_tcp_client({loopback6, utils::get_sockname(listener).port});
    wait_readable(listener);
    const descriptor accepted = utils::accept_tcp6(listener, true);
    ASSERT_TRUE(accepted.is_open());

    // Small buffers, so that they fill up whatever the machine's defaults.
    const int small = 4096;
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(setsockopt(accepted, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    std::string bytes(1'000'000, '\0');
    // The bytes vary (0, 2, 4, 7, 9, ...), so a tail cut at the wrong offset shows up; with equal
    // bytes the comparison below would notice a wrong length and nothing else.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 / 3);
    const str all(bytes);
    str queue = all;
    int sent = 0;
    bool refused = false;
    // The limit ends the loop even if no send is ever refused; the check after it then fails.
    for (int attempt = 0; attempt < 1000 && !refused; ++attempt) {
        const str before = queue;
        const int result = utils::send_tcp_packet(client, queue);
        if (result < 0) {
            refused = true;
            EXPECT_TRUE(queue == before); // an error keeps every byte queued
            continue;
        }
        sent += result;
        // Compared inside ASSERT_TRUE because ASSERT_EQ would print both strings, up to a megabyte
        // each.
        ASSERT_TRUE(queue == all.substr(sent)) << sent; // the unsent tail, exactly
    }
    EXPECT_TRUE(refused); // nobody reads, so the buffers fill up
    EXPECT_GT(sent, 0);
    str empty;
    // An empty queue gives 0, which is not an error.
    EXPECT_EQ(utils::send_tcp_packet(client, empty), 0);
}

TEST(tcp_client, reports_a_destination_it_cannot_reach) {
    log_level[LOG_GENERAL] = 3;
    // With no route to this address the connection fails immediately and not after a timeout.
    EXPECT_FALSE(utils::open_tcp_client({unreachable4, 80}).is_open());
    EXPECT_THAT(last_log(), testing::HasSubstr("[General:3]: Could not connect to 192.0.2.1:80"));
}

// Beyond FD_SETSIZE, select() cannot watch a descriptor: FD_SET would write past its set.
class beyond_fd_setsize : public testing::Test {
protected:
    beyond_fd_setsize() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // The limit has to lie above FD_SETSIZE. Otherwise the kernel would refuse the descriptor
        // itself, and the openers' own check would never be reached.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * FD_SETSIZE);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        // dup() hands out the lowest free number, so this fills every gap below FD_SETSIZE. The
        // first number beyond ends the loop and is not stored, which is why it is closed
        // separately.
        for (int fd = dup(0); fd >= 0 && fd < FD_SETSIZE; fd = dup(0)) fillers_.push_back(fd);
        EXPECT_TRUE(fillers_.empty() || fillers_.back() == FD_SETSIZE - 1);
        close(FD_SETSIZE); // the last dup() went beyond
    }

    ~beyond_fd_setsize() override {
        for (const int fd : fillers_) close(fd);
    }

    // The lowest free descriptor, which must still be FD_SETSIZE after a refusal.
    static int lowest_free() {
        const int fd = dup(0);
        close(fd);
        return fd;
    }

    std::vector<int> fillers_;
};

TEST_F(beyond_fd_setsize, every_opener_refuses_and_closes_the_socket) {
    // Each opener below is therefore given FD_SETSIZE itself, the first number that select()
    // cannot watch.
    ASSERT_EQ(lowest_free(), FD_SETSIZE);
    EXPECT_FALSE(utils::open_udp_socket(0, false).is_open());
    EXPECT_FALSE(utils::open_udp_socket(0, true).is_open());
    EXPECT_FALSE(utils::open_loopback_socket(0).is_open());
    EXPECT_FALSE(utils::open_udp_client(0, {loopback4, 9}, 0).is_open());
    EXPECT_FALSE(utils::open_tcp_socket(0, false).is_open());
    EXPECT_FALSE(utils::open_tcp_client({loopback4, 9}).is_open());
    EXPECT_EQ(lowest_free(), FD_SETSIZE);

    // A connection that arrives then is refused as well, and leaves nothing open.
    close(fillers_.back());
    // Takes the number just freed, the highest one that still fits into a set.
    descriptor listener = utils::open_tcp_socket(0, false);
    ASSERT_EQ(static_cast<int>(listener), FD_SETSIZE - 1);
    // Frees one more low number, for the client. After that no usable number is left for the
    // connection to be accepted.
    close(fillers_[0]);
    const descriptor client = utils::open_tcp_client({loopback4, utils::get_sockname(listener).port});
    ASSERT_EQ(static_cast<int>(client), fillers_[0]);
    // Both numbers now belong to the listener and the client, which close them themselves. Left in
    // the list, they would be closed again by the fixture's destructor.
    fillers_.erase(fillers_.begin());
    fillers_.pop_back();
    wait_readable(listener);
    EXPECT_FALSE(utils::accept_tcp(listener).is_open());
    EXPECT_EQ(lowest_free(), FD_SETSIZE);
}

} // namespace
