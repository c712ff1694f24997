#include "callhub/net/eapol/eapol_frame.h"

#include "runtime/crypto/digest.h"
#include "runtime/string/bytes.h"

namespace {

constexpr int ethernet_header_size = 14;
constexpr int eap_header_size = 4;
constexpr int eap_response_header_size = 5;

} // namespace

std::optional<str> parse_eapol_packet(const str& frame) {
    byte_reader in(frame.substr(ethernet_header_size));
    const int version = in.u8();
    const int type = in.u8();
    const int length = in.u16();
    if (!in.ok() || version < eapol_version_sent || type != eapol_eap_packet) return std::nullopt;
    str body = in.take(length);
    if (!in.ok()) return std::nullopt;
    return body;
}

slist<eap_packet> parse_eap_packets(const str& body) {
    slist<eap_packet> packets;
    byte_reader in(body);
    while (in.remaining() >= eap_header_size) {
        const str whole = body.substr(in.position());
        byte_reader header(whole);
        eap_packet packet;
        packet.code = header.u8();
        packet.identifier = header.u8();
        const int length = header.u16();
        if (length < eap_header_size || length > in.remaining()) break;
        byte_reader content(in.take(length));
        content.skip(eap_header_size);
        if (!content.at_end()) packet.type = content.u8();
        packet.type_data = content.rest();
        packets.push_back(packet);
    }
    return packets;
}

str build_eapol_start() {
    return byte_writer().u8(eapol_version_sent).u8(eapol_start).u16(0).result();
}

str build_eap_response(int identifier, int type, const str& type_data) {
    const int length = eap_response_header_size + type_data.length();
    return byte_writer()
        .u8(eapol_version_sent)
        .u8(eapol_eap_packet)
        .u16(length)
        .u8(eap_response)
        .u8(identifier)
        .u16(length)
        .u8(type)
        .bytes(type_data)
        .result();
}

str md5_challenge_value(const str& challenge_type_data) {
    byte_reader in(challenge_type_data);
    const int size = in.u8();
    return challenge_type_data.substr(1, size);
}

str md5_challenge_answer(int identifier, const str& secret, const str& challenge_type_data) {
    const str challenge = md5_challenge_value(challenge_type_data);
    if (challenge.length() < eap_md5_value_size) return byte_writer().u8(0).result();
    md5 digest;
    digest.update(byte_writer().u8(identifier).result());
    digest.update(secret);
    digest.update(challenge);
    return byte_writer().u8(eap_md5_value_size).bytes(digest.final_bin()).result();
}
