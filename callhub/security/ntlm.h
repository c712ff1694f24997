// NTLM in its connectionless form (MS-NLMP) as MS-SIPAE profiles it for SIP: the server's CHALLENGE_MESSAGE
// in, the AUTHENTICATE_MESSAGE out, and the signatures of SIP requests under the negotiated key. Callers move
// the Base64 and hex texts; nothing here touches a socket.
#pragma once

#include <cstdint>

#include "runtime/string/str.h"

// MS-NLMP's field descriptor: 8 bytes on the wire, little-endian.
struct ntlm_security_buffer {
    ntlm_security_buffer() = default;
    explicit ntlm_security_buffer(const str& bytes); // missing bytes read as 0
    str serialize() const;

    uint16_t length = 0;
    uint16_t allocated = 0;
    uint32_t offset = 0;
};

namespace ntlm_flag {
constexpr uint32_t negotiate_unicode = 0x00000001, negotiate_oem = 0x00000002, request_target = 0x00000004,
                   negotiate_sign = 0x00000010, negotiate_datagram = 0x00000040, negotiate_ntlm = 0x00000200,
                   negotiate_always_sign = 0x00008000, negotiate_identify = 0x00100000,
                   negotiate_target_info = 0x00800000, negotiate_key_exch = 0x40000000;
}

class ntlm_type2_msg {
public:
    // Parses the Base64 challenge; `valid` says whether it was one. `now` is seconds since 1970.
    ntlm_type2_msg(const str& challenge_base64, bool use_v2, int64_t now);

    // The Base64 AUTHENTICATE_MESSAGE. `user` may be "domain\user"; user and password are UTF-8 text.
    str type3_response(const str& user, const str& password);

    // The hex signature of a signing text under a key.
    static str signature(const str& text, const str& key);

    bool valid = false;
    // After type3_response: the key that signs the association's requests. With key exchange it is a new
    // random key, sent encrypted; without, the session base key itself (MS-NLMP 3.4.5.1, KXKEY).
    str exported_session_key;
    str session_base_key;
    str client_challenge;
    uint32_t flags = 0;

private:
    void update_flags();
    str encrypt_challenge(const str& key) const;
    str lm_response(const str& password) const;
    str ntlm_response(const str& password);
    str convert_string(const str& text, bool from_utf8) const;
    str ntlmv2_response_key(const str& password, const str& user, const str& domain,
                            bool domain_is_utf8) const;
    str ntlm_tmestamp() const;
    str ntlmv2_client_challenge();
    str ntlmv2_response(const str& key);
    str lmv2_response() const { return str(); }
    str encrypt_session_key() const;
    ntlm_security_buffer append_data(str& payload, const str& data);

    int64_t now = 0;
    bool use_v2 = false;
    uint32_t challenge_flags = 0;
    str challenge;
    int payload_offset = 0;
    str target_name;
    str target_info;
    str netbios_domain_name;
    str timestamp;
};
