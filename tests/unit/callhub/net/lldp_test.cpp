// LLDPDUs and the network bring-up, on the test's clock, against a switch played by the test.
#include <algorithm>

#include "callhub/net/lldp/lldp.h"
#include "callhub/net/lldp/lldp_packet.h"
#include "runtime/net/address.h"
#include "tests/unit/callhub/net/lldp_fixture.h"

namespace {

str tlv(int type, const str& value) {
    return byte_writer().u16(type << 9 | value.length()).bytes(value).result();
}

str med(int subtype, const str& value) {
    return tlv(127, from_hex("0012BB") + str(static_cast<unsigned char>(subtype), 1) + value);
}

// A switch's LLDPDU with LLDP-MED capabilities of `device_type` and a network policy.
str switch_frame(int device_type, int application, uint32_t policy) {
    return byte_writer()
        .bytes(str(lldp_multicast, 6))
        .bytes(from_hex("02AABBCCDDEE"))
        .u16(ethertype_lldp)
        .bytes(tlv(1, from_hex("0402AABBCCDDEE")))
        .bytes(tlv(2, from_hex("0570"))) // "p"
        .bytes(tlv(3, from_hex("0078")))
        .bytes(med(1, byte_writer().u16(0x0023).u8(device_type).result()))
        .bytes(med(2, byte_writer().u8(application).u24(policy).result()))
        .u16(0)
        .result();
}

constexpr uint32_t voice_vlan_20 = 0x400000 | 20 << 9 | 5 << 6 | 46;

std::vector<std::pair<int, str>> tlvs_of(const str& frame) {
    std::vector<std::pair<int, str>> found;
    const lldp_packet parsed(frame.substr(ethernet_header_size));
    for (const lldp_tlv& t : parsed.tlvs) found.emplace_back(t.type, t.value);
    return found;
}

TEST(lldp_packet, tlvs_are_written_in_order_and_read_back_as_far_as_they_are_whole) {
    lldp_packet out;
    out.add_option(1, from_hex("0501C0A80114"));
    out.add_option(127, from_hex("0012BB 02 01 40296E"));
    out.add_option(127, from_hex("0012BB 02 01 800000")); // only the first policy counts
    out.add_option(127, from_hex("00120F 01 03 6600 0010"));
    out.add_option(4, str('x', 600));
    const str frame = out.serialize(from_hex("02564B000001"));
    EXPECT_EQ(frame.leftstr(14), from_hex("0180C200000E 02564B000001 88CC"));
    EXPECT_EQ(frame.substr(14, 8), from_hex("0206 0501C0A80114"));
    EXPECT_EQ(frame.rightstr(2), from_hex("0000"));

    const lldp_packet in(frame.substr(ethernet_header_size));
    ASSERT_EQ(in.tlvs.size(), 5);
    EXPECT_EQ(in.tlvs.back().value.length(), lldp_max_value_length)
        << "a value is cut to what 9 bits can say";
    EXPECT_EQ(in.get_tia_option(2), from_hex("01 40296E"));
    EXPECT_EQ(in.get_tia_option(1), str());

    const struct {
        const char* what;
        const char* bytes;
        int tlvs;
    } truncated[] = {
        {"an End TLV stops the walk", "0202 AAAA 0000 0202 BBBB", 1},
        {"a value past the end is taken as far as it goes", "0202 AAAA 0205 BB", 2},
        {"a lone header byte is dropped", "0202 AAAA 02", 1},
        {"nothing at all", "", 0},
    };
    for (const auto& c : truncated) EXPECT_EQ(lldp_packet(from_hex(c.bytes)).tlvs.size(), c.tlvs) << c.what;
}

TEST(lldp_link_text, the_last_up_port_gives_the_mau_type) {
    const struct {
        const char* text;
        int mau;
    } cases[] = {
        {"eth1: port 0: UP phy,Speed=100,Duplex=Full\n", 16},
        {"eth1: port 0: UP phy,Speed=100,Duplex=full", 16},
        {"eth1: port 0: UP phy,Speed=100,Duplex=Half", 15},
        {"eth1:  port 0:   UP phy, Speed = 10 ,Duplex= Full", 11},
        {"eth1: port 0: UP phy,Speed=10,Duplex=Half", 10},
        {"eth1: port 0: UP phy,Speed=1000,Duplex=Full", 0},
        {"eth1: port 0: DOWN phy,Speed=100,Duplex=Full", 0},
        {"eth1: port 0: UP phy,Speed=10,Duplex=Full\neth1: port 1: DOWN phy,Speed=100,Duplex=Full", 11},
        {"eth1: port 0: UP phy,Speed=10,Duplex=Full\neth1: port 1: UP phy,Speed=100,Duplex=Half", 15},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(mau_type_from_link_text(c.text), c.mau) << c.text;
}

TEST(lldp_static_address, only_a_usable_address_and_a_contiguous_mask_are_applied) {
    const struct {
        const char* address;
        const char* netmask;
        bool usable;
    } cases[] = {
        {"192.168.1.20", "255.255.255.0", true}, {"10.0.0.1", "128.0.0.0", true},
        {"10.0.0.1", "255.255.255.254", true},   {"10.0.0.0", "255.0.0.0", false},
        {"0.0.0.5", "255.0.0.0", false},         {"0.0.0.0", "255.0.0.0", false},
        {"10.0.0.1", "255.0.255.0", false},      {"10.0.0.1", "255.255.255.255", false},
        {"10.0.0.1", "0.0.0.0", false},          {"10.0.0.1", "::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_ipv4_usable(utils::compact_ip(c.address), utils::compact_ip(c.netmask)), c.usable)
            << c.address << " " << c.netmask;
}

using lldp_bring_up = lldp_fixture;

TEST_F(lldp_bring_up, the_advertisement_shows_the_address_once_known) {
    asset_id = "desk 7";
    base().interface_name = base_interface;
    base().setup_packet();
    auto sent = tlvs_of(base().advertisement.serialize(utils::mac_bytes()));
    ASSERT_EQ(sent.size(), 17);
    EXPECT_EQ(sent[0], std::make_pair(1, from_hex("0501 00000000")));
    EXPECT_EQ(sent[1], std::make_pair(2, from_hex("03 02564B000001")));
    EXPECT_EQ(sent[2], std::make_pair(3, from_hex("0078")));
    EXPECT_EQ(sent[3], std::make_pair(4, str("NET")));
    EXPECT_EQ(sent[4], std::make_pair(5, str("VelkTech_00:00:01")));
    EXPECT_EQ(sent[5], std::make_pair(6, str("velk z7, SW 9.1.70")));
    EXPECT_EQ(sent[6], std::make_pair(7, from_hex("00200020")));
    EXPECT_EQ(sent[7], std::make_pair(127, from_hex("00120F01 03 6600 0010")))
        << "the host's link reads 100 full";
    EXPECT_EQ(sent[8], std::make_pair(127, from_hex("0012BB01 0023 03")));
    EXPECT_EQ(sent[9], std::make_pair(127, from_hex("0012BB02 01 800000")));
    EXPECT_EQ(sent[15], std::make_pair(127, from_hex("0012BB0A") + "z7"));
    EXPECT_EQ(sent[16], std::make_pair(127, from_hex("0012BB0B") + "desk 7"));

    lldp::set_management_address(utils::compact_ip("192.168.1.20"));
    base().setup_packet();
    sent = tlvs_of(base().advertisement.serialize(utils::mac_bytes()));
    ASSERT_EQ(sent.size(), 18);
    EXPECT_EQ(sent[0], std::make_pair(1, from_hex("0501 C0A80114")));
    EXPECT_EQ(sent[7], std::make_pair(8, from_hex("05 01 C0A80114 01 00000000 00")));
    EXPECT_EQ(sent[10], std::make_pair(127, from_hex("0012BB02 01 000000"))) << "untagged, no DSCP learnt";

    asset_id = str('a', 700);
    base().setup_packet();
    sent = tlvs_of(base().advertisement.serialize(utils::mac_bytes()));
    EXPECT_EQ(sent.back().second.length(), lldp_max_value_length);
}

TEST_F(lldp_bring_up, without_802_1x_lldp_goes_out_at_0_1_2_dhcp_starts_at_3_and_lldp_again_at_33) {
    start();
    EXPECT_EQ(port.frames(ethertype_lldp).size(), 1);
    clock.advance_s(1);
    EXPECT_EQ(port.frames(ethertype_lldp).size(), 1);
    clock.advance_s(1);
    EXPECT_EQ(port.frames(ethertype_lldp).size(), 1);
    EXPECT_TRUE(take_dhcp_calls().empty());
    clock.advance_s(1);
    EXPECT_TRUE(port.frames(ethertype_lldp).empty());
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0", "start6 velk0"}));
    EXPECT_EQ(default_interface_index, static_cast<int>(if_nametoindex("velk0")));
    clock.advance_s(29);
    EXPECT_TRUE(port.frames(ethertype_lldp).empty());
    clock.advance_s(1);
    EXPECT_EQ(port.frames(ethertype_lldp).size(), 1);
}

TEST_F(lldp_bring_up, a_voice_policy_before_the_bring_up_takes_its_vlan_at_once) {
    start();
    port.send(switch_frame(4, 1, voice_vlan_20));
    serve();
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0.20", "start6 velk0.20"}));
    EXPECT_NE(output_of("ip link show velk0.20").find("mtu 1496"), std::string::npos);
    EXPECT_EQ(default_interface_index, static_cast<int>(if_nametoindex("velk0.20")));
    clock.advance_s(3);
    EXPECT_TRUE(take_dhcp_calls().empty()) << "the 3-second tick brings nothing up twice";

    lldp::set_management_address(utils::compact_ip("192.168.1.20"));
    EXPECT_EQ(base().network_policy(), 0x40296Eu);
}

TEST_F(lldp_bring_up, a_policy_after_the_bring_up_only_shows_in_the_advertisement) {
    start();
    clock.advance_s(3);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0", "start6 velk0"}));
    port.send(switch_frame(4, 1, voice_vlan_20));
    serve();
    EXPECT_TRUE(take_dhcp_calls().empty());
    lldp::set_management_address(utils::compact_ip("192.168.1.20"));
    EXPECT_EQ(base().network_policy(), 0x40296Eu);
}

TEST_F(lldp_bring_up, policies_of_another_kind_or_from_an_endpoint_change_nothing) {
    start();
    port.send(switch_frame(4, 2, voice_vlan_20));
    port.send(switch_frame(4, 1, voice_vlan_20 & ~0x400000u));
    port.send(switch_frame(3, 1, voice_vlan_20));
    port.send(switch_frame(1, 1, voice_vlan_20));
    serve();
    EXPECT_TRUE(take_dhcp_calls().empty());
    EXPECT_EQ(base().vlan_id, 0);
    clock.advance_s(3);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0", "start6 velk0"}));
}

TEST_F(lldp_bring_up, the_vlan_setting_is_used_when_the_switch_names_none) {
    vlan_id = 20;
    vlan_prio = 3;
    start();
    clock.advance_s(3);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0.20", "start6 velk0.20"}));
    lldp::set_management_address(utils::compact_ip("192.168.1.20"));
    EXPECT_EQ(base().network_policy(), 0x400000u + 20 * 512 + 3 * 64);
}

TEST_F(lldp_bring_up, a_static_address_is_applied_only_when_dhcp_is_exactly_false_and_the_address_is_usable) {
    ip_adr = "192.168.1.20";
    netmask = "255.255.255.0";
    gateway = "192.168.1.1";
    const struct {
        const char* dhcp;
        const char* netmask;
        std::vector<std::string> calls;
    } cases[] = {
        {"false",
         "255.255.255.0",
         {"stop4 velk0", "static velk0 192.168.1.20 255.255.255.0 192.168.1.1", "start6 velk0"}},
        {"False", "255.255.255.0", {"start4 velk0", "start6 velk0"}},
        {"false", "255.0.255.0", {"start4 velk0", "start6 velk0"}},
        {"false", "255.255.255.255", {"start4 velk0", "start6 velk0"}},
    };
    for (const auto& c : cases) {
        use_dhcp = c.dhcp;
        netmask = c.netmask;
        base().stop();
        take_dhcp_calls();
        start();
        clock.advance_s(3);
        EXPECT_EQ(take_dhcp_calls(), c.calls) << c.dhcp << " " << c.netmask;
    }
}

TEST_F(lldp_bring_up, a_link_that_goes_down_stops_the_clients_of_the_vlan_too_and_up_again_starts_anew) {
    start();
    port.send(switch_frame(4, 1, voice_vlan_20));
    serve();
    take_dhcp_calls();
    base().stop();
    EXPECT_EQ(take_dhcp_calls(),
              (std::vector<std::string>{"stop4 velk0", "stop6 velk0", "stop4 velk0.20", "stop6 velk0.20"}));
    EXPECT_EQ(base().vlan_id, 0);
    EXPECT_FALSE(base().timer.active());
    port.send(switch_frame(4, 1, voice_vlan_20)); // queued before the link went
    serve();
    EXPECT_TRUE(take_dhcp_calls().empty());
    EXPECT_EQ(base().vlan_id, 0);

    port.frames(ethertype_lldp);
    base().start(base_interface);
    EXPECT_EQ(port.frames(ethertype_lldp).size(), 1);
    clock.advance_s(3);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0", "start6 velk0"}));
}

TEST_F(lldp_bring_up, a_start_after_a_boot_without_link_learns_the_vlan_of_the_new_port) {
    start();
    clock.advance_s(3);
    take_dhcp_calls();
    base().start(base_interface);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"stop4 velk0", "stop6 velk0"}));
    port.send(switch_frame(4, 1, voice_vlan_20));
    serve();
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0.20", "start6 velk0.20"}));
}

TEST_F(lldp_bring_up, without_a_usable_interface_no_socket_opens_but_the_bring_up_still_runs) {
    setenv("VELK_INTERFACE", "velk9", 1);
    lldp::clients["velk9"].start("velk9");
    EXPECT_FALSE(lldp::clients["velk9"].lldp_socket.is_open());
    clock.advance_s(3);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk9", "start6 velk9"}));
    EXPECT_TRUE(port.frames(ethertype_lldp).empty());
}

} // namespace
