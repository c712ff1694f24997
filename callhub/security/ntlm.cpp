#include "callhub/security/ntlm.h"

#include <array>

#include "callhub/security/des.h"
#include "callhub/security/rc4.h"
#include "runtime/crypto/digest.h"
#include "runtime/crypto/keyed_digest.h"
#include "runtime/crypto/random.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

namespace {

constexpr str signature_text = "NTLMSSP";
constexpr int challenge_type = 2, authenticate_type = 3;
constexpr int type_at = 8, target_name_at = 12, flags_at = 20, challenge_at = 24, target_info_at = 40;
constexpr int short_header_bytes = 32;
constexpr int security_buffer_bytes = 8, challenge_bytes = 8, client_challenge_chars = 8;
constexpr int exported_key_chars = 16;
constexpr int header_bytes = 64; // of the AUTHENTICATE_MESSAGE
constexpr int64_t filetime_epoch_offset_s = 11644473600;
constexpr uint32_t signature_sequence_number = 100; // MS-SIPAE signs every message with this one
constexpr int des_key_bytes = 7;                    // DES keys are spread from 7 bytes to 8
constexpr int lm_password_bytes = 14;               // two DES keys' worth
constexpr str lm_magic = "KGS!@#$%";                // the block that an LM hash encrypts

// The AV pairs that the answer uses; the computer names and the DNS domain are passed over.
enum av_id { av_eol = 0, av_nb_domain_name = 2, av_timestamp = 7 };
constexpr int av_header_bytes = 4; // AvId, AvLen

uint16_t le16_at(const str& bytes, int at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t le32_at(const str& bytes, int at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// Bytes from outside the message read as 0.
str bytes_at(const str& message, int64_t offset, int length) {
    str out = offset < message.length() ? message.substr(static_cast<int>(offset), length) : str();
    if (out.length() < length) out += str('\0', length - out.length());
    return out;
}

str every_second_byte(const str& bytes) {
    str out;
    for (int i = 0; i < bytes.length(); i += 2) out += bytes[i];
    return out;
}

// The upper case of the characters that Windows folds in a user name: ASCII and Latin-1 letters.
uint32_t to_upper(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return c - 0x20;
    if (c == 0xff) return 0x178;
    return c;
}

// UTF-8 to UTF-16LE. A byte that starts no valid sequence stands for itself, as Latin-1.
str utf16le(const str& text, bool upper) {
    byte_writer out;
    for (int i = 0; i < text.length();) {
        const uint8_t lead = text[i];
        uint32_t c = lead;
        int length = 1;
        if (lead >= 0xc2 && lead <= 0xf4) {
            length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
            uint32_t value = lead & (0x3f >> (length - 1));
            for (int k = 1; k < length; ++k) {
                const uint8_t next = text[i + k];
                if ((next & 0xc0) != 0x80 || i + k >= text.length()) {
                    length = 1;
                    break;
                }
                value = value << 6 | (next & 0x3f);
            }
            const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (length > 1 && value >= smallest[length] && value <= 0x10ffff &&
                (value < 0xd800 || value > 0xdfff))
                c = value;
            else
                length = 1;
        }
        i += length;
        if (upper) c = to_upper(c);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.le16(0xd800 | c >> 10).le16(0xdc00 | (c & 0x3ff));
        } else {
            out.le16(c);
        }
    }
    return out.result();
}

str widen(const str& text) {
    byte_writer out;
    for (int i = 0; i < text.length(); ++i) out.le16(text[i]);
    return out.result();
}

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto crc_table = make_crc_table();

uint32_t crc32(const str& text) {
    uint32_t crc = 0xffffffff;
    for (int i = 0; i < text.length(); ++i) crc = crc_table[(crc ^ text[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// A user text "domain\user" names the domain of the answer; any other text, one that starts with the
// backslash included, is the user alone, in the domain that the challenge names.
struct account {
    str user;
    str domain;
    bool domain_configured; // UTF-8 from the settings, not a name from the challenge
};

account split_account(const str& text, const str& challenge_domain) {
    const int separator = text.find('\\');
    if (separator > 0) return {text.substr(separator + 1), text.leftstr(separator), true};
    return {text, challenge_domain, false};
}

str des_encrypt(const str& key7, const str& block) {
    symmetric_cbc des;
    des.des_ecb_setup(key7);
    str out;
    des.des_ecb_encrypt(block, out);
    return out;
}

} // namespace

ntlm_security_buffer::ntlm_security_buffer(const str& bytes)
    : length(le16_at(bytes, 0)), allocated(le16_at(bytes, 2)), offset(le32_at(bytes, 4)) {}

str ntlm_security_buffer::serialize() const {
    return byte_writer().le16(length).le16(allocated).le32(offset).result();
}

//  0 "NTLMSSP" 0 | 8 type 2 | 12 target name | 20 flags | 24 challenge (8) | 32 reserved (8) | 40 target info
//  A message whose target name starts at 32 or before has no room for the reserved bytes: its target info
//  descriptor is at 32.
ntlm_type2_msg::ntlm_type2_msg(const str& challenge_base64, bool v2, int64_t seconds)
    : now(seconds), use_v2(v2) {
    const str message = utils::decode64(challenge_base64);
    if (message.leftstr(signature_text.length()) != signature_text || message.length() <= type_at ||
        message[type_at] != challenge_type)
        return;
    const ntlm_security_buffer target_name_buffer(message.substr(target_name_at, security_buffer_bytes));
    challenge_flags = flags = le32_at(message, flags_at);
    challenge = bytes_at(message, challenge_at, challenge_bytes);
    const bool unicode = flags & ntlm_flag::negotiate_unicode;

    if (flags & ntlm_flag::negotiate_target_info) {
        const int at = target_name_buffer.offset <= short_header_bytes ? short_header_bytes : target_info_at;
        const ntlm_security_buffer info(message.substr(at, security_buffer_bytes));
        target_info = bytes_at(message, info.offset, info.length);
        for (int64_t position = info.offset; position < message.length();) {
            const int id = message[static_cast<int>(position)];
            if (id == av_eol) break;
            const int length = le16_at(message, static_cast<int>(position + 2));
            const str raw = bytes_at(message, position + av_header_bytes, length);
            if (id == av_nb_domain_name) netbios_domain_name = unicode ? every_second_byte(raw) : raw;
            if (id == av_timestamp) timestamp = raw;
            position += av_header_bytes + length;
        }
    }
    const str name = bytes_at(message, target_name_buffer.offset, target_name_buffer.length);
    target_name = unicode ? every_second_byte(name) : name;
    valid = true;
}

void ntlm_type2_msg::update_flags() {
    using namespace ntlm_flag;
    uint32_t answer = request_target | negotiate_datagram;
    if (challenge_flags & negotiate_unicode)
        answer |= negotiate_unicode;
    else if (challenge_flags & negotiate_oem)
        answer |= negotiate_oem;
    for (const uint32_t kept : {negotiate_sign, negotiate_always_sign, negotiate_identify,
                                negotiate_target_info, negotiate_key_exch})
        answer |= challenge_flags & kept;
    if (!use_v2) answer |= challenge_flags & negotiate_ntlm;
    flags = answer;
}

// The configured texts are UTF-8; names that came in the challenge are widened byte by byte.
str ntlm_type2_msg::convert_string(const str& text, bool from_utf8) const {
    return from_utf8 ? utf16le(text, false) : widen(text);
}

ntlm_security_buffer ntlm_type2_msg::append_data(str& payload, const str& data) {
    ntlm_security_buffer buffer;
    buffer.length = buffer.allocated = static_cast<uint16_t>(data.length());
    buffer.offset = static_cast<uint32_t>(payload_offset);
    payload_offset += data.length();
    payload += data;
    return buffer;
}

str ntlm_type2_msg::type3_response(const str& user_text, const str& password) {
    if (challenge_flags & ntlm_flag::negotiate_key_exch)
        exported_session_key = utils::generate_randpat(exported_key_chars);

    const account named = split_account(user_text, target_name.empty() ? netbios_domain_name : target_name);
    const str &user = named.user, &domain = named.domain;
    const bool domain_is_utf8 = named.domain_configured;
    target_name = domain;
    update_flags();

    const bool unicode = flags & ntlm_flag::negotiate_unicode;
    payload_offset = header_bytes;
    str payload;
    const ntlm_security_buffer domain_buffer =
        append_data(payload, unicode ? convert_string(domain, domain_is_utf8) : domain);
    const ntlm_security_buffer user_buffer =
        append_data(payload, unicode ? convert_string(user, true) : user);
    const ntlm_security_buffer workstation_buffer = append_data(payload, str());

    str lm, nt;
    if (use_v2) {
        nt = ntlmv2_response(ntlmv2_response_key(password, user, domain, domain_is_utf8));
        lm = lmv2_response();
    } else {
        lm = lm_response(password);
        nt = ntlm_response(password);
    }
    const ntlm_security_buffer lm_buffer = append_data(payload, lm);
    const ntlm_security_buffer nt_buffer = append_data(payload, nt);
    const str encrypted_key = encrypt_session_key();
    const ntlm_security_buffer key_buffer = append_data(payload, encrypted_key);
    if (!(challenge_flags & ntlm_flag::negotiate_key_exch)) exported_session_key = session_base_key;

    const str message = byte_writer()
                            .bytes(signature_text)
                            .u8(0)
                            .le32(authenticate_type)
                            .bytes(lm_buffer.serialize())
                            .bytes(nt_buffer.serialize())
                            .bytes(domain_buffer.serialize())
                            .bytes(user_buffer.serialize())
                            .bytes(workstation_buffer.serialize())
                            .bytes(key_buffer.serialize())
                            .le32(flags)
                            .bytes(payload)
                            .result();
    return utils::encode64(message);
}

// DES of the challenge under the three 7-byte thirds of a 16-byte key, the last padded with zeros.
str ntlm_type2_msg::encrypt_challenge(const str& key) const {
    const str padded = utils::padding(key, 3 * des_key_bytes, 0);
    return des_encrypt(padded.substr(0, des_key_bytes), challenge) +
           des_encrypt(padded.substr(des_key_bytes, des_key_bytes), challenge) +
           des_encrypt(padded.substr(2 * des_key_bytes, des_key_bytes), challenge);
}

str ntlm_type2_msg::lm_response(const str& password) const {
    const str upper = utils::padding(password.toupper(), lm_password_bytes, 0);
    const str hash = des_encrypt(upper.substr(0, des_key_bytes), lm_magic) +
                     des_encrypt(upper.substr(des_key_bytes, des_key_bytes), lm_magic);
    return encrypt_challenge(hash);
}

str ntlm_type2_msg::ntlm_response(const str& password) {
    const str nt_hash = auth_md4_bin(convert_string(password, true));
    session_base_key = auth_md4_bin(nt_hash);
    return encrypt_challenge(nt_hash);
}

str ntlm_type2_msg::ntlmv2_response_key(const str& password, const str& user, const str& domain,
                                        bool domain_is_utf8) const {
    const str nt_hash = auth_md4_bin(convert_string(password, true));
    return hmac_md5(nt_hash, utf16le(user, true) + convert_string(domain, domain_is_utf8));
}

str ntlm_type2_msg::ntlm_tmestamp() const {
    if (!timestamp.empty()) return timestamp;
    const uint64_t filetime = static_cast<uint64_t>(now + filetime_epoch_offset_s) * 10000000;
    return byte_writer()
        .le32(static_cast<uint32_t>(filetime))
        .le32(static_cast<uint32_t>(filetime >> 32))
        .result();
}

//  0 | 01 01 00 00 | 0 (4) | timestamp (8) | client challenge (8) | 0 (4) | target info | 0 (4)
str ntlm_type2_msg::ntlmv2_client_challenge() {
    client_challenge = utils::generate_randpat(client_challenge_chars);
    return byte_writer()
        .u8(1)
        .u8(1)
        .zeros(2)
        .zeros(4)
        .bytes(ntlm_tmestamp())
        .bytes(client_challenge)
        .zeros(4)
        .bytes(target_info)
        .zeros(4)
        .result();
}

str ntlm_type2_msg::ntlmv2_response(const str& key) {
    const str blob = ntlmv2_client_challenge();
    const str proof = hmac_md5(key, challenge + blob);
    session_base_key = hmac_md5(key, proof);
    return proof + blob;
}

str ntlm_type2_msg::encrypt_session_key() const {
    if (!(challenge_flags & ntlm_flag::negotiate_key_exch)) return str();
    cipher_rc4 rc4;
    rc4.setup(session_base_key);
    return rc4.encrypt(exported_session_key);
}

//  01 00 00 00 | random (4) | RC4(CRC-32 of the text) | RC4(sequence number)
str ntlm_type2_msg::signature(const str& text, const str& key) {
    cipher_rc4 rc4;
    rc4.setup(key);
    const str sealed =
        rc4.encrypt(byte_writer().zeros(4).le32(crc32(text)).le32(signature_sequence_number).result());
    const str bytes = byte_writer()
                          .le32(1)
                          .le16(static_cast<uint32_t>(utils::rand()))
                          .le16(static_cast<uint32_t>(utils::rand()))
                          .bytes(sealed.substr(4, 8))
                          .result();
    return utils::bin2hex(bytes);
}
