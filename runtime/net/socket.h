// Sockets. Each is non-blocking, fits into a select() set (a descriptor of FD_SETSIZE or more is closed and
// refused) and, if it is IPv6, carries IPv6 alone. An opener gives a descriptor that reads as negative when
// it fails, and that closes its socket when it goes; a receive function gives an empty str. Read a socket
// only once select() reports it readable. All receive functions share one buffer, so a process has one
// thread.
#pragma once

#include "runtime/loop/descriptor.h"
#include "runtime/net/address.h"

namespace utils {

inline bool valid_socket(int fd) {
    return fd >= 0;
}

// What all openers build on, those of packet sockets too.
descriptor open_socket(int family, int type, int protocol = 0);
bool set_socket_option(int fd, int level, int option, int value);
bool bind_socket(int fd, const ip_port& local);
str any_address(bool ipv6);
void set_nonblocking(int fd);

// The programs differ in these two, so each links its own: callhub's sockets share a port that they name (SIP
// binds its listener and every connected socket to one), though port 0 always gives one of their own, whereas
// voxpipe relies on a taken port being refused.
descriptor open_udp_socket(int port, bool ipv6);
descriptor open_loopback_socket(int port);

descriptor open_udp_client(int local_port, const ip_port& destination, int interface_index);
descriptor open_tcp_socket(int port, bool ipv6);        // listening, on a port that a restart may take again
descriptor open_tcp_client(const ip_port& destination); // the outcome shows when it becomes writable
descriptor accept_tcp(int listener);                    // non-blocking, as every socket here
inline descriptor accept_tcp4(int listener, bool) {
    return accept_tcp(listener);
}
inline descriptor accept_tcp6(int listener, bool) {
    return accept_tcp(listener);
}

// Closes a socket of any kind, which select() then no longer reports. The result is that of close().
int close_udp_socket(descriptor& fd);

// The family is the socket's own, whatever the flag says.
ip_port get_sockname(int fd);
inline ip_port get_sockname(int fd, bool) {
    return get_sockname(fd);
}
ip_port get_peername(int fd);

// The local address that the machine would use toward the destination; empty when it has no route there.
str get_ip_adr(const str& destination, int interface_index);

// Empty data is not sent. The result is that of send().
int send_udp_packet(int fd, const ip_port& destination, const str& data);
int send_udp_packet(int fd, const str& data);
int send_tcp_packet(int fd, str& queue); // takes from the queue what the socket accepts

// The sender changes only when there is a datagram.
str recv_udp_packet4(int fd, ip_port& sender);
str recv_udp_packet6(int fd, ip_port& sender);
int recv_udp_packet(int fd, str& data); // from a connected socket: the length, or minus errno
str recv_raw_packet(int fd);
str recv_tcp_packet(int fd); // from a readable socket, nothing means that the connection has ended

} // namespace utils
