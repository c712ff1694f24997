// An LLDPDU (IEEE 802.1AB) as an ordered list of TLVs, with the LLDP-MED (ANSI/TIA-1057) look-up that the
// bring-up needs. Parsing keeps whatever TLVs were complete before a truncation.
#pragma once

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

constexpr int ethertype_lldp = 0x88CC;
constexpr unsigned char lldp_multicast[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}; // nearest bridge
constexpr int ethernet_header_size = 14;
constexpr unsigned char tia_oui[3] = {0x00, 0x12, 0xBB}; // of the LLDP-MED TLVs

enum lldp_tlv_type {
    tlv_end = 0,
    tlv_chassis_id = 1,
    tlv_port_id = 2,
    tlv_time_to_live = 3,
    tlv_port_description = 4,
    tlv_system_name = 5,
    tlv_system_description = 6,
    tlv_system_capabilities = 7,
    tlv_management_address = 8,
    tlv_organizational = 127,
};

enum lldp_med_subtype {
    med_capabilities = 1,
    med_network_policy = 2,
    med_hardware_revision = 5,
    med_firmware_revision = 6,
    med_software_revision = 7,
    med_serial_number = 8,
    med_manufacturer_name = 9,
    med_model_name = 10,
    med_asset_id = 11,
};

// The length field has 9 bits; a longer value is cut to fit.
constexpr int lldp_max_value_length = 511;

struct lldp_tlv {
    int type = 0;
    str value;
};

class lldp_packet {
public:
    lldp_packet() = default;
    //  | TLV header: type (7 bits) length (9 bits) | value | ... | 00 00 |
    // The bytes after the Ethernet header. A header below 512 (End) ends the parse; a value that runs past
    // the end is taken as far as it goes.
    explicit lldp_packet(const str& bytes);

    void add_option(int type, const str& value);
    void clear() { tlvs.clear(); }
    // The whole Ethernet frame, from `source_mac` (6 bytes), with the End TLV and nothing after it.
    str serialize(const str& source_mac) const;
    // The value after "00 12 BB subtype" of the first LLDP-MED TLV of that subtype, or empty.
    str get_tia_option(int subtype) const;

    slist<lldp_tlv> tlvs;
};
