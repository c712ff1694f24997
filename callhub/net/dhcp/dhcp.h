// The DHCPv4 client (RFC 2131): one for each interface name in dhcp::clients. Until its first lease it talks
// through a packet socket and frames its messages itself, since the interface has no address yet; once bound
// it uses a UDP socket on port 68. What it learns goes to the interface, to the DNS resolver and provisioning
// through their globals, and to the NTP server of slot 1 (dhcp::slot1_ntp_server).
//
// A lease does not expire: a client that can no longer renew keeps its address and keeps asking.
#pragma once

#include "callhub/net/dhcp/dhcp_packet.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/time/timestamp.h"

class select_set;

// The interface's index, 0 when it is unknown or not ours.
int get_interface_index(const str& name);

// Run when DHCP has applied a new address: start-up hands it a provisioning pass.
extern void (*on_address_applied)();

class dhcp {
public:
    enum state_type { INIT, SELECTING, REQUESTING, REBINDING, BOUND, RENEWING };
    static constexpr const char* state_names[] = {"INIT",      "SELECTING", "REQUESTING",
                                                  "REBINDING", "BOUND",     "RENEWING"};

    static constexpr int server_port = 67;
    static constexpr int client_port = 68;
    // Requests for an offer that go unanswered before the client looks for a server again.
    static constexpr int max_requests_for_offer = 4;

    static smap<str, dhcp> clients;
    static str slot1_ntp_server; // dotted text of the first address of option 42: NTP slot 1 is to ask it
    static const str c_0_0_0_0;

    static void collect_sockets(select_set& sets);
    static void serve_sockets(const select_set& ready);

    void start(const str& ifname);
    void stop();
    // 4-byte addresses; an empty broadcast is computed, and an empty netmask leaves the interface's own.
    void set(const str& address, const str& netmask, const str& broadcast, const str& gateway);
    void set() { set(c_0_0_0_0, c_0_0_0_0, c_0_0_0_0, c_0_0_0_0); } // removes the address
    void process_data(const str& bytes);

    static void resend_proc(const str& ifname);
    static void t1_callback(const str& ifname);
    static void t2_callback(const str& ifname);

    state_type state = INIT;
    descriptor socket;
    bool packet_phase = false;
    str interface_name;
    ip_port destination;
    timeout t1_timer, t2_timer;
    rtimestamp start_time;
    str xid;
    str current_address; // sent as ciaddr
    str offered_address;
    str server_identifier;
    dhcp_packet outgoing;
    timeout retransmission_timer;
    int retransmission_delay_s = 0;
    int unanswered_requests = 0; // transmissions of the REQUEST for an offer
    str applied_address;

private:
    void clear();
    void restart();
    void goto_state(state_type next);
    void send_dhcp_discover();
    void send_dhcp_request();
    void build_message(int type, bool with_offer);
    void send_dhcp_packet();
    void repeat_request(bool first);
    void resend_request();
    void set_timers(const dhcp_packet& ack);
    void recv_dhcp_offer(const dhcp_packet& offer);
    void recv_dhcp_ack(const dhcp_packet& ack);
    void recv_dhcp_nack();
    void take_configuration(const dhcp_packet& ack);
    void t1_expires();
    void t2_expires();
    void create_raw_socket();
    void create_udp_socket();
};
