#include "callhub/net/lldp/lldp.h"

#include "callhub/net/address_families.h"
#include "callhub/net/dhcp/dhcp.h"
#include "callhub/shell/settings/product.h"
#include "callhub/shell/settings/setting_table.h"
#include "platform/platform.h"
#include "runtime/containers/smap.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/address.h"
#include "runtime/net/mac_address.h"
#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

smap<str, lldp> lldp::clients;

namespace {

constexpr str hardware_revision = "Rev. 1";
constexpr str port_description = "NET";
constexpr int time_to_live_s = 120;
constexpr unsigned char ieee_802_3_oui[3] = {0x00, 0x12, 0x0F};
constexpr int ieee_802_3_mac_phy = 1;
constexpr int chassis_network_address = 5;
constexpr int port_mac_address = 3;
constexpr int family_ipv4 = 1;
constexpr int family_ipv6 = 2;
constexpr uint16_t capability_telephone = 0x0020;
constexpr uint8_t autonegotiation_supported_enabled = 0x03;
constexpr uint16_t advertised_capabilities = 0x6600;
constexpr uint16_t med_capabilities_sent = 0x0023; // capabilities, network policy, inventory
constexpr uint8_t med_class_endpoint_3 = 3;
constexpr uint8_t med_device_network_connectivity = 4;
constexpr uint8_t application_voice = 1;
constexpr uint32_t policy_unknown = 0x800000;
constexpr uint32_t policy_tagged = 0x400000;
constexpr int policy_vlan_shift = 9, policy_priority_shift = 6;
constexpr uint32_t vlan_mask = 0xFFF, priority_mask = 7, dscp_mask = 0x3F;

// Operational MAU types (RFC 4836).
constexpr int mau_10base_t_half = 10, mau_10base_t_full = 11;
constexpr int mau_100base_tx_half = 15, mau_100base_tx_full = 16;

// Every VLAN this process made, so that a second bring-up on it makes none.
sset<int> created_vlans;

str tia(int subtype, const str& value) {
    return byte_writer().bytes(str(tia_oui, 3)).u8(subtype).bytes(value).result();
}

// Blank-separated words, runs of blanks counting as one.
slist<str> words_of(const str& line) {
    slist<str> words;
    int i = 0;
    while (i < line.length()) {
        while (i < line.length() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const int start = i;
        while (i < line.length() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

str after_equals(const str& field) {
    const int equals = field.find('=');
    return equals < 0 ? str() : field.substr(equals + 1).strip(" \t\r\n");
}

str first_word(const str& text) {
    const slist<str> words = words_of(text.get_line(0));
    return words.empty() ? str() : words.front();
}

uint32_t compact_to_number(const str& address) {
    return byte_reader(address).u32();
}

} // namespace

str read_link_text() {
    char buffer[link_text_bytes];
    const int length = platform::read_link_state(buffer, sizeof buffer);
    return str(reinterpret_cast<const unsigned char*>(buffer), length);
}

int mau_type_from_link_text(const str& text) {
    int mau = 0;
    for (int start = 0; start < text.length();) {
        int end = text.find('\n', start);
        if (end < 0) end = text.length();
        const slist<str> words = words_of(text.substr(start, end - start).rstrip("\r"));
        start = end + 1;
        int i = 0;
        bool up = false;
        str rest;
        for (const str& word : words) {
            if (i == 3) up = word == "UP";
            if (i >= 4) rest += (rest.empty() ? str() : str(" ")) + word;
            ++i;
        }
        if (!up) continue;
        const int speed = after_equals(rest.get_field(1, ',')).value();
        const bool full = after_equals(rest.get_field(2, ',')).icmp("Full");
        mau = speed == 10    ? (full ? mau_10base_t_full : mau_10base_t_half)
              : speed == 100 ? (full ? mau_100base_tx_full : mau_100base_tx_half)
                             : 0;
    }
    return mau;
}

bool static_ipv4_usable(const str& address, const str& netmask) {
    if (address.length() != 4 || netmask.length() != 4) return false;
    if (compact_to_number(address) == 0 || address[0] == 0 || address[3] == 0) return false;
    const uint32_t mask = compact_to_number(netmask);
    if (mask == 0 || (mask & 1)) return false;
    return (~mask & (~mask + 1)) == 0; // the zeros are one run at the bottom
}

void lldp::start_on_ethernet() {
    const str name = platform::ethernet_interface();
    if (name.empty()) return;
    clients[name].start(name);
}

void lldp::collect_sockets(select_set& sets) {
    for (auto& entry : clients) {
        sets.watch_read(entry.value.lldp_socket);
        sets.watch_read(entry.value.eapol_socket);
    }
}

void lldp::serve_sockets(const select_set& ready) {
    for (auto& entry : clients) {
        lldp& client = entry.value;
        if (ready.readable(client.lldp_socket)) {
            const str frame = utils::recv_raw_packet(client.lldp_socket);
            if (!frame.empty()) client.process_lldp(frame);
        }
        if (ready.readable(client.eapol_socket)) {
            const str frame = utils::recv_raw_packet(client.eapol_socket);
            if (!frame.empty()) client.process_eap(frame);
        }
    }
}

void lldp::set_management_address(const str& address) {
    for (auto& entry : clients) entry.value.management_address = address;
}

void lldp::start(const str& interface) {
    // A base that booted without a link learns its VLAN once it is plugged in.
    if (bring_up_done) stop_dhcp_clients(interface_in_use);
    bring_up_done = false;
    stopped = false;
    interface_name = interface;
    if (!ieee_802_1x_username.empty()) {
        log_line(LOG_NETWORK, 9, "Starting 802.1X");
        start_eapol();
    } else {
        log_line(LOG_NETWORK, 9, "Starting LLDP");
        start_lldp();
    }
}

void lldp::stop() {
    stopped = true;
    timer.clear();
    tick_count = 0;
    vlan_id = 0;
    vlan_priority = 0;
    dscp = 0;
    bring_up_done = false;
    stop_dhcp_clients(interface_name);
    // A lease on the VLAN must not outlive a move to another port.
    if (!interface_in_use.empty() && !(interface_in_use == interface_name))
        stop_dhcp_clients(interface_in_use);
}

void lldp::stop_dhcp_clients(const str& interface) {
    if (interface.empty()) return;
    if (system_ipv4 && lldp_dhcp_calls.stop_dhcp) lldp_dhcp_calls.stop_dhcp(interface);
    if (system_ipv6 && lldp_dhcp_calls.stop_dhcp6) lldp_dhcp_calls.stop_dhcp6(interface);
}

void lldp::start_lldp() {
    if (!lldp_socket.is_open()) {
        str name = interface_name;
        lldp_socket = descriptor(platform::open_link_socket(name.c_str(), ethertype_lldp, lldp_multicast));
    }
    tick_count = 0;
    state = state_lldp;
    resend_proc(interface_name);
}

void lldp::resend_proc(const str& interface) {
    auto found = clients.find(interface);
    if (found == clients.end()) return;
    lldp& client = found->value;
    switch (client.state) {
    case state_eapol_start: client.eapol_tick(); break;
    case state_eap:
        log_line(LOG_NETWORK, 2, "802.1X: no answer from the authenticator, going on without it");
        client.start_lldp();
        break;
    case state_lldp: client.lldp_tick(); break;
    default: break;
    }
}

void lldp::lldp_tick() {
    const int n = tick_count++;
    if (n == ticks_before_bring_up) {
        start_dhcp();
    } else if (lldp_socket.is_open()) {
        log_line(LOG_NETWORK, 9, "Send LLDP");
        setup_packet();
        send_frame(lldp_socket, ethertype_lldp, advertisement.serialize(utils::mac_bytes()));
    }
    timer.callback(rtimestamp::s2ticks(n < ticks_before_bring_up ? tick_s : advertise_s),
                   callback_argument(resend_proc, interface_name));
}

void lldp::send_frame(int fd, int ethertype, const str& frame) {
    str name = interface_name;
    platform::send_link_frame(fd, name.c_str(), ethertype, frame.cbuffer(), frame.length());
}

uint32_t lldp::network_policy() const {
    if (management_address.empty()) return policy_unknown;
    const uint32_t learnt_dscp = static_cast<uint32_t>(dscp) & dscp_mask;
    const auto tagged = [](int vlan, int priority) {
        return policy_tagged + ((vlan & vlan_mask) << policy_vlan_shift) +
               ((priority & priority_mask) << policy_priority_shift);
    };
    if (vlan_id >= 1) return tagged(vlan_id, vlan_priority) | learnt_dscp;
    if (::vlan_id >= 1) return tagged(::vlan_id, vlan_prio) | learnt_dscp;
    return learnt_dscp;
}

void lldp::setup_packet() {
    lldp_packet& out = advertisement;
    out.clear();
    const str mac = utils::mac_bytes();
    const str address = management_address.empty() ? str('\0', 4) : management_address;
    out.add_option(tlv_chassis_id, byte_writer()
                                       .u8(chassis_network_address)
                                       .u8(utils::ipv6(address) ? family_ipv6 : family_ipv4)
                                       .bytes(address)
                                       .result());
    out.add_option(tlv_port_id, byte_writer().u8(port_mac_address).bytes(mac).result());
    out.add_option(tlv_time_to_live, byte_writer().u16(time_to_live_s).result());
    out.add_option(tlv_port_description, port_description);
    out.add_option(tlv_system_name, str::sprintf("%s_%s:%s:%s", manufacturer_name, mac_addr.substr(6, 2),
                                                 mac_addr.substr(8, 2), mac_addr.substr(10, 2)));
    out.add_option(tlv_system_description, str::sprintf("velk %s, SW %s", model_word, software_version));
    out.add_option(tlv_system_capabilities,
                   byte_writer().u16(capability_telephone).u16(capability_telephone).result());
    if (!management_address.empty())
        out.add_option(tlv_management_address, byte_writer()
                                                   .u8(1 + management_address.length())
                                                   .u8(family_ipv4)
                                                   .bytes(management_address)
                                                   .u8(1)
                                                   .u32(0)
                                                   .u8(0)
                                                   .result());
    out.add_option(tlv_organizational, byte_writer()
                                           .bytes(str(ieee_802_3_oui, 3))
                                           .u8(ieee_802_3_mac_phy)
                                           .u8(autonegotiation_supported_enabled)
                                           .u16(advertised_capabilities)
                                           .u16(mau_type_from_link_text(read_link_text()))
                                           .result());
    out.add_option(
        tlv_organizational,
        tia(med_capabilities, byte_writer().u16(med_capabilities_sent).u8(med_class_endpoint_3).result()));
    out.add_option(
        tlv_organizational,
        tia(med_network_policy, byte_writer().u8(application_voice).u24(network_policy()).result()));
    out.add_option(tlv_organizational, tia(med_hardware_revision, hardware_revision));
    out.add_option(tlv_organizational,
                   tia(med_firmware_revision, first_word(str::read_file(str::persistent_path("base.txt")))));
    out.add_option(tlv_organizational, tia(med_software_revision, software_version));
    out.add_option(tlv_organizational,
                   tia(med_serial_number, str::read_file(str::persistent_path("serial.txt"))));
    out.add_option(tlv_organizational, tia(med_manufacturer_name, manufacturer_name));
    out.add_option(tlv_organizational, tia(med_model_name, model_word));
    out.add_option(tlv_organizational, tia(med_asset_id, asset_id));
}

// A frame read after the link went down was queued before: its policy must not bring a dead link up.
void lldp::process_lldp(const str& frame) {
    if (stopped) return;
    const lldp_packet received(frame.substr(ethernet_header_size));
    const str capabilities = received.get_tia_option(med_capabilities);
    if (capabilities.length() >= 3 && capabilities[2] < med_device_network_connectivity) return;
    byte_reader policy(received.get_tia_option(med_network_policy));
    const int application = policy.u8();
    const uint32_t b = policy.u24();
    if (!policy.ok() || application != application_voice || !(b & policy_tagged)) return;
    const int learnt_vlan = static_cast<int>(b >> policy_vlan_shift & vlan_mask);
    const int learnt_priority = static_cast<int>(b >> policy_priority_shift & priority_mask);
    const int learnt_dscp = static_cast<int>(b & dscp_mask);
    if (learnt_vlan == vlan_id && learnt_priority == vlan_priority && learnt_dscp == dscp) return;
    vlan_id = learnt_vlan;
    vlan_priority = learnt_priority;
    dscp = learnt_dscp;
    log_line(LOG_NETWORK, 8, "LLDP: VLAN=%d, Priority=%d, DSCP=%d", vlan_id, vlan_priority, dscp);
    start_dhcp();
}

void lldp::start_dhcp() {
    if (bring_up_done) return;
    bring_up_done = true;
    if (vlan_id == 0) {
        vlan_id = ::vlan_id;
        vlan_priority = vlan_prio;
    }
    interface_in_use = interface_name;
    if (vlan_id > 0) {
        log_line(LOG_NETWORK, 5, "Using VLAN %d", vlan_id);
        interface_in_use = str::sprintf("%s.%d", interface_name, vlan_id);
        if (!created_vlans.contains(vlan_id)) {
            created_vlans.insert(vlan_id);
            str name = interface_name;
            platform::create_vlan_interface(name.c_str(), vlan_id, vlan_priority);
        }
    }
    default_interface_index = get_interface_index(interface_in_use);
    if (system_ipv4) {
        const str address = utils::compact_ip(ip_adr);
        const str mask = utils::compact_ip(netmask);
        if (use_dhcp == "false" && static_ipv4_usable(address, mask)) {
            if (lldp_dhcp_calls.stop_dhcp) lldp_dhcp_calls.stop_dhcp(interface_in_use);
            if (lldp_dhcp_calls.set_static)
                lldp_dhcp_calls.set_static(interface_in_use, address, mask, utils::compact_ip(gateway));
        } else if (lldp_dhcp_calls.start_dhcp) {
            lldp_dhcp_calls.start_dhcp(interface_in_use);
        }
    }
    if (system_ipv6 && lldp_dhcp_calls.start_dhcp6) lldp_dhcp_calls.start_dhcp6(interface_in_use);
}
