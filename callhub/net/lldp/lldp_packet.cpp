#include "callhub/net/lldp/lldp_packet.h"

#include "runtime/string/bytes.h"

namespace {

constexpr int type_shift = 9;
constexpr int length_mask = 0x1FF;

} // namespace

lldp_packet::lldp_packet(const str& bytes) {
    byte_reader in(bytes);
    while (in.remaining() >= 2) {
        const int header = in.u16();
        if (header >> type_shift == tlv_end) break;
        const int length = header & length_mask;
        add_option(header >> type_shift, in.take(length < in.remaining() ? length : in.remaining()));
    }
}

void lldp_packet::add_option(int type, const str& value) {
    tlvs.push_back({type & 0x7F, value.leftstr(lldp_max_value_length)});
}

str lldp_packet::serialize(const str& source_mac) const {
    byte_writer out;
    out.bytes(str(lldp_multicast, 6)).bytes(source_mac.leftstr(6)).u16(ethertype_lldp);
    for (const lldp_tlv& tlv : tlvs) out.u16(tlv.type << type_shift | tlv.value.length()).bytes(tlv.value);
    return out.u16(0).result();
}

str lldp_packet::get_tia_option(int subtype) const {
    for (const lldp_tlv& tlv : tlvs) {
        if (tlv.type != tlv_organizational || tlv.value.length() < 4) continue;
        if (tlv.value.leftstr(3) == str(tia_oui, 3) && tlv.value[3] == subtype) return tlv.value.substr(4);
    }
    return {};
}
