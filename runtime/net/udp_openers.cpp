// The UDP openers of callhub. voxpipe has its own.
#include <sys/socket.h>

#include "runtime/log/log.h"
#include "runtime/net/socket.h"

descriptor utils::open_udp_socket(int port, bool ipv6) {
    descriptor fd = open_socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM);
    if (!fd.is_open()) return fd;

    // With address reuse, the port that the system picks could be one that we already hold.
    if (port != 0) set_socket_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (bind_socket(fd, {any_address(ipv6), port})) return fd;
    log_line(LOG_GENERAL, 1, "%s: binding to port %d failed", ipv6 ? "UDPv6" : "UDP", port);
    return {};
}

descriptor utils::open_loopback_socket(int port) {
    descriptor fd = open_socket(AF_INET, SOCK_DGRAM);
    if (!fd.is_open() || bind_socket(fd, {compact_ip("127.0.0.1"), port})) return fd;
    log_line(LOG_NETWORK, 0, "UDP: binding to port %d failed", port);
    return {};
}
