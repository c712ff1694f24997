// The network bring-up of the Ethernet interface: optional IEEE 802.1X authentication (callhub/net/eapol/),
// then LLDP-MED advertisements towards the switch, then, three seconds on, the choice of the interface (the
// plain one, or the 802.1Q VLAN learnt from the switch's voice policy or set in the settings) and the start
// of DHCP or of the static address. One object per interface in `lldp::clients`; the link monitor starts and
// stops them as the link comes and goes.
#pragma once

#include <cstdint>

#include "callhub/net/lldp/lldp_packet.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/string/str.h"

class select_set;
struct eap_packet;

// What the bring-up asks of the DHCP clients (callhub/net/lldp/dhcp_calls.cpp). Tests put their own calls in;
// a call left null is not made.
struct bring_up_dhcp_calls {
    void (*start_dhcp)(const str& interface) = nullptr;
    void (*stop_dhcp)(const str& interface) = nullptr;
    // The static configuration: address, netmask and gateway in compact form, no broadcast address.
    void (*set_static)(const str& interface, const str& address, const str& netmask,
                       const str& gateway) = nullptr;
    void (*start_dhcp6)(const str& interface) = nullptr;
    void (*stop_dhcp6)(const str& interface) = nullptr;
};
extern bring_up_dhcp_calls lldp_dhcp_calls;

class lldp {
public:
    enum state_type {
        state_idle = 0,
        state_eapol_start = 1, // EAPOL-Starts are being sent
        state_eap = 2,         // an EAP exchange has begun
        state_lldp = 3,
    };

    static constexpr int ticks_before_bring_up = 3;
    static constexpr int tick_s = 1;
    static constexpr int advertise_s = 30;
    // How long an authenticator may stay silent in the middle of an exchange before LLDP goes on without it.
    static constexpr int eap_silence_s = 30;

    static smap<str, lldp> clients;

    // The entry of the Ethernet interface, started; nothing on a host that named no interface.
    static void start_on_ethernet();
    static void collect_sockets(select_set& sets);
    static void serve_sockets(const select_set& ready);
    static void set_management_address(const str& address);
    static void resend_proc(const str& interface);

    void start(const str& interface);
    void stop();
    void start_lldp();
    void setup_packet();
    void process_lldp(const str& frame);
    void start_dhcp();

    // 802.1X, in callhub/net/eapol/supplicant.cpp.
    void start_eapol();
    void process_eap(const str& frame);
    void send_eap_response(unsigned char identifier, unsigned char type, const str& data);
    void send_eap(const str& payload);

    // The policy bytes of the advertisement, a 24-bit number.
    uint32_t network_policy() const;

    int state = state_idle;
    descriptor eapol_socket;
    descriptor lldp_socket;
    str interface_name;
    str management_address; // compact IPv4, empty until an address is applied
    lldp_packet advertisement;
    timeout timer;
    int tick_count = 0;
    int vlan_id = 0;
    int vlan_priority = 0;
    int dscp = 0;
    bool bring_up_done = false;
    str interface_in_use; // where the bring-up started the DHCP clients
    bool stopped = false; // from a stop to the next start: the link is down

private:
    void lldp_tick();
    void eapol_tick();
    void answer_request(const eap_packet& packet);
    void send_frame(int fd, int ethertype, const str& frame);
    void stop_dhcp_clients(const str& interface);
};

// The driver's link text, one line a port (platform::read_link_state), as far as link_text_bytes hold it.
constexpr int link_text_bytes = 1024;
str read_link_text();
// The operational MAU type from the driver's link text: 10BASE-T and 100BASE-TX, half or full; 0 else.
int mau_type_from_link_text(const str& text);
// A static address and netmask the bring-up may apply.
bool static_ipv4_usable(const str& address, const str& netmask);
