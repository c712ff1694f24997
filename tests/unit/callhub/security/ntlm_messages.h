// NTLM messages as a server writes them, and the fields of our answers, for the tests of ntlm.h.
#pragma once

#include <cstdint>
#include <string>

#include "callhub/security/ntlm.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

inline str utf16(const std::string& ascii) {
    byte_writer out;
    for (const char c : ascii) out.le16(static_cast<unsigned char>(c));
    return out.result();
}

inline str av_pair(int id, const str& value) {
    return byte_writer().le16(id).le16(value.length()).bytes(value).result();
}

// A CHALLENGE_MESSAGE: header, target name, target info. `type_bytes` are bytes 8 to 11.
inline str challenge_message(uint32_t flags, const str& target_name, const str& target_info,
                             const str& type_bytes = from_hex("02000000")) {
    const int header = 48;
    return byte_writer()
        .bytes("NTLMSSP")
        .u8(0)
        .bytes(type_bytes)
        .le16(target_name.length())
        .le16(target_name.length())
        .le32(header)
        .le32(flags)
        .bytes(from_hex("0123456789abcdef"))
        .zeros(8)
        .le16(target_info.length())
        .le16(target_info.length())
        .le32(header + target_name.length())
        .bytes(target_name)
        .bytes(target_info)
        .result();
}

// The payload fields of an AUTHENTICATE_MESSAGE, by their descriptors.
struct authenticate {
    explicit authenticate(const str& base64) : bytes(utils::decode64(base64)) {}
    str field(int descriptor_at) const {
        const ntlm_security_buffer b(bytes.substr(descriptor_at, 8));
        return bytes.substr(b.offset, b.length);
    }
    str lm() const { return field(12); }
    str nt() const { return field(20); }
    str domain() const { return field(28); }
    str user() const { return field(36); }
    str session_key() const { return field(52); }
    uint32_t flags() const { return byte_reader(bytes.substr(60, 4)).le32(); }

    str bytes;
};
