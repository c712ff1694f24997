#include "callhub/net/dhcp/dhcp6.h"

#include <netinet/in.h>

#include "callhub/net/dhcp/dhcp.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/shell/settings/setting_table.h"
#include "platform/platform.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/net/mac_address.h"
#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

smap<str, dhcp6> dhcp6::clients;
str dhcp6::slot2_ntp_server;
const char* dhcp6::addresses_file = "/proc/net/if_inet6";

namespace {

enum message_type {
    MSG_SOLICIT = 1,
    MSG_ADVERTISE = 2,
    MSG_REQUEST = 3,
    MSG_RENEW = 5,
    MSG_REBIND = 6,
    MSG_REPLY = 7,
    MSG_INFORMATION_REQUEST = 11,
};

enum option_code {
    OPTION_CLIENTID = 1,
    OPTION_SERVERID = 2,
    OPTION_IA_NA = 3,
    OPTION_IAADDR = 5,
    OPTION_ORO = 6,
    OPTION_ELAPSED_TIME = 8,
    OPTION_STATUS_CODE = 13,
    OPTION_SIP_SERVER_D = 21,
    OPTION_SIP_SERVER_A = 22,
    OPTION_DNS_SERVERS = 23,
    OPTION_DOMAIN_LIST = 24,
    OPTION_SNTP_SERVERS = 31,
    OPTION_NEW_POSIX_TIMEZONE = 41,
    OPTION_NEW_TZDB_TIMEZONE = 42,
};

constexpr int status_success = 0;
constexpr int xid_bytes = 3;
constexpr int iaid_bytes = 4;
constexpr int ia_na_fixed_bytes = 12; // IAID, T1, T2
constexpr uint32_t solicit_t1_s = 3600;
constexpr uint32_t solicit_t2_s = 5400;
constexpr uint32_t default_t1_s = 3600;
constexpr uint64_t infinity = 0xFFFFFFFF;
constexpr int prefix_length = 64;
constexpr int max_elapsed = 0xFFFF;
constexpr int max_option_bytes = 0xFFFF;

dhcp6* find_client(const str& ifname) {
    auto found = dhcp6::clients.find(ifname);
    return found == dhcp6::clients.end() ? nullptr : &found->value;
}

str option_request() {
    byte_writer out;
    for (int code : {OPTION_SIP_SERVER_D, OPTION_SIP_SERVER_A, OPTION_DNS_SERVERS, OPTION_DOMAIN_LIST,
                     OPTION_SNTP_SERVERS, OPTION_NEW_POSIX_TIMEZONE, OPTION_NEW_TZDB_TIMEZONE})
        out.u16(code);
    return out.result();
}

str bracketed(const str& address) {
    return utils::readable_ip(address, true);
}

// The four consecutive addresses of option 23; a missing one empties its global.
void dhcp6_set_dns_servers(const str& value) {
    str* const servers[] = {&dynamic_dns6_server1, &dynamic_dns6_server2, &dynamic_dns6_server3,
                            &dynamic_dns6_server4};
    int at = 0;
    for (str* server : servers) {
        const str piece = value.substr(at, utils::ipv6_size);
        const str text = utils::ipv6(piece) ? bracketed(piece) : str();
        if (text != *server && !text.empty()) log_line(LOG_NETWORK, 7, "DHCPv6: Add DNS server %s", text);
        *server = text;
        at += utils::ipv6_size;
    }
}

// The first IA Address inside an IA_NA's options, or empty.
str first_ia_address(const str& ia_na) {
    byte_reader in(ia_na.substr(ia_na_fixed_bytes));
    while (in.remaining() >= 4) {
        const int code = in.u16();
        const str value = in.take(in.u16());
        if (!in.ok()) break;
        if (code == OPTION_IAADDR && value.length() >= utils::ipv6_size)
            return value.leftstr(utils::ipv6_size);
    }
    return {};
}

// ff02::1:2, All_DHCP_Relay_Agents_and_Servers (RFC 3315 5.1).
str all_agents() {
    return byte_writer().u16(0xFF02).zeros(10).u16(1).u16(2).result();
}

} // namespace

//  0      1                4
//  | type | transaction id | code | length | value | ...
void dhcp6_packet::parse(const str& bytes) {
    header.clear();
    options.clear();
    if (bytes.length() < 4) return;
    header = bytes.leftstr(4);
    options = bytes.substr(4);
}

void dhcp6_packet::set_type_id(int type, const str& xid) {
    header = byte_writer().u8(type).bytes(utils::padding(xid, xid_bytes, 0)).result();
    options.clear();
}

void dhcp6_packet::add_option(int code, const str& value) {
    const str cut = value.leftstr(max_option_bytes);
    options += byte_writer().u16(code).u16(cut.length()).bytes(cut).result();
}

str dhcp6_packet::get_option(int code, int n) const {
    byte_reader in(options);
    while (in.remaining() >= 4) {
        const int found = in.u16();
        const int length = in.u16();
        const str value = in.take(length < in.remaining() ? length : in.remaining());
        if (found == code && n-- == 0) return value;
    }
    return {};
}

void dhcp6::start(const str& ifname) {
    interface_name = ifname;
    client_duid = get_duid();
    start_time = rtimestamp::now();
    retransmission_count = 0;
    transaction_id = utils::generate_randstr(xid_bytes);
    destination = ip_port(all_agents(), server_port);
    t1_timer.callback(rtimestamp::s2ticks(start_delay_s), callback_argument(renew_callback, interface_name));
}

void dhcp6::stop() {
    retransmission_count = 0;
    retransmission_timer.clear();
    t1_timer.clear();
    t2_timer.clear();
    state = INITIAL;
}

void dhcp6::goto_state(state_t next) {
    if (next == state) return;
    log_line(LOG_NETWORK, 7, "DHCPv6 on %s goes to %S", interface_name, state_names[next]);
    state = next;
    if (next == FAILED)
        t1_timer.callback(rtimestamp::s2ticks(failed_wait_s),
                          callback_argument(renew_callback, interface_name));
}

// DUID-LL (RFC 3315 9.4): type 3, hardware type 1 (Ethernet), the MAC address.
str dhcp6::get_duid() const {
    return byte_writer().u16(3).u16(1).bytes(utils::hex2bin(mac_addr)).result();
}

str dhcp6::elapsed_time() const {
    const int64_t hundredths = rtimestamp::now().diff_ms(start_time) / 10;
    return byte_writer()
        .u16(static_cast<uint32_t>(hundredths > max_elapsed ? max_elapsed : hundredths))
        .result();
}

// Its multicast leaves by the interface in use, whatever the machine's routes say.
void dhcp6::send_message() {
    if (!socket.is_open()) {
        socket = utils::open_udp_socket(client_port, true);
        const int index = get_interface_index(interface_name);
        if (socket.is_open() && index > 0)
            utils::set_socket_option(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, index);
    }
    if (!socket.is_open()) {
        retransmission_timer.clear();
        return;
    }
    utils::send_udp_packet(socket, destination, outgoing.serialize());
    retransmission_timer.callback(rtimestamp::s2ticks(retransmission_s),
                                  callback_argument(resend_callback, interface_name));
}

void dhcp6::send_solicit() {
    outgoing.set_type_id(MSG_SOLICIT, transaction_id);
    outgoing.add_option(OPTION_CLIENTID, client_duid);
    outgoing.add_option(OPTION_ORO, option_request());
    outgoing.add_option(OPTION_ELAPSED_TIME, elapsed_time());
    outgoing.add_option(OPTION_IA_NA, byte_writer().bytes(iaid).u32(solicit_t1_s).u32(solicit_t2_s).result());
    send_message();
}

void dhcp6::send_request(int type) {
    outgoing.set_type_id(type, transaction_id);
    outgoing.add_option(OPTION_CLIENTID, client_duid);
    outgoing.add_option(OPTION_SERVERID, server_duid);
    outgoing.add_option(OPTION_ELAPSED_TIME, elapsed_time());
    outgoing.add_option(OPTION_IA_NA, server_ia_na);
    outgoing.add_option(OPTION_ORO, option_request());
    send_message();
}

void dhcp6::send_information_request() {
    outgoing.set_type_id(MSG_INFORMATION_REQUEST, transaction_id);
    outgoing.add_option(OPTION_ELAPSED_TIME, elapsed_time());
    outgoing.add_option(OPTION_CLIENTID, client_duid);
    outgoing.add_option(OPTION_ORO, option_request());
    send_message();
}

void dhcp6::build_state_message() {
    switch (state) {
    case SOLICIT: send_solicit(); break;
    case REQUEST: send_request(MSG_REQUEST); break;
    case RENEW: send_request(MSG_RENEW); break;
    case REBIND: send_request(MSG_REBIND); break;
    default: break;
    }
}

void dhcp6::renew_callback(const str& ifname) {
    if (dhcp6* client = find_client(ifname)) client->renew();
}

void dhcp6::resend_callback(const str& ifname) {
    if (dhcp6* client = find_client(ifname)) client->resend();
}

void dhcp6::renew() {
    retransmission_count = 0;
    transaction_id = utils::generate_randstr(xid_bytes);
    switch (state) {
    case BOUND:
        goto_state(RENEW);
        send_request(MSG_RENEW);
        break;
    case RENEW:
        goto_state(REBIND);
        send_request(MSG_REBIND);
        break;
    case INITIAL:
        if (has_global_address()) {
            goto_state(STATELESS);
            send_information_request();
            break;
        }
        iaid = utils::generate_randstr(iaid_bytes);
        goto_state(SOLICIT);
        send_solicit();
        break;
    default: goto_state(SOLICIT); send_solicit();
    }
}

void dhcp6::resend() {
    switch (state) {
    case SOLICIT:
    case REQUEST:
    case RENEW:
    case REBIND:
        if (retransmission_count >= max_retransmissions) {
            goto_state(FAILED);
            return;
        }
        ++retransmission_count;
        build_state_message();
        break;
    case INITIAL:
    case STATELESS:
        if (retransmission_count >= max_retransmissions) return;
        ++retransmission_count;
        send_information_request();
        break;
    default: break;
    }
}

// Addresses of every interface count, but not the one that this client leased itself: after a link bounce it
// is still there and would otherwise turn the client stateless for good.
bool dhcp6::has_global_address() const {
    const str own = utils::bin2hex(address);
    const str lines = str::read_file(addresses_file, true);
    for (int start = 0; start < lines.length();) {
        int end = lines.find('\n', start);
        if (end < 0) end = lines.length();
        const str field = lines.substr(start, end - start).get_field(0, " \t");
        start = end + 1;
        if (field.length() != 2 * utils::ipv6_size) continue;
        const str prefix = field.leftstr(16);
        if (prefix == "fe80000000000000" || prefix == "0000000000000000") continue;
        if (!own.empty() && field.icmp(own)) continue;
        log_line(LOG_NETWORK, 9, "Detected IPv6 address %s", field);
        return true;
    }
    return false;
}

void dhcp6::process_data() {
    ip_port sender;
    const str bytes = utils::recv_udp_packet6(socket, sender);
    if (!bytes.empty()) process_message(bytes);
}

// A reply stops the retransmission only when the client can use it; otherwise the current message goes out
// again until the client gives up.
void dhcp6::process_message(const str& bytes) {
    const dhcp6_packet message(bytes);
    if (message.header.empty() || message.transaction_id() != outgoing.transaction_id()) return;
    if (message.type() == MSG_ADVERTISE && state == SOLICIT) {
        byte_reader status(message.get_option(OPTION_STATUS_CODE));
        if (status.u16() != status_success) return;
        process_advertise(message);
    } else if (message.type() == MSG_REPLY &&
               (state == REQUEST || state == RENEW || state == REBIND || state == STATELESS)) {
        if (process_reply(message)) retransmission_timer.clear();
    }
}

void dhcp6::process_advertise(const dhcp6_packet& advertise) {
    const str ia_na = advertise.get_option(OPTION_IA_NA);
    const str duid = advertise.get_option(OPTION_SERVERID);
    if (ia_na.empty() || duid.empty() || first_ia_address(ia_na).empty()) return;
    retransmission_timer.clear();
    server_ia_na = ia_na;
    server_duid = duid;
    goto_state(REQUEST);
    retransmission_count = 0;
    transaction_id = utils::generate_randstr(xid_bytes);
    send_request(MSG_REQUEST);
}

bool dhcp6::process_reply(const dhcp6_packet& reply) {
    if (state == STATELESS) {
        take_configuration(reply);
        return true;
    }
    const str ia_na = reply.get_option(OPTION_IA_NA);
    const str leased = first_ia_address(ia_na);
    if (ia_na.leftstr(iaid_bytes) != iaid || leased.empty()) return false;

    byte_reader times(ia_na.substr(iaid_bytes, 8));
    const uint32_t t1 = times.u32();
    const uint32_t t2 = times.u32();
    // In RENEW and REBIND the address stays as it was, even when the server names another.
    if (state == REQUEST && leased != address) {
        address = leased;
        configure_address();
    }
    goto_state(BOUND);
    register_renew(t1, t2);
    take_configuration(reply);
    return true;
}

void dhcp6::take_configuration(const dhcp6_packet& reply) {
    const str domains = reply.get_option(OPTION_DOMAIN_LIST);
    if (!domains.empty()) {
        const str domain = dns_resolver::convert_address(domains);
        if (domain != dynamic_dns6_domain) log_line(LOG_NETWORK, 7, "DHCPv6: Set DNS domain to %s", domain);
        dynamic_dns6_domain = domain;
    }
    const str dns = reply.get_option(OPTION_DNS_SERVERS);
    if (!dns.empty()) dhcp6_set_dns_servers(dns);
    const str ntp = reply.get_option(OPTION_SNTP_SERVERS);
    if (ntp.length() >= utils::ipv6_size) {
        const str server = bracketed(ntp.leftstr(utils::ipv6_size));
        if (server == slot2_ntp_server) return;
        log_line(LOG_NETWORK, 7, "DHCPv6: Set NTP server to %s", server);
        slot2_ntp_server = server;
        ntp_start_slot(ntp_client::slot_dhcp6, slot2_ntp_server);
    }
}

// Lifetimes are 32 bits on the wire; the defaults are worked out in 64, and "infinity" arms no timer.
void dhcp6::register_renew(uint32_t t1_wire, uint32_t t2_wire) {
    const uint64_t t1 = t1_wire == 0 ? default_t1_s : t1_wire;
    const uint64_t t2 = t2_wire == 0 ? t1 * 3 / 2 : t2_wire;
    for (auto [seconds, timer] : {std::pair{t1, &t1_timer}, std::pair{t2, &t2_timer}}) {
        if (seconds >= infinity)
            timer->clear();
        else
            timer->callback(rtimestamp::s2ticks(static_cast<int64_t>(seconds)),
                            callback_argument(renew_callback, interface_name));
    }
}

void dhcp6::configure_address() {
    const str text = utils::readable_ip(address, false);
    if (platform::add_ipv6_address(interface_name.c_str(), address.cbuffer(), prefix_length))
        log_line(LOG_NETWORK, 5, "Set up IPv6 address %s", text);
    else
        log_line(LOG_NETWORK, 2, "Set up IPv6 address %s on interface %d failed", text,
                 get_interface_index(interface_name));
}

void dhcp6::collect_sockets(select_set& sets) {
    for (auto& client : clients) sets.watch_read(client.value.socket);
}

void dhcp6::serve_sockets(const select_set& ready) {
    for (auto& client : clients)
        if (ready.readable(client.value.socket)) client.value.process_data();
}
