#include "runtime/net/socket_address.h"

#include <algorithm>

void utils::conv4(const ip_port& endpoint, sockaddr_in& record) {
    record = {};
    record.sin_family = AF_INET;
    record.sin_port = htons(endpoint.port);
    auto* const bytes = reinterpret_cast<uint8_t*>(&record.sin_addr);
    for (int i = 0; i < ipv4_size; ++i) bytes[i] = endpoint.address[i];
}

void utils::conv6(const ip_port& endpoint, sockaddr_in6& record) {
    record = {};
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(endpoint.port);
    if (ipv6(endpoint.address)) std::ranges::copy(endpoint.address.bytes(), record.sin6_addr.s6_addr);
}

socket_address::socket_address(const ip_port& endpoint, int interface_index) {
    if (utils::ipv6(endpoint.address)) {
        utils::conv6(endpoint, record_.v6);
        if (utils::is_link_local(endpoint.address)) record_.v6.sin6_scope_id = interface_index;
    } else {
        utils::conv4(endpoint, record_.v4);
        size = sizeof record_.v4;
    }
}

ip_port socket_address::endpoint() const {
    switch (record_.any.sa_family) {
    case AF_INET:
        return {str(reinterpret_cast<const uint8_t*>(&record_.v4.sin_addr), utils::ipv4_size),
                ntohs(record_.v4.sin_port)};
    case AF_INET6: return {str(record_.v6.sin6_addr.s6_addr, utils::ipv6_size), ntohs(record_.v6.sin6_port)};
    default: return {};
    }
}
