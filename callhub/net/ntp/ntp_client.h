// Network time: three SNTP client slots, each with its own server (0 the configured one, 1 from DHCPv4,
// 2 from DHCPv6). The first slot whose answer is accepted is locked: from then on only it asks and only its
// answers count, until five of its requests in a row go unanswered. The system clock is never set; the offset
// in whole seconds is added to it where callhub reads wall-clock time.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"

class select_set;

class ntp_client {
public:
    static constexpr int slot_count = 3;
    static constexpr int slot_configured = 0; // the server of the ntp_server setting
    static constexpr int slot_dhcp4 = 1;
    static constexpr int slot_dhcp6 = 2;
    static constexpr int tries_per_burst = 5;
    static constexpr int burst_delay_s = 5;
    static constexpr int long_wait_s = 3600;

    static void collect_sockets(select_set& sets);
    static void serve_sockets(const select_set& ready);

    void start_client(); // with the server text set before; the try count is kept
    void send_ntp_packet(const str& server_text);
    void schedule_next();
    void process_packet(const str& payload, const ip_port& source);

    descriptor socket;
    str server;
    int slot_index = 0;
    bool ipv6 = false; // of the last destination, which the socket was opened for
    int try_count = 0;
    timeout timer;
    ip_port last_destination;
};

extern std::array<ntp_client, ntp_client::slot_count> ntp;
extern int32_t ntp_offset;
extern bool ntp_locked;
extern int ntp_locked_slot;
extern bool ntp_report_offset;

// The timer and DNS callback of slot n; nothing for n of 3 or more.
void ntp_start_client_slot(int n);
// Sets a slot's server text and starts it: slot 0 from the setting, 1 and 2 from the DHCP clients.
void ntp_start_slot(int n, const str& server_text);
// Milliseconds since 1970 by the system clock, corrected by the learnt offset.
void ntp_gettimeofday(unsigned long long& ms);
