// One DHCPv4 (BOOTP) message as the client builds and reads it (RFC 2131, RFC 2132), and the IPv4/UDP framing
// it puts around a message while the interface has no address yet and it talks through a packet socket.
#pragma once

#include <optional>

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

struct dhcp_option {
    int code = 0;
    str value;
};

class dhcp_packet {
public:
    static constexpr int fixed_part_bytes = 240; // the BOOTP fields and the magic cookie
    static constexpr int max_option_bytes = 255; // what a length byte can say

    dhcp_packet() = default;
    explicit dhcp_packet(const str& bytes) { parse(bytes); }

    static bool has_magic_cookie(const str& message);

    void clear() { *this = dhcp_packet(); }
    // A value longer than a length byte can say is cut to 255 bytes.
    void add_option(int code, const str& value);
    str get_option(int code, int n = 0) const; // the n-th with that code, from 0; empty when none
    str serialize() const;
    void parse(const str& bytes);
    void parse_options(const str& area, bool allow_overload);

    slist<dhcp_option> options;
    int op = 1;
    int htype = 1;
    int hlen = 6;
    int hops = 0;
    str xid, secs, flags, ciaddr, yiaddr, siaddr, giaddr, chaddr, sname, file;
};

namespace dhcp_frame {

constexpr int header_bytes = 28; // IPv4 header without options, then the UDP header

// The message from 0.0.0.0 port 68 to 255.255.255.255 port 67, both checksums filled in.
str wrap(const str& message);
// The DHCP message of a frame for port 68, or nothing for any other frame.
std::optional<str> unwrap(const str& frame);

} // namespace dhcp_frame
