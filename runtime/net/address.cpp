#include "runtime/net/address.h"

#include <algorithm>
#include <charconv>

#include "runtime/string/ascii.h"
#include "runtime/string/bytes.h"

constinit const str transport_type::c_udp = "udp";
constinit const str transport_type::c_tcp = "tcp";
constinit const str transport_type::c_tls = "tls";

int default_interface_index = 0;

str transport_type::serialize() const {
    switch (value_) {
    case udp: return c_udp;
    case tcp: return c_tcp;
    case tls: return c_tls;
    default: return {};
    }
}

namespace utils {
namespace {

constexpr int group_count = 8;
constexpr uint8_t ipv4_loopback_network = 127; // 127.0.0.0/8
using ipv6_groups = std::array<uint16_t, group_count>;

// Needs something between the brackets, so "[]" does not count.
bool is_bracketed(const str& text) {
    return text.length() >= 3 && text.starts_with("[") && text.ends_with("]");
}

str compact_ipv4(const str& text) {
    byte_writer out;
    for (int field = 0; field < ipv4_size; ++field) out.u8(text.get_field(field, '.').value());
    return out.result();
}

// Groups between single colons; the last may be a dotted IPv4 address (RFC 4291, 2.2).
str compact_groups(str text) {
    byte_writer out;
    while (!text.empty()) {
        const int colon = text.find(':');
        const str group = text.leftstr(colon);
        text = colon < 0 ? str() : text.substr(colon + 1);
        if (text.empty() && group.contains_char('.')) return out.bytes(compact_ipv4(group)).result();

        uint32_t value = 0;
        // A character that is no hex digit counts as 0.
        for (const char digit : group.view()) value = value << 4 | std::max(ascii::hex_value(digit), 0);
        out.u16(value);
    }
    return out.result();
}

// Packs what stands before and after "::" and fills the middle with zeros. "2001:db8::1" has a
// head of 4 bytes and a tail of 2, so 10 zeros go between. Without "::" the split falls at the
// first colon, and eight full groups leave nothing to fill.
str compact_ipv6(const str& text) {
    const int gap = text.find("::");
    const int head_end = gap >= 0 ? gap : text.find(':');
    const str head = compact_groups(text.leftstr(head_end));
    const str tail = compact_groups(text.substr(head_end).lstrip(':'));
    return (head + str('\0', ipv6_size - head.length() - tail.length()) + tail).leftstr(ipv6_size);
}

str join_groups(std::span<const uint16_t> groups) {
    str text;
    for (const uint16_t group : groups) {
        // Four digits hold the largest group, ffff, so to_chars cannot run out of room.
        char digits[4];
        if (!text.empty()) text += ':';
        text.append({digits, std::to_chars(digits, std::end(digits), group, 16).ptr});
    }
    return text;
}

str readable_ipv6(const str& address) {
    byte_reader in(address);
    ipv6_groups groups{};
    int run = 0, longest_run = 0, longest_run_end = 0;
    for (int i = 0; i < group_count; ++i) {
        groups[i] = in.u16();
        run = groups[i] == 0 ? run + 1 : 0;
        // Strictly greater, so the first of two equal runs is shortened: 2001:db8:0:0:1:0:0:1
        // becomes 2001:db8::1:0:0:1.
        if (run > longest_run) {
            longest_run = run;
            longest_run_end = i + 1;
        }
    }

    const std::span<const uint16_t> all = groups;
    if (longest_run == 0) return join_groups(all);
    // Either side may be empty: the all-zero address comes out as "::".
    return join_groups(all.first(longest_run_end - longest_run)) +
           "::" + join_groups(all.subspan(longest_run_end));
}

// Looks at the characters only. Asking for two colons tells an address from a host with a port,
// such as "cafe:5060".
bool is_ipv6_literal(std::string_view text) {
    return std::ranges::count(text, ':') >= 2 &&
           std::ranges::all_of(text, [](char c) { return c == ':' || ascii::hex_value(c) >= 0; });
}

bool is_ipv4_literal(const str& text) {
    for (int index = 0; index < ipv4_size; ++index) {
        const str field = text.get_field(index, ".");
        if (!field.is_number() || field.value() < 0 || field.value() > UINT8_MAX) return false;
    }
    // A fifth field means that this is no address, as in "1.2.3.4.5".
    return text.get_field(ipv4_size, ".").empty();
}

} // namespace

bool is_loopback(const str& address) {
    if (ipv4(address)) return address[0] == ipv4_loopback_network;
    // ::1 is fifteen zero bytes and a one, so only the one is left after stripping.
    return ipv6(address) && address.lstrip('\0') == str::x_01;
}

bool is_link_local(const str& address) {
    // Compares the whole upper half, so the 54 bits after the fe80::/10 prefix must be zero too.
    return ipv6(address) && byte_reader(address).u64() == 0xfe80'0000'0000'0000;
}

bool need_dns(const str& host) {
    return !is_bracketed(host) && !is_ipv6_literal(host) && !is_ipv4_literal(host);
}

str compact_ip(const str& text) {
    str bare = text;
    while (is_bracketed(bare)) bare = bare.substr(1, bare.length() - 2);
    const int colon = bare.find(':');
    const int dot = bare.find('.');
    return colon >= 0 && (dot < 0 || colon < dot) ? compact_ipv6(bare) : compact_ipv4(bare);
}

str readable_ip(const str& address, bool brackets) {
    if (ipv6(address)) return str::sprintf(brackets ? "[%s]" : "%s", readable_ipv6(address));
    if (!ipv4(address)) return "0.0.0.0";
    return str::sprintf("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

str readable_ip(const ip_port& endpoint) {
    // Brackets set the port apart from the groups of an IPv6 address: "[2001:db8::1]:5060".
    return str::sprintf("%s:%d", readable_ip(endpoint.address, true), endpoint.port);
}

str readable_ip(transport_type transport, const ip_port& endpoint) {
    return str::sprintf("%s:%s", transport.serialize(), readable_ip(endpoint));
}

} // namespace utils
