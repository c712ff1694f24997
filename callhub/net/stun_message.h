// STUN messages as the OCS dialect of ICE speaks them (RFC 3489 layout, [MS-TURN]). They only turn bytes into
// messages and back; the caller sends and receives. The SIP transport reads them on its sockets, the calls
// on their media sockets.
//
//  0        2        4                                   20
//  | type   | length | transaction id (16 bytes)         | attributes: type (2) length (2) value ...
//
// Unlike RFC 5389 there is no magic cookie and no padding between attributes: a producer that needs a
// length that is a multiple of 4 pads the value itself. MESSAGE-INTEGRITY is HMAC-SHA1 over the message up
// to it, padded with zero bytes to a multiple of 64 (the padding is not sent). An RFC 5389 message still
// reads: its cookie is the start of our transaction id, so XOR-MAPPED-ADDRESS decodes as RFC 5389 says.
//
// A message shorter than its header, or than its length field says, is refused whole. Bytes beyond the
// length field are not part of it.
#pragma once

#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

namespace stun {

enum message_type : int {
    binding_request = 0x0001,
    binding_response = 0x0101,
    binding_error_response = 0x0111,
    allocate_request = 0x0003,
    allocate_response = 0x0103,
    allocate_error_response = 0x0113,
    send_request = 0x0004,
    data_indication = 0x0115,
};

enum attribute_type : int {
    mapped_address = 0x0001,
    response_address = 0x0002,
    change_request = 0x0003,
    username = 0x0006,
    message_integrity = 0x0008,
    error_code = 0x0009,
    lifetime = 0x000D,
    magic_cookie = 0x000F,
    destination_address = 0x0011,
    remote_address = 0x0012,
    data = 0x0013,
    nonce = 0x0014,
    realm = 0x0015,
    xor_mapped_address = 0x0020,
    ms_version = 0x8008,
    ms_xor_mapped_address = 0x8020,
    ms_sequence_number = 0x8050,
};

constexpr int header_size = 20;
constexpr int attribute_header_size = 4; // type and length
constexpr int transaction_id_size = 16;
constexpr int integrity_size = 20;
constexpr int family_ipv4 = 1, family_ipv6 = 2;
// The value of MAGIC-COOKIE, the first attribute of every MS-TURN message.
constexpr std::string_view ms_turn_cookie("\x72\xC6\x4B\xC6", 4);

} // namespace stun

// The attribute types above the classic 1-21 that the parser knows.
bool is_turn_extention(int type);

class stun_packet {
public:
    stun_packet();                                    // type 0 and a fresh transaction id
    stun_packet(int type, const str& transaction_id); // an empty id draws a fresh one
    explicit stun_packet(const str& bytes) { (void)parse(bytes); }

    void init(); // everything empty
    void init(const str& user_name, const str& integrity_key);
    void add_message_integrity(const str& integrity_key) { key = integrity_key; }

    // False, leaving an empty message, for fewer than 20 bytes or fewer than the length field says.
    [[nodiscard]] bool parse(const str& bytes);
    str serialize(); // keeps the bytes in `raw` too
    // Of a received message: MESSAGE-INTEGRITY is the last attribute and proves the key.
    bool check_integrity(const str& integrity_key) const;

    str get_xor_mapped_addr() const; // the Microsoft attribute before the standard one
    str xor_adr(const str& value) const;
    str attribute(int attribute_type) const { return attributes.get(attribute_type); }

    static str get_int(int n);
    static int conv_int(const str& value);
    static str get_adr(const str& address, int port, int family);
    static void conv_adr(const str& value, str& address, int& port); // IPv4 only

    // On raw bytes, for a receiver that frames messages.
    static int message_length(const str& bytes); // 0 for fewer than 20 bytes
    static int message_type(const str& bytes);
    static bool is_ms_turn(const str& bytes); // the first attribute is MAGIC-COOKIE

    int type = 0;
    str transaction_id;
    str key;                   // empty: no MESSAGE-INTEGRITY
    smap<int, str> attributes; // one value per type, written in ascending type order
    str raw;
};
