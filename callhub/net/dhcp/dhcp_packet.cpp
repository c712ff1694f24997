#include "callhub/net/dhcp/dhcp_packet.h"

#include <cstdint>

#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

namespace {

constexpr int option_pad = 0;
constexpr int option_overload = 52;
constexpr int option_end = 255;

constexpr int overload_file = 1;
constexpr int overload_sname = 2;
constexpr int overload_both = 3;

constexpr int cookie_offset = 236;
const str magic_cookie(99, 130, 83, 99);

constexpr int chaddr_bytes = 16;
constexpr int sname_bytes = 64;
constexpr int file_bytes = 128;

constexpr int ip_protocol_udp = 17;
constexpr int client_port = 68;
constexpr int server_port = 67;
constexpr int time_to_live = 128;
constexpr int ip_protocol_at = 9;
constexpr int udp_destination_port_at = 22;

uint32_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// Big-endian 16-bit words; a last odd byte is the high byte of a word.
uint32_t add_words(uint32_t sum, const str& bytes, int from, int to) {
    for (int i = from; i < to; i += 2) sum += uint32_t{bytes[i]} << 8 | (i + 1 < to ? bytes[i + 1] : 0);
    return sum;
}

uint16_t checksum(uint32_t sum) {
    return static_cast<uint16_t>(~fold(sum));
}

} // namespace

void dhcp_packet::add_option(int code, const str& value) {
    options.push_back({code, value.leftstr(max_option_bytes)});
}

str dhcp_packet::get_option(int code, int n) const {
    for (const dhcp_option& option : options)
        if (option.code == code && n-- == 0) return option.value;
    return {};
}

//  0    1       2      3      4     8      10      12       16       20       24       28
//  | op | htype | hlen | hops | xid | secs | flags | ciaddr | yiaddr | siaddr | giaddr |
//  28       44      108    236            240
//  | chaddr | sname | file | 99 130 83 99 | code | length | value | ... | 255 | 0 when the whole is odd
str dhcp_packet::serialize() const {
    byte_writer out;
    out.u8(op).u8(htype).u8(hlen).u8(hops);
    out.bytes(utils::padding(xid, 4, 0)).bytes(utils::padding(secs, 2, 0)).u16(0);
    for (const str* address : {&ciaddr, &yiaddr, &siaddr, &giaddr}) out.bytes(utils::padding(*address, 4, 0));
    out.bytes(utils::padding(chaddr, chaddr_bytes, 0)).bytes(utils::padding(sname, sname_bytes, 0));
    out.bytes(utils::padding(file, file_bytes, 0)).bytes(magic_cookie);
    for (const dhcp_option& option : options)
        out.u8(option.code).u8(option.value.length()).bytes(option.value);
    out.u8(option_end);
    if (out.length() % 2) out.u8(0);
    return out.result();
}

bool dhcp_packet::has_magic_cookie(const str& message) {
    return message.substr(cookie_offset, 4) == magic_cookie;
}

void dhcp_packet::parse(const str& bytes) {
    clear();
    if (!has_magic_cookie(bytes)) return;

    byte_reader in(bytes);
    op = in.u8();
    htype = in.u8();
    hlen = in.u8();
    hops = in.u8();
    xid = in.take(4);
    secs = in.take(2);
    flags = in.take(2);
    ciaddr = in.take(4);
    yiaddr = in.take(4);
    siaddr = in.take(4);
    giaddr = in.take(4);
    chaddr = in.take(chaddr_bytes);
    sname = in.take(sname_bytes);
    file = in.take(file_bytes);
    parse_options(bytes.substr(fixed_part_bytes), true);
}

// Option overload (RFC 2132 9.3) is followed where it stands, so that the options it brings in keep their
// place between the ones around it. Its value is always the third byte of the option, whatever its length
// says.
void dhcp_packet::parse_options(const str& area, bool allow_overload) {
    byte_reader in(area);
    while (!in.at_end()) {
        const int code = in.u8();
        if (code == option_pad) continue;
        if (code == option_end) return;
        if (code == option_overload) {
            in.u8();
            const int overload = in.u8();
            if (!allow_overload) continue;
            if (overload == overload_file) parse_options(file, false);
            if (overload == overload_sname) parse_options(sname, false);
            if (overload == overload_both) parse_options(sname + file, false);
            continue;
        }
        const int length = in.u8();
        const int available = in.remaining();
        options.push_back({code, in.take(length < available ? length : available)});
    }
}

namespace dhcp_frame {

//  0      1     2              4    6               8     9          10         12         16            20
//  | 0x45 | 0 | total length | 0 | 0 (fragment) | 128 | 17 (UDP) | checksum | 0.0.0.0 | 255.255.255.255 |
//  20        22        24           26           28
//  | port 68 | port 67 | UDP length | UDP checksum | message
str wrap(const str& message) {
    const int udp_length = message.length() + 8;
    byte_writer ip;
    ip.u8(0x45).u8(0).u16(message.length() + header_bytes).u16(0).u16(0).u8(time_to_live).u8(ip_protocol_udp);
    ip.u16(0).u32(0).u32(0xFFFFFFFF);
    const str ip_header = ip.result();
    const uint16_t ip_checksum = checksum(add_words(0, ip_header, 0, ip_header.length()));

    byte_writer udp;
    udp.u16(client_port).u16(server_port).u16(udp_length).u16(0);
    // The pseudo header: both addresses, the protocol and the UDP length (RFC 768).
    const str pseudo = ip_header.substr(12, 8) + udp.result();
    uint32_t sum = udp_length + ip_protocol_udp;
    sum = add_words(sum, pseudo, 0, pseudo.length());
    sum = add_words(sum, message, 0, message.length());
    const uint16_t udp_checksum = checksum(sum);

    byte_writer frame;
    frame.bytes(ip_header.leftstr(10)).u16(ip_checksum).bytes(ip_header.substr(12));
    frame.u16(client_port).u16(server_port).u16(udp_length).u16(udp_checksum).bytes(message);
    return frame.result();
}

// The IPv4 header is taken to have no options, as a DHCP server's reply does; nothing else of it is checked.
std::optional<str> unwrap(const str& frame) {
    if (frame.length() <= ip_protocol_at || frame[ip_protocol_at] != ip_protocol_udp) return std::nullopt;
    byte_reader port(frame.substr(udp_destination_port_at, 2));
    if (port.u16() != client_port) return std::nullopt;
    return frame.substr(header_bytes);
}

} // namespace dhcp_frame
