// The DHCPv6 client (RFC 3315): one for each interface name in dhcp6::clients. Three seconds after its start
// it decides how to work: when the machine already has a global IPv6 address (one formed from router
// advertisements, say) it only asks for configuration; otherwise it takes an address of its own and puts it
// on the interface as a /64. What it learns goes to the DNS resolver through its globals and to NTP slot 2
// (dhcp6::slot2_ntp_server).
#pragma once

#include <cstdint>

#include "runtime/containers/smap.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/time/timestamp.h"

class select_set;

// One message: the type and transaction id, then the options, each a 2-byte code, a 2-byte length and the
// value.
class dhcp6_packet {
public:
    dhcp6_packet() = default;
    explicit dhcp6_packet(const str& bytes) { parse(bytes); }

    void parse(const str& bytes);
    void set_type_id(int type, const str& xid);
    // A value longer than the length field can say is cut.
    void add_option(int code, const str& value);
    str serialize() const { return header + options; }
    str get_option(int code, int n = 0) const; // the n-th with that code, from 0; empty when none

    int type() const { return header[0]; }
    str transaction_id() const { return header.substr(1, 3); }

    str header;
    str options;
};

class dhcp6 {
public:
    enum state_t { INITIAL, SOLICIT, REQUEST, BOUND, RENEW, REBIND, STATELESS, FAILED };
    static constexpr const char* state_names[] = {"INITIAL", "SOLICIT", "REQUEST",   "BOUND",
                                                  "RENEW",   "REBIND",  "STATELESS", "FAILED"};

    static constexpr int client_port = 546;
    static constexpr int server_port = 547;
    static constexpr int start_delay_s = 3;
    static constexpr int retransmission_s = 1;
    static constexpr int max_retransmissions = 3;
    static constexpr int failed_wait_s = 60;

    static smap<str, dhcp6> clients;
    static str slot2_ntp_server; // bracketed text of the first address of option 31: NTP slot 2 is to ask it
    static const char* addresses_file; // the machine's IPv6 addresses, as the kernel lists them

    static void collect_sockets(select_set& sets);
    static void serve_sockets(const select_set& ready);

    void start(const str& ifname);
    void stop();
    void process_data();
    void process_message(const str& bytes); // one datagram, as process_data reads it

    static void renew_callback(const str& ifname);
    static void resend_callback(const str& ifname);

    descriptor socket;
    dhcp6_packet outgoing;
    timeout retransmission_timer;
    int retransmission_count = 0;
    str interface_name;
    str client_duid;
    ip_port destination;
    rtimestamp start_time;
    str iaid;
    str server_ia_na;
    str server_duid;
    str transaction_id;
    str address;
    state_t state = INITIAL;
    timeout t1_timer;
    timeout t2_timer;

private:
    void goto_state(state_t next);
    void send_message();
    void build_state_message();
    void send_solicit();
    void send_request(int type);
    void send_information_request();
    void process_advertise(const dhcp6_packet& advertise);
    bool process_reply(const dhcp6_packet& reply);
    void take_configuration(const dhcp6_packet& reply);
    void register_renew(uint32_t t1, uint32_t t2);
    void renew();
    void resend();
    bool has_global_address() const;
    void configure_address();
    str get_duid() const;
    str elapsed_time() const;
};
