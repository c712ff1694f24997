// IEEE 802.1X EAPOL frames and the EAP packets they carry (RFC 3748), with the EAP-MD5 answer (RFC 3748
// section 5.4, computed as in RFC 1994). Parsing is separate from the supplicant, which acts on the result.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

constexpr int ethertype_eapol = 0x888E;
constexpr unsigned char eapol_multicast[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03}; // port access entities
constexpr int eapol_version_sent = 1;

enum eapol_packet_type { eapol_eap_packet = 0, eapol_start = 1 };
enum eap_code { eap_request = 1, eap_response = 2, eap_success = 3, eap_failure = 4 };
enum eap_type { eap_identity = 1, eap_notification = 2, eap_nak = 3, eap_md5_challenge = 4 };
constexpr int eap_md5_value_size = 16;

//  14        15     16-17     18
//  | version | type | length | body (length bytes) |
// The body of an EAP-Packet frame (Ethernet header included in `frame`), or nothing. Authenticators of the
// later versions of 802.1X send 2 or 3; every version from 1 on is taken.
std::optional<str> parse_eapol_packet(const str& frame);

//  0      1            2-3      4      5
//  | code | identifier | length | type | type data |
struct eap_packet {
    int code = 0;
    int identifier = 0;
    int type = 0; // 0 when there is no type byte
    str type_data;
};
// The packets of a body, up to the first whose length is below 4 or runs past the body.
slist<eap_packet> parse_eap_packets(const str& body);

// The EAPOL part (from the version byte on) of frames as sent.
str build_eapol_start();
str build_eap_response(int identifier, int type, const str& type_data);
// The type data of the answer to an MD5-Challenge's type data: the value size, then MD5 over identifier,
// secret and challenge; an empty value when the challenge is shorter than 16 bytes.
str md5_challenge_answer(int identifier, const str& secret, const str& challenge_type_data);
// The challenge value itself, as far as it is present.
str md5_challenge_value(const str& challenge_type_data);
