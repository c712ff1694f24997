// Network addresses. The compact form is a str of 4 or 16 bytes in network order, empty for no address. One
// address always has the same text, which therefore serves as a map key.
#pragma once

#include <utility>

#include "runtime/string/str.h"

struct ip_port {
    constexpr ip_port() = default;
    ip_port(str compact_address, int port_number) : address(std::move(compact_address)), port(port_number) {}

    bool operator==(const ip_port&) const = default;
    bool empty() const { return address.empty() || port == 0; }
    void clear() { *this = {}; }

    str address;
    int port = 0;
};

class transport_type {
public:
    enum kind : int { none, udp, tcp, tls }; // any other number, as from a setting, has no text
    static const str c_udp, c_tcp, c_tls;

    constexpr transport_type(kind value = none) : value_(value) {}
    constexpr operator kind() const { return value_; }

    str serialize() const; // empty for none

private:
    kind value_;
};

// The interface in use, which is the scope of link-local IPv6 destinations.
extern int default_interface_index;

namespace utils {

constexpr int ipv4_size = 4;
constexpr int ipv6_size = 16;

inline bool ipv4(const str& address) {
    return address.length() == ipv4_size;
}

inline bool ipv6(const str& address) {
    return address.length() == ipv6_size;
}

bool is_loopback(const str& address);
bool is_link_local(const str& address); // fe80::/64

// True unless the text is a literal address.
bool need_dns(const str& host);

// Never fails, and never gives an empty result: a name becomes 0.0.0.0. Ask need_dns() first.
str compact_ip(const str& text);

str readable_ip(const str& address, bool brackets); // brackets go only around IPv6
str readable_ip(const ip_port& endpoint);           // "[::1]:5060"
str readable_ip(transport_type transport, const ip_port& endpoint);

} // namespace utils
