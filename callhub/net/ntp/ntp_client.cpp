#include "callhub/net/ntp/ntp_client.h"

#include <sys/time.h>

#include "callhub/net/address_families.h"
#include "callhub/net/dns/host_address.h"
#include "callhub/net/ntp/ntp_packet.h"
#include "callhub/shell/command_link.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/socket.h"
#include "runtime/text/header_values.h"
#include "runtime/time/timestamp.h"

std::array<ntp_client, ntp_client::slot_count> ntp = [] {
    std::array<ntp_client, ntp_client::slot_count> slots;
    for (int i = 0; i < ntp_client::slot_count; ++i) slots[i].slot_index = i;
    return slots;
}();
int32_t ntp_offset = 0;
bool ntp_locked = false;
int ntp_locked_slot = 0;
bool ntp_report_offset = true;

namespace {

// Makes the next try the hour's wait.
constexpr int try_count_long_wait = 99;

int64_t offset_seconds() {
    return ntp_offset;
}

bool locked_elsewhere(int slot) {
    return ntp_locked && ntp_locked_slot != slot;
}

int destination_port(const str& server_text) {
    const int port = get_via_port(server_text).value();
    return port > 0 && port < 65536 ? port : ntp_default_port;
}

void report_offset() {
    send_command(cmd_get_tlv_str(CMD_TIME_DIFF, cmd_get_tlv_long(TLV_TIMEDIFF, ntp_offset)));
    ntp_report_offset = false;
}

} // namespace

void ntp_client::start_client() {
    const str host = get_via_adr(server);
    if (host.empty()) return;
    if (!utils::need_dns(host)) {
        send_ntp_packet(server);
        schedule_next();
        return;
    }
    log_line(LOG_NETWORK, 8, "NTP: Trying to resolve %s", host);
    str address;
    switch (lookup_host_address(host, system_ipv4, system_ipv6,
                                callback_argument(ntp_start_client_slot, slot_index), address)) {
    case host_lookup::waiting: return;
    case host_lookup::found: send_ntp_packet(utils::readable_ip(address, true)); break;
    case host_lookup::failed:
        log_line(LOG_GENERAL, 1, "NTP: DNS resolution for %s failed", host);
        try_count = try_count_long_wait;
        break;
    }
    schedule_next();
}

void ntp_client::send_ntp_packet(const str& server_text) {
    if (locked_elsewhere(slot_index)) return;
    last_destination = ip_port(utils::compact_ip(get_via_adr(server_text)), destination_port(server_text));
    const bool destination_ipv6 = utils::ipv6(last_destination.address);
    // A socket serves one family, and a slot's server may change its own.
    if (socket.is_open() && destination_ipv6 != ipv6) socket.reset();
    ipv6 = destination_ipv6;
    if (!socket.is_open()) socket = utils::open_udp_socket(0, ipv6);
    if (socket.is_open()) utils::send_udp_packet(socket, last_destination, build_ntp_request());
}

void ntp_client::schedule_next() {
    ++try_count;
    if (try_count == tries_per_burst && slot_index == ntp_locked_slot) {
        log_line(LOG_NETWORK, 5, "NTP server %s timed out", server);
        ntp_locked = false;
    }
    int delay_s = burst_delay_s;
    if (try_count >= tries_per_burst) {
        delay_s = long_wait_s;
        try_count = 0;
    }
    timer.callback(rtimestamp::s2ticks(delay_s), callback_argument(ntp_start_client_slot, slot_index));
}

void ntp_client::process_packet(const str& payload, const ip_port& source) {
    if (payload.length() < ntp_answer_min_size) return;
    if (!(source == last_destination)) return;
    if (locked_elsewhere(slot_index)) return;
    const std::optional<ntp_answer> answer = parse_ntp_answer(payload);
    if (!answer) return;
    if (!ntp_locked) {
        log_line(LOG_NETWORK, 8, "Use NTP server %s", server);
        ntp_locked = true;
        ntp_locked_slot = slot_index;
    }
    utils::seed(answer->seed_material);
    timeval now{};
    gettimeofday(&now, nullptr);
    ntp_offset = ntp_offset_from(answer->transmit_seconds, now.tv_sec);
    atimestamp::offset_seconds = offset_seconds;
    if (ntp_report_offset) report_offset();
    try_count = try_count_long_wait;
    schedule_next();
}

void ntp_client::collect_sockets(select_set& sets) {
    for (const ntp_client& slot : ntp) sets.watch_read(slot.socket);
}

void ntp_client::serve_sockets(const select_set& ready) {
    for (ntp_client& slot : ntp) {
        if (!ready.readable(slot.socket)) continue;
        ip_port source;
        const str payload = slot.ipv6 ? utils::recv_udp_packet6(slot.socket, source)
                                      : utils::recv_udp_packet4(slot.socket, source);
        slot.process_packet(payload, source);
    }
}

void ntp_start_client_slot(int n) {
    if (n >= 0 && n < ntp_client::slot_count) ntp[n].start_client();
}

void ntp_start_slot(int n, const str& server_text) {
    if (n < 0 || n >= ntp_client::slot_count) return;
    ntp[n].server = server_text;
    ntp[n].start_client();
}

void ntp_gettimeofday(unsigned long long& ms) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const int64_t corrected = int64_t{now.tv_sec} * 1000 + now.tv_usec / 1000 + int64_t{ntp_offset} * 1000;
    ms = static_cast<unsigned long long>(corrected);
}
