#include "runtime/net/socket.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <unistd.h>

#include "runtime/log/log.h"
#include "runtime/net/socket_address.h"

namespace utils {
namespace {

constexpr int listen_backlog = 10;
constexpr int route_probe_port = 5060;
constexpr int max_received_bytes = 65536; // the largest datagram, and what one read takes of a stream

// Shared by all receivers, so that each allocates only as much as has arrived.
uint8_t receive_buffer[max_received_bytes];

descriptor fit_for_select(int fd) {
    descriptor socket(fd);
    if (fd >= FD_SETSIZE) {
        socket.reset();
        errno = EMFILE;
    }
    return socket;
}

int family_of(const str& address) {
    return ipv6(address) ? AF_INET6 : AF_INET;
}

bool connect_socket(int fd, const ip_port& destination, int interface_index) {
    const socket_address peer(destination, interface_index);
    return connect(fd, peer.get(), peer.size) == 0;
}

str received(ssize_t count) {
    return {receive_buffer, static_cast<int>(count)};
}

str recv_datagram(int fd, int family, ip_port& sender) {
    socket_address peer;
    const ssize_t count =
        recvfrom(fd, receive_buffer, sizeof receive_buffer, MSG_DONTWAIT, peer.get(), &peer.size);
    if (count <= 0 || peer.get()->sa_family != family) return {};
    sender = peer.endpoint();
    return received(count);
}

} // namespace

descriptor open_socket(int family, int type, int protocol) {
    descriptor fd = fit_for_select(socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    if (fd.is_open() && family == AF_INET6) set_socket_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    return fd;
}

bool set_socket_option(int fd, int level, int option, int value) {
    return setsockopt(fd, level, option, &value, sizeof value) == 0;
}

bool bind_socket(int fd, const ip_port& local) {
    const socket_address address(local, default_interface_index);
    return bind(fd, address.get(), address.size) == 0;
}

str any_address(bool ipv6) {
    return {'\0', ipv6 ? ipv6_size : ipv4_size};
}

void set_nonblocking(int fd) {
    int on = 1;
    if (valid_socket(fd) && ioctl(fd, FIONBIO, &on) != 0)
        log_line(LOG_GENERAL, 1, "Could not set non blocking IO");
}

descriptor open_udp_client(int local_port, const ip_port& destination, int interface_index) {
    descriptor fd = open_udp_socket(local_port, ipv6(destination.address));
    if (fd.is_open() && !connect_socket(fd, destination, interface_index)) fd.reset();
    return fd;
}

descriptor open_tcp_socket(int port, bool ipv6) {
    descriptor fd = open_socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM);
    const ip_port local{any_address(ipv6), port};
    if (set_socket_option(fd, SOL_SOCKET, SO_REUSEADDR, 1) && bind_socket(fd, local) &&
        listen(fd, listen_backlog) == 0)
        return fd;
    log_line(LOG_GENERAL, 3, "Could not open TCP socket %s", readable_ip(local));
    return {};
}

descriptor open_tcp_client(const ip_port& destination) {
    descriptor fd = open_socket(family_of(destination.address), SOCK_STREAM);
    if (!fd.is_open()) {
        log_line(LOG_GENERAL, 1, "Could not open a socket for %s", readable_ip(destination));
    } else if (!connect_socket(fd, destination, default_interface_index) && errno != EINPROGRESS) {
        log_line(LOG_GENERAL, 3, "Could not connect to %s", readable_ip(destination));
        fd.reset();
    }
    return fd;
}

descriptor accept_tcp(int listener) {
    return fit_for_select(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

int close_udp_socket(descriptor& fd) {
    const int socket = fd.release();
    if (socket < 0) return -1;
    select_set::forget(socket);
    return close(socket);
}

ip_port get_sockname(int fd) {
    socket_address local;
    return getsockname(fd, local.get(), &local.size) == 0 ? local.endpoint() : ip_port();
}

ip_port get_peername(int fd) {
    socket_address peer;
    return getpeername(fd, peer.get(), &peer.size) == 0 ? peer.endpoint() : ip_port();
}

// Connecting a datagram socket makes the kernel choose a route, and sends nothing.
str get_ip_adr(const str& destination, int interface_index) {
    const descriptor probe = open_socket(family_of(destination), SOCK_DGRAM);
    if (!probe.is_open()) {
        if (ipv6(destination)) log_line(LOG_NETWORK, 7, "Could not open socket for getting ip address");
        return {};
    }
    if (connect_socket(probe, {destination, route_probe_port}, interface_index))
        return get_sockname(probe).address;

    const int error = errno;
    if (ipv6(destination))
        log_line(LOG_NETWORK, 7, "Could not determine source for %s (errno %d)",
                 readable_ip(destination, false), error);
    return {};
}

int send_udp_packet(int fd, const ip_port& destination, const str& data) {
    if (data.empty()) return 0;
    const socket_address peer(destination, default_interface_index);
    return static_cast<int>(sendto(fd, data.cbuffer(), data.length(), 0, peer.get(), peer.size));
}

int send_udp_packet(int fd, const str& data) {
    return data.empty() ? 0 : static_cast<int>(send(fd, data.cbuffer(), data.length(), 0));
}

int send_tcp_packet(int fd, str& queue) {
    if (queue.empty()) return 0;
    const auto sent =
        static_cast<int>(send(fd, queue.cbuffer(), queue.length(), MSG_DONTWAIT | MSG_NOSIGNAL));
    if (sent > 0) queue = queue.substr(sent);
    return sent;
}

str recv_udp_packet4(int fd, ip_port& sender) {
    return recv_datagram(fd, AF_INET, sender);
}

str recv_udp_packet6(int fd, ip_port& sender) {
    return recv_datagram(fd, AF_INET6, sender);
}

int recv_udp_packet(int fd, str& data) {
    const ssize_t count = recv(fd, receive_buffer, sizeof receive_buffer, MSG_DONTWAIT);
    if (count < 0) return -errno;
    data = received(count);
    return data.length();
}

str recv_raw_packet(int fd) {
    return received(recv(fd, receive_buffer, sizeof receive_buffer, MSG_DONTWAIT));
}

str recv_tcp_packet(int fd) {
    return recv_raw_packet(fd);
}

} // namespace utils
