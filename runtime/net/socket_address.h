// An ip_port in the form that the socket calls take.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "runtime/net/address.h"

namespace utils {

void conv4(const ip_port& endpoint, sockaddr_in& record);
void conv6(const ip_port& endpoint, sockaddr_in6& record);

} // namespace utils

class socket_address {
public:
    socket_address() = default; // to be filled by the system
    // IPv6 for a 16-byte address, else IPv4. Only a link-local address takes the interface as its scope.
    explicit socket_address(const ip_port& endpoint, int interface_index = 0);

    sockaddr* get() { return &record_.any; }
    const sockaddr* get() const { return &record_.any; }
    ip_port endpoint() const; // empty for any other family

    socklen_t size = sizeof(sockaddr_in6);

private:
    union {
        sockaddr_in6 v6;
        sockaddr_in v4;
        sockaddr any;
    } record_{};
};
