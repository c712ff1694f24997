#include "callhub/directory/ldap_ber.h"

namespace ber {

str length_octets(int length) {
    if (length < 0x80) return byte_writer().u8(length).result();
    int size = 1;
    while (size < 4 && length >> (8 * size)) ++size;
    byte_writer out;
    out.u8(0x80 + size);
    for (int i = size - 1; i >= 0; --i) out.u8(static_cast<uint32_t>(length) >> (8 * i));
    return out.result();
}

str element(uint8_t tag, const str& content) {
    return byte_writer().u8(tag).bytes(length_octets(content.length())).bytes(content).result();
}

str integer(int value) {
    int size = 1;
    while (size < 4) {
        const int64_t low = -(int64_t{1} << (8 * size - 1));
        const int64_t high = (int64_t{1} << (8 * size - 1)) - 1;
        if (value >= low && value <= high) break;
        ++size;
    }
    byte_writer out;
    for (int i = size - 1; i >= 0; --i) out.u8(static_cast<uint32_t>(value) >> (8 * i));
    return element(tag_integer, out.result());
}

byte_reader read_element(byte_reader& in, uint8_t& tag) {
    tag = in.u8();
    int64_t length = in.u8();
    if (length & 0x80) {
        const int size = static_cast<int>(length & 0x7F);
        if (size < 1 || size > 4) in.fail();
        length = 0;
        for (int i = 0; i < size && in.ok(); ++i) length = length << 8 | in.u8();
    }
    return in.nested(length);
}

byte_reader read_element(byte_reader& in, uint8_t expected, bool& matched) {
    uint8_t tag = 0;
    byte_reader content = read_element(in, tag);
    matched = in.ok() && tag == expected;
    return content;
}

int read_small_integer(byte_reader& in, uint8_t expected) {
    bool matched = false;
    byte_reader content = read_element(in, expected, matched);
    if (!matched || content.remaining() < 1 || content.remaining() > 4) {
        in.fail();
        return 0;
    }
    uint32_t value = content.u8();
    if (value & 0x80) value |= 0xFFFFFF00u;
    while (!content.at_end()) value = value << 8 | content.u8();
    return static_cast<int>(value);
}

} // namespace ber

ldap_frame take_ldap_message(str& buffer, ldap_message& message) {
    byte_reader in(buffer);
    uint8_t tag = in.u8();
    if (!in.ok()) return ldap_frame::incomplete;
    if (tag != ber::tag_sequence) return ldap_frame::malformed;
    const uint8_t first = in.u8();
    if (!in.ok()) return ldap_frame::incomplete;
    int64_t length = first;
    if (first & 0x80) {
        const int size = first & 0x7F;
        if (size < 1 || size > 4) return ldap_frame::malformed;
        if (in.remaining() < size) return ldap_frame::incomplete;
        length = 0;
        for (int i = 0; i < size; ++i) length = length << 8 | in.u8();
    }
    if (length > ber::max_message_bytes) return ldap_frame::malformed;
    if (in.remaining() < length) return ldap_frame::incomplete;
    byte_reader whole = in.nested(length);
    buffer = buffer.substr(in.position());

    message.id = ber::read_small_integer(whole, ber::tag_integer);
    byte_reader op = ber::read_element(whole, tag);
    message.op = tag;
    message.content = op.rest();
    return whole.ok() && op.ok() ? ldap_frame::complete : ldap_frame::malformed;
}

int ldap_result_code(const str& content) {
    byte_reader in(content);
    const int code = ber::read_small_integer(in, ber::tag_enumerated);
    bool matched = false;
    ber::read_element(in, ber::tag_octet_string, matched); // matchedDN
    if (!matched) return -1;
    ber::read_element(in, ber::tag_octet_string, matched); // diagnosticMessage
    return matched && in.ok() && code >= 0 ? code : -1;
}

bool read_search_entry(const str& content, slist<ldap_attribute>& attributes) {
    byte_reader in(content);
    bool matched = false;
    ber::read_element(in, ber::tag_octet_string, matched); // objectName
    if (!matched) return false;
    byte_reader list = ber::read_element(in, ber::tag_sequence, matched);
    if (!matched) return false;
    while (!list.at_end()) {
        byte_reader partial = ber::read_element(list, ber::tag_sequence, matched);
        if (!matched) return false;
        ldap_attribute attribute;
        byte_reader type = ber::read_element(partial, ber::tag_octet_string, matched);
        if (!matched) return false;
        attribute.type = type.rest();
        byte_reader values = ber::read_element(partial, ber::tag_set, matched);
        if (!matched) return false;
        while (!values.at_end()) {
            byte_reader value = ber::read_element(values, ber::tag_octet_string, matched);
            if (!matched) return false;
            attribute.values.push_back(value.rest());
        }
        if (!values.ok() || !partial.ok()) return false;
        attributes.push_back(std::move(attribute));
    }
    return list.ok() && in.ok();
}
