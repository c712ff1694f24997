// The base's Ethernet interface as one end of a veth pair in a network namespace of the test's own, with the
// switch's end open to the test as a raw socket. The kernel has no 802.1Q here, so a VLAN is a second veth
// named as the sub-interface would be.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callhub/net/lldp/lldp.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/mac_address.h"
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

// The switch's end of a veth pair, on a packet socket: it sends frames to the base and sees what the base
// sends.
struct switch_port {
    static constexpr int ethernet_address_bytes = 6;
    static constexpr int ethernet_header_bytes = 14; // two addresses and the EtherType
    static constexpr int ethertype_at = 12;
    static constexpr int quiet_ms = 20; // no frame for so long: all that was sent has arrived

    explicit switch_port(const char* name) {
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
        sockaddr_ll local{};
        local.sll_family = AF_PACKET;
        local.sll_protocol = htons(ETH_P_ALL);
        local.sll_ifindex = static_cast<int>(if_nametoindex(name));
        index = local.sll_ifindex;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }
    ~switch_port() { close(fd); }

    // The frames of one EtherType that have arrived, in order.
    std::vector<str> frames(int ethertype) {
        std::vector<str> found;
        unsigned char buffer[2048];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, quiet_ms) != 1) break;
            sockaddr_ll from{};
            socklen_t size = sizeof from;
            const ssize_t got =
                recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (got < ethernet_header_bytes || from.sll_pkttype == PACKET_OUTGOING) continue;
            if ((buffer[ethertype_at] << 8 | buffer[ethertype_at + 1]) == ethertype)
                found.emplace_back(buffer, static_cast<int>(got));
        }
        return found;
    }

    void send(const str& frame) {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = index;
        to.sll_halen = ethernet_address_bytes;
        memcpy(to.sll_addr, frame.cbuffer(), ethernet_address_bytes); // the frame's destination
        ASSERT_EQ(sendto(fd, frame.cbuffer(), frame.length(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  frame.length());
    }

    int fd = -1;
    int index = 0;
};

// What the bring-up asked of the DHCP clients, one line per call: "start4 velk0".
inline std::vector<std::string> dhcp_calls;

// Comes first, so that the sockets of the test are made inside the namespace.
struct own_network {
    own_network() {
        EXPECT_EQ(unshare(CLONE_NEWNET), 0);
        output_of(
            "ip link set lo up && ip link add velk0 address 02:56:4b:00:00:01 type veth peer name sw0 && "
            "ip link add velk0.20 address 02:56:4b:00:00:01 type veth peer name sw20 && "
            "ip link set sw0 up && ip link set velk0 up && ip link set sw20 up");
    }
};

struct lldp_fixture : testing::Test, own_network {
    static constexpr const char* base_interface = "velk0";

    lldp_fixture() {
        setenv("VELK_INTERFACE", base_interface, 1);
        apply_setting_defaults();
        mac_addr = "02564B000001";
        lldp_dhcp_calls = {
            [](const str& i) { dhcp_calls.push_back("start4 " + to_string(i)); },
            [](const str& i) { dhcp_calls.push_back("stop4 " + to_string(i)); },
            [](const str& i, const str& a, const str& m, const str& g) {
                dhcp_calls.push_back(
                    "static " + to_string(i) + " " + to_string(utils::readable_ip(a, false)) + " " +
                    to_string(utils::readable_ip(m, false)) + " " + to_string(utils::readable_ip(g, false)));
            },
            [](const str& i) { dhcp_calls.push_back("start6 " + to_string(i)); },
            [](const str& i) { dhcp_calls.push_back("stop6 " + to_string(i)); },
        };
    }
    ~lldp_fixture() override { lldp::clients.clear(); }

    lldp& base() { return lldp::clients[base_interface]; }
    void start() { lldp::start_on_ethernet(); }

    // Hands over what the base's sockets hold, as the main loop would: a pass for each frame that arrives.
    void serve() {
        for (;;) {
            pollfd ready[2] = {{base().lldp_socket, POLLIN, 0}, {base().eapol_socket, POLLIN, 0}};
            if (poll(ready, 2, 100) <= 0) return;
            select_set sets;
            lldp::collect_sockets(sets);
            sets.wait_and_serve(lldp::serve_sockets);
        }
    }

    std::vector<std::string> take_dhcp_calls() { return std::exchange(dhcp_calls, {}); }

    test_clock clock;
    switch_port port{"sw0"};
};
