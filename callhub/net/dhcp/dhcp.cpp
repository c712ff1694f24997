#include "callhub/net/dhcp/dhcp.h"

#include <cstdint>

#include <sys/socket.h>

#include "callhub/net/lldp/lldp.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/shell/settings/setting_table.h"
#include "platform/platform.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/net/mac_address.h"
#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

void (*on_address_applied)() = nullptr;

smap<str, dhcp> dhcp::clients;
str dhcp::slot1_ntp_server;
const str dhcp::c_0_0_0_0(0, 0, 0, 0);

namespace {

enum message_type { DHCPDISCOVER = 1, DHCPOFFER = 2, DHCPREQUEST = 3, DHCPACK = 5, DHCPNAK = 6 };

enum option_code {
    OPTION_NETMASK = 1,
    OPTION_ROUTER = 3,
    OPTION_DNS_SERVERS = 6,
    OPTION_HOST_NAME = 12,
    OPTION_DOMAIN_NAME = 15,
    OPTION_BROADCAST = 28,
    OPTION_NTP_SERVERS = 42,
    OPTION_REQUESTED_ADDRESS = 50,
    OPTION_LEASE_TIME = 51,
    OPTION_MESSAGE_TYPE = 53,
    OPTION_SERVER_IDENTIFIER = 54,
    OPTION_PARAMETER_LIST = 55,
    OPTION_T1 = 58,
    OPTION_T2 = 59,
    OPTION_CLIENT_IDENTIFIER = 61,
    OPTION_TFTP_SERVER = 66,
    OPTION_BOOT_FILE = 67,
};

const str limited_broadcast(255, 255, 255, 255);

constexpr int op_reply = 2;
constexpr int hardware_ethernet = 1;
constexpr int xid_bytes = 4;

constexpr int first_delay_s = 4;
constexpr int max_delay_s = 64;

// Netmask, router, DNS, host name, domain, NTP, vendor, TFTP server, boot file, SIP servers (RFC 3361),
// vendor classes (RFC 3925), and the two VLAN options of RFC 4578.
constexpr unsigned char parameter_list[] = {1, 3, 6, 12, 15, 42, 43, 66, 67, 120, 125, 132, 133};

// Without the zeros that some servers put after a name.
str without_trailing_zeros(const str& value) {
    int length = value.length();
    while (length > 0 && value[length - 1] == 0) --length;
    return value.leftstr(length);
}

str dotted(const str& address) {
    return address.empty() ? str() : utils::readable_ip(address, false);
}

// (address AND netmask) OR (NOT netmask), byte by byte; a byte that only one of them has counts as 0. Without
// a netmask there is none: the interface keeps the broadcast address that it took with the address.
str broadcast_of(const str& address, const str& netmask) {
    if (netmask.empty()) return {};
    const int length = address.length() > netmask.length() ? address.length() : netmask.length();
    str broadcast;
    for (int i = 0; i < length; ++i)
        broadcast +=
            static_cast<unsigned char>((address[i] & netmask[i]) | static_cast<uint8_t>(~netmask[i]));
    return broadcast;
}

// A request takes four bytes; a shorter value is filled with zeros.
str four_bytes(const str& value) {
    return utils::padding(value, 4, 0);
}

dhcp* find_client(const str& ifname) {
    auto found = dhcp::clients.find(ifname);
    return found == dhcp::clients.end() ? nullptr : &found->value;
}

int shifted_delay(int delay_s) {
    return delay_s + (utils::rand() % 2 ? 1 : -1);
}

} // namespace

int get_interface_index(const str& name) {
    str copy = name;
    return platform::interface_index(copy.c_str());
}

void dhcp::start(const str& ifname) {
    if (ifname == interface_name && state == BOUND) return;
    interface_name = ifname;
    restart();
}

// What start and a lost lease have in common: the address is given up, and the search begins again.
void dhcp::restart() {
    destination = ip_port(limited_broadcast, server_port);
    set();
    t1_timer.clear();
    t2_timer.clear();
    current_address.clear();
    offered_address.clear();
    server_identifier.clear();
    create_raw_socket();
    goto_state(INIT);
}

void dhcp::stop() {
    state = INIT;
    clear();
}

void dhcp::clear() {
    destination = ip_port();
    t1_timer.clear();
    t2_timer.clear();
    retransmission_timer.clear();
    start_time.clear();
    xid.clear();
    current_address.clear();
    offered_address.clear();
    server_identifier.clear();
    outgoing.clear();
    retransmission_delay_s = 0;
    unanswered_requests = 0;
    applied_address.clear();
    socket.reset();
}

void dhcp::goto_state(state_type next) {
    log_line(LOG_NETWORK, 7, "DHCPv4 on %s goes to %S", interface_name, state_names[next]);
    state = next;
    if (next != INIT) return;
    xid = utils::generate_randstr(xid_bytes);
    send_dhcp_discover();
    goto_state(SELECTING);
}

void dhcp::build_message(int type, bool with_offer) {
    outgoing.clear();
    outgoing.xid = xid;
    outgoing.secs = byte_writer().u16(0).result();
    outgoing.ciaddr = current_address.empty() ? c_0_0_0_0 : current_address;
    outgoing.chaddr = utils::mac_bytes();
    outgoing.add_option(OPTION_MESSAGE_TYPE, byte_writer().u8(type).result());
    outgoing.add_option(OPTION_CLIENT_IDENTIFIER,
                        byte_writer().u8(hardware_ethernet).bytes(utils::mac_bytes()).result());
    if (with_offer) {
        outgoing.add_option(OPTION_REQUESTED_ADDRESS, four_bytes(offered_address));
        outgoing.add_option(OPTION_SERVER_IDENTIFIER, four_bytes(server_identifier));
    }
    if (!base_name.empty()) outgoing.add_option(OPTION_HOST_NAME, base_name);
    outgoing.add_option(OPTION_PARAMETER_LIST, str(parameter_list, sizeof parameter_list));
}

void dhcp::send_dhcp_discover() {
    build_message(DHCPDISCOVER, false);
    repeat_request(true);
    send_dhcp_packet();
}

void dhcp::send_dhcp_request() {
    build_message(DHCPREQUEST, true);
    unanswered_requests = 1;
    repeat_request(true);
    send_dhcp_packet();
}

void dhcp::send_dhcp_packet() {
    if (!socket.is_open()) return;
    const str message = outgoing.serialize();
    if (packet_phase) {
        const str frame = dhcp_frame::wrap(message);
        platform::send_ipv4_broadcast_frame(socket, interface_name.c_str(), frame.cbuffer(), frame.length());
    } else {
        utils::send_udp_packet(socket, destination, message);
    }
}

void dhcp::repeat_request(bool first) {
    if (!first) {
        retransmission_timer.clear();
        return;
    }
    start_time = rtimestamp::now();
    retransmission_delay_s = shifted_delay(first_delay_s);
    retransmission_timer.callback(rtimestamp::s2ticks(retransmission_delay_s),
                                  callback_argument(resend_proc, interface_name));
}

void dhcp::resend_request() {
    if (state == REQUESTING && unanswered_requests >= max_requests_for_offer) {
        log_line(LOG_NETWORK, 5, "DHCPv4: No answer to %d requests, looking for a server again",
                 unanswered_requests);
        restart();
        return;
    }
    if (state == REQUESTING) ++unanswered_requests;
    const int64_t secs = rtimestamp::now().diff_s(start_time);
    outgoing.secs = byte_writer().u16(static_cast<uint32_t>(secs > 0xFFFF ? 0xFFFF : secs)).result();
    send_dhcp_packet();
    const int doubled = retransmission_delay_s * 2;
    retransmission_delay_s = shifted_delay(doubled > max_delay_s ? max_delay_s : doubled);
    retransmission_timer.callback(rtimestamp::s2ticks(retransmission_delay_s),
                                  callback_argument(resend_proc, interface_name));
}

void dhcp::resend_proc(const str& ifname) {
    if (dhcp* client = find_client(ifname)) client->resend_request();
}

void dhcp::t1_callback(const str& ifname) {
    if (dhcp* client = find_client(ifname)) client->t1_expires();
}

void dhcp::t2_callback(const str& ifname) {
    if (dhcp* client = find_client(ifname)) client->t2_expires();
}

void dhcp::t1_expires() {
    if (state != BOUND) return;
    xid = utils::generate_randstr(xid_bytes);
    destination = ip_port(server_identifier, server_port);
    goto_state(RENEWING);
    send_dhcp_request();
}

void dhcp::t2_expires() {
    if (state != RENEWING) return;
    destination = ip_port(limited_broadcast, server_port);
    xid = utils::generate_randstr(xid_bytes);
    goto_state(REBINDING);
    send_dhcp_request();
}

// A reply only stops the retransmission when it moves the exchange on; one that the client ignores leaves the
// current message to be sent again.
void dhcp::process_data(const str& bytes) {
    str message = bytes;
    if (packet_phase) {
        const std::optional<str> unwrapped = dhcp_frame::unwrap(bytes);
        if (!unwrapped) return;
        message = *unwrapped;
    }
    if (message.length() < dhcp_packet::fixed_part_bytes) {
        if (log_check_condition(LOG_NETWORK, 9))
            log_add_message(LOG_NETWORK, 9,
                            str::sprintf("DHCPv4: Packet to short (%d bytes)", message.length()),
                            utils::bin2hex(message));
        return;
    }
    if (!dhcp_packet::has_magic_cookie(message)) {
        log_line(LOG_NETWORK, 7, "DHCPv4: recv packet has no magic cookie");
        return;
    }
    const dhcp_packet reply(message);
    if (reply.op != op_reply || reply.xid != xid) return;

    const str type = reply.get_option(OPTION_MESSAGE_TYPE);
    if (type.empty()) return;
    switch (type[0]) {
    case DHCPOFFER: recv_dhcp_offer(reply); break;
    case DHCPACK: recv_dhcp_ack(reply); break;
    case DHCPNAK: recv_dhcp_nack(); break;
    default: log_line(LOG_NETWORK, 1, "DHCPv4: receive type %d", int{type[0]});
    }
}

void dhcp::recv_dhcp_offer(const dhcp_packet& offer) {
    if (state == SELECTING) {
        offered_address = offer.yiaddr;
        server_identifier = offer.get_option(OPTION_SERVER_IDENTIFIER);
        destination.address = server_identifier;
        goto_state(REQUESTING);
        send_dhcp_request();
    } else if (state == REQUESTING) {
        // The first offer won; this one only tells that the request may have been lost. The retransmission
        // goes on as it was.
        send_dhcp_packet();
    } else {
        log_line(LOG_NETWORK, 1, "DHCPv4: recv dhcp offer in state %d", int{state});
    }
}

void dhcp::recv_dhcp_ack(const dhcp_packet& ack) {
    if (state == REQUESTING) {
        repeat_request(false);
        set_timers(ack);
        current_address = ack.yiaddr;
        take_configuration(ack);
    } else if (state == RENEWING || state == REBINDING) {
        repeat_request(false);
        set_timers(ack);
        goto_state(BOUND);
    } else {
        log_line(LOG_NETWORK, 1, "DHCPv4: Receive DHCP ACK in state %d", int{state});
    }
}

void dhcp::take_configuration(const dhcp_packet& ack) {
    const str netmask = ack.get_option(OPTION_NETMASK);
    const str router = ack.get_option(OPTION_ROUTER);
    const str broadcast = ack.get_option(OPTION_BROADCAST);
    dynamic_dns4_domain = ack.get_option(OPTION_DOMAIN_NAME);
    const str dns = ack.get_option(OPTION_DNS_SERVERS);
    str* const servers[] = {&dynamic_dns4_server1, &dynamic_dns4_server2, &dynamic_dns4_server3,
                            &dynamic_dns4_server4};
    int at = 0;
    for (str* server : servers) {
        const str piece = dns.substr(at, utils::ipv4_size);
        *server = utils::ipv4(piece) ? dotted(piece) : str();
        at += utils::ipv4_size;
    }
    assigned_option_66 = without_trailing_zeros(ack.get_option(OPTION_TFTP_SERVER));
    assigned_option_67 = without_trailing_zeros(ack.get_option(OPTION_BOOT_FILE));
    set(current_address, netmask, broadcast, router);
    create_udp_socket();
    goto_state(BOUND);
    log_line(LOG_NETWORK, 5, "DHCPv4: Use IP address %s", dotted(current_address));
    if (!assigned_option_66.empty())
        log_line(LOG_NETWORK, 7, "DHCPv4: Set TFTP server to %s", assigned_option_66);
    if (!assigned_option_67.empty())
        log_line(LOG_NETWORK, 7, "DHCPv4: Set Bootfile name to %s", assigned_option_67);

    const str ntp = ack.get_option(OPTION_NTP_SERVERS);
    if (::ntp_server.empty() || ntp.length() < 4) return;
    const str server = dotted(ntp.leftstr(4));
    if (server == slot1_ntp_server) return;
    slot1_ntp_server = server;
    log_line(LOG_NETWORK, 7, "DHCPv4: Set NTP server to %s", slot1_ntp_server);
    ntp_start_slot(ntp_client::slot_dhcp4, slot1_ntp_server);
}

void dhcp::recv_dhcp_nack() {
    log_line(LOG_NETWORK, 3, "DHCPv4: Receive DHCP NACK");
    if (state == SELECTING) {
        repeat_request(false);
        current_address.clear();
        goto_state(INIT);
    } else if (state == REQUESTING || state == RENEWING || state == REBINDING) {
        repeat_request(false);
        restart();
    }
}

// A lease of 2^31 seconds or more, the infinite one among them, is never renewed.
void dhcp::set_timers(const dhcp_packet& ack) {
    const str lease_option = ack.get_option(OPTION_LEASE_TIME);
    byte_reader lease_in(lease_option);
    const int32_t lease = static_cast<int32_t>(lease_in.u32());
    if (!lease_in.ok() || lease <= 0) {
        t1_timer.clear();
        t2_timer.clear();
        return;
    }
    byte_reader t1_in(ack.get_option(OPTION_T1)), t2_in(ack.get_option(OPTION_T2));
    const uint32_t t1_option = t1_in.u32(), t2_option = t2_in.u32();
    const int64_t t1 = !ack.get_option(OPTION_T1).empty() ? t1_option : int64_t{lease / 8} * 4;
    const int64_t t2 = !ack.get_option(OPTION_T2).empty() ? t2_option : int64_t{lease / 8} * 7;
    log_line(LOG_NETWORK, 7, "DHCPv4: Lease duration is %d sec, renewing lease in %d sec", int{lease},
             static_cast<int>(t1 > INT32_MAX ? INT32_MAX : t1));
    t1_timer.callback(rtimestamp::s2ticks(t1 + 1), callback_argument(t1_callback, interface_name));
    t2_timer.callback(rtimestamp::s2ticks(t2 + 1), callback_argument(t2_callback, interface_name));
}

void dhcp::set(const str& address, const str& netmask, const str& broadcast, const str& gateway) {
    if (address == applied_address) {
        log_line(LOG_NETWORK, 1, "DHCPv4: no change in ip address, just return");
        return;
    }
    applied_address = address;
    lldp::set_management_address(address);
    if (address != c_0_0_0_0) {
        if (on_address_applied) on_address_applied();
        assigned_ip_adr = dotted(address);
    }

    const char* name = interface_name.c_str();
    if (!platform::set_ipv4_address(name, four_bytes(address).cbuffer()))
        log_line(LOG_NETWORK, 1, "DHCPv4: Could not set IP address");
    if (netmask == c_0_0_0_0) return;

    // Without a netmask the interface keeps the one that it took with the address.
    if (!netmask.empty() && !platform::set_ipv4_netmask(name, four_bytes(netmask).cbuffer()))
        log_line(LOG_NETWORK, 1, "DHCPv4: Could not set netmask");
    const str broadcast_address = broadcast.empty() ? broadcast_of(address, netmask) : broadcast;
    if (!broadcast_address.empty() &&
        !platform::set_ipv4_broadcast(name, four_bytes(broadcast_address).cbuffer()))
        log_line(LOG_NETWORK, 1, "DHCPv4: Could not set broadcast");
    if (!platform::add_ipv4_loopback_route(name, four_bytes(address).cbuffer()))
        log_line(LOG_NETWORK, 1, "DHCPv4: Could not set loopback route");
    if (gateway.empty() || gateway.leftstr(4) == c_0_0_0_0) {
        log_line(LOG_NETWORK, 1, "DHCPv4: default route empty or gateway null");
    } else if (!platform::add_ipv4_default_route(name, four_bytes(gateway.leftstr(4)).cbuffer())) {
        log_line(LOG_NETWORK, 1, "DHCPv4: Could not set default gateway");
    }
}

void dhcp::create_raw_socket() {
    socket.reset();
    packet_phase = true;
    socket.reset(platform::open_ipv4_packet_socket(interface_name.c_str()));
    if (!socket.is_open()) log_line(LOG_NETWORK, 1, "DHCPv4: no valid raw socket");
}

void dhcp::create_udp_socket() {
    socket.reset();
    packet_phase = false;
    descriptor udp = utils::open_socket(AF_INET, SOCK_DGRAM);
    if (!udp.is_open()) return;
    utils::set_socket_option(udp, SOL_SOCKET, SO_REUSEADDR, 1);
    platform::bind_socket_to_interface(udp, interface_name.c_str());
    utils::set_socket_option(udp, SOL_SOCKET, SO_BROADCAST, 1);
    if (utils::bind_socket(udp, ip_port(c_0_0_0_0, client_port))) socket = std::move(udp);
}

void dhcp::collect_sockets(select_set& sets) {
    for (auto& client : clients) sets.watch_read(client.value.socket);
}

void dhcp::serve_sockets(const select_set& ready) {
    for (auto& client : clients) {
        if (!ready.readable(client.value.socket)) continue;
        const str bytes = utils::recv_raw_packet(client.value.socket);
        if (!bytes.empty()) client.value.process_data(bytes);
    }
}
