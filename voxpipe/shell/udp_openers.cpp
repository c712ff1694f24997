// The UDP openers of voxpipe. Unlike callhub's they never share a port: the search for a free RTP port pair
// relies on a taken port being refused.
#include <sys/socket.h>

#include "runtime/log/log.h"
#include "runtime/net/socket.h"

descriptor utils::open_udp_socket(int port, bool ipv6) {
    descriptor fd = open_socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM);
    if (!fd.is_open() || bind_socket(fd, {any_address(ipv6), port})) return fd;
    log_line(LOG_RTP, 0, "%s: bind() to port %d failed", ipv6 ? "UDPv6" : "UDP", port);
    return {};
}

descriptor utils::open_loopback_socket(int port) {
    descriptor fd = open_socket(AF_INET, SOCK_DGRAM);
    if (!fd.is_open() || bind_socket(fd, {compact_ip("127.0.0.1"), port})) return fd;
    log_line(LOG_RTP, 0, "UDP: bind() to port %d failed", port);
    return {};
}
