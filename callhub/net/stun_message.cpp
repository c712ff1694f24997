#include "callhub/net/stun_message.h"

#include <algorithm>

#include "runtime/crypto/keyed_digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

namespace {

constexpr int integrity_attribute_size = stun::attribute_header_size + stun::integrity_size;
constexpr int hmac_block_size = 64;
constexpr int highest_classic_attribute = 21;
constexpr int first_optional_attribute = 0x8000;

// The MESSAGE-INTEGRITY of an OCS peer covers the text padded with zeros to whole HMAC blocks.
str integrity_of(const str& text, const str& key) {
    const int padding = (hmac_block_size - text.length() % hmac_block_size) % hmac_block_size;
    return hmac_sha(key, text + str('\0', padding));
}

str fresh_transaction_id() {
    return utils::generate_randpat(stun::transaction_id_size);
}

} // namespace

bool is_turn_extention(int type) {
    return type == stun::xor_mapped_address || type == stun::ms_version ||
           type == stun::ms_xor_mapped_address || type == stun::ms_sequence_number;
}

stun_packet::stun_packet() : transaction_id(fresh_transaction_id()) {}

stun_packet::stun_packet(int message_type, const str& id)
    : type(message_type), transaction_id(id.empty() ? fresh_transaction_id() : id) {}

void stun_packet::init() {
    type = 0;
    transaction_id.clear();
    key.clear();
    attributes.clear();
    raw.clear();
}

void stun_packet::init(const str& user_name, const str& integrity_key) {
    attributes.insert(stun::username, user_name);
    key = integrity_key;
}

bool stun_packet::parse(const str& bytes) {
    init();
    byte_reader in(bytes);
    const int message_type = in.u16();
    const int length = in.u16();
    const str id = in.take(stun::transaction_id_size);
    byte_reader body = in.nested(length);
    if (!body.ok()) return false;

    raw = bytes.substr(0, stun::header_size + length);
    type = message_type;
    transaction_id = id;
    // A last attribute that runs past the end keeps what there is of it.
    while (!body.at_end()) {
        const int attribute_type = body.u16();
        const int value_length = body.u16();
        const str value = body.take(std::min(value_length, body.remaining()));
        if (attribute_type < 1 || attribute_type > highest_classic_attribute) {
            if (!is_turn_extention(attribute_type)) {
                log_line(LOG_GENERAL, 8, "STUN: Unknown message attribute type %d", attribute_type);
                if (attribute_type >= first_optional_attribute) continue;
            }
        }
        attributes.insert(attribute_type, value);
    }
    return true;
}

str stun_packet::serialize() {
    byte_writer body;
    const str cookie = attributes.get(stun::magic_cookie);
    if (!cookie.empty()) body.u16(stun::magic_cookie).u16(cookie.length()).bytes(cookie);
    for (const auto& [attribute_type, value] : attributes)
        if (attribute_type != stun::magic_cookie) body.u16(attribute_type).u16(value.length()).bytes(value);

    const int length = body.length() + (key.empty() ? 0 : integrity_attribute_size);
    raw = byte_writer().u16(type).u16(length).bytes(transaction_id).bytes(body.result()).result();
    if (!key.empty()) {
        const str integrity = integrity_of(raw, key);
        raw = byte_writer()
                  .bytes(raw)
                  .u16(stun::message_integrity)
                  .u16(integrity.length())
                  .bytes(integrity)
                  .result();
    }
    return raw;
}

bool stun_packet::check_integrity(const str& integrity_key) const {
    const str integrity = attributes.get(stun::message_integrity);
    const int covered = raw.length() - integrity_attribute_size;
    if (integrity.empty() || covered < stun::header_size) return false;
    byte_reader trailer(raw.substr(covered));
    if (trailer.u16() != stun::message_integrity || trailer.u16() != stun::integrity_size) return false;
    return equal_in_constant_time(integrity_of(raw.substr(0, covered), integrity_key).bytes(),
                                  integrity.bytes());
}

str stun_packet::get_xor_mapped_addr() const {
    const str microsoft = attributes.get(stun::ms_xor_mapped_address);
    return microsoft.empty() ? attributes.get(stun::xor_mapped_address) : microsoft;
}

// Port and IPv4 address XORed with the start of the transaction id: the same operation encodes and decodes.
str stun_packet::xor_adr(const str& value) const {
    if (value.length() != 8) {
        log_line(LOG_GENERAL, 2, "Cannot xor address (wrong size)");
        return {};
    }
    str result = value.substr(0, 2);
    for (int at = 2; at < 8; ++at)
        result += static_cast<uint8_t>(value[at] ^ transaction_id[at < 4 ? at - 2 : at - 4]);
    return result;
}

str stun_packet::get_int(int n) {
    return byte_writer().u32(static_cast<uint32_t>(n)).result();
}

int stun_packet::conv_int(const str& value) {
    uint32_t n = 0;
    for (int at = 0; at < 4; ++at) n = n << 8 | value[at];
    return static_cast<int>(n);
}

//  0   1        2      4
//  | 0 | family | port | address (4 or 16 bytes)
str stun_packet::get_adr(const str& address, int port, int family) {
    return byte_writer().u8(0).u8(family).u16(port).bytes(address).result();
}

void stun_packet::conv_adr(const str& value, str& address, int& port) {
    if (value.length() != 8) {
        log_line(LOG_GENERAL, 2, "STUN: Cannot extract address (wrong size %d)", value.length());
        return;
    }
    byte_reader in(value);
    in.u8();
    if (in.u8() != stun::family_ipv4) {
        log_line(LOG_GENERAL, 2, "STUN: Cannot extract address (No IPv4 address)");
        return;
    }
    port = in.u16();
    address = in.rest();
}

int stun_packet::message_length(const str& bytes) {
    if (bytes.length() < stun::header_size) return 0;
    byte_reader in(bytes);
    in.u16();
    return stun::header_size + in.u16();
}

int stun_packet::message_type(const str& bytes) {
    return byte_reader(bytes).u16();
}

bool stun_packet::is_ms_turn(const str& bytes) {
    constexpr int cookie_at = stun::header_size + stun::attribute_header_size;
    constexpr int cookie_size = static_cast<int>(stun::ms_turn_cookie.size());
    return bytes.length() >= cookie_at + cookie_size &&
           bytes.substr(cookie_at, cookie_size).cmp(stun::ms_turn_cookie);
}
