/*
 * Sends SIP messages over UDP, TCP and TLS and reads what comes back. send_a_packet() picks the
 * transport; the helpers below it find or open a socket, serialize the message for its
 * destination, trace it and pass it on. UDP goes through a connected socket per destination while
 * the table has room, else through the listener of the address family. Stream bytes are queued in
 * the connection and written when its socket is served. The collect functions fill the select set
 * before the wait and the serve functions act on its result. Both tables are keyed by readable
 * destination, and dispatching a message may change them.
 */
#include <cerrno>

#include <netinet/in.h>

#include "callhub/net/address_families.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/routing.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/socket.h"

descriptor fd_sip_udp4, fd_sip_udp6;
smap<str, sip_udp_connection> sip_udp_connections;
smap<str, sip_tcp_connection> sip_tcp_connections;

namespace {

constexpr int random_port_first = 2048;
constexpr int random_port_count = 2048;
// A family that the machine lacks fails on every port: so many tries and no more.
constexpr int max_port_tries = 32;

void set_tos(int fd, bool ipv6) {
    if (!utils::valid_socket(fd)) return;
    if (ipv6)
        utils::set_socket_option(fd, IPPROTO_IPV6, IPV6_TCLASS, tos_sip);
    else
        utils::set_socket_option(fd, IPPROTO_IP, IP_TOS, tos_sip);
}

// Does nothing for an open socket, so it can be called before each send. A set port is used as it
// is, a port already in use by the other family is taken over, and only when neither exists is one
// drawn at random.
void init_sockets_sip(descriptor& fd, bool ipv6) {
    if (fd.is_open()) return;
    const int before = sip_port_number_use;
    if (sip_port_number_set > 0) {
        fd = utils::open_udp_socket(sip_port_number_set, ipv6);
        sip_port_number_use = sip_port_number_set;
    } else if (sip_port_number_use <= 0) {
        for (int tries = 0; !fd.is_open() && tries < max_port_tries; ++tries) {
            // The remainder plus the first port stays within 2048 to 4095: a draw of 5000 leaves
            // 904 and gives port 2952.
            const int port = utils::rand() % random_port_count + random_port_first;
            fd = utils::open_udp_socket(port, ipv6);
            if (fd.is_open()) sip_port_number_use = port;
        }
        if (!fd.is_open())
            log_line(LOG_GENERAL, 1, "No SIP port could be opened for %s", ipv6 ? "IPv6" : "IPv4");
    } else {
        // The second family gets the number that the first one settled on, so both listen on the
        // same port. No other port is tried here.
        fd = utils::open_udp_socket(sip_port_number_use, ipv6);
    }
    // Only a change of number is logged, so the second family to open on the same port adds no
    // line.
    if (sip_port_number_use != before)
        log_line(LOG_GENERAL, 4, ipv6 ? "Bind SIP to port port %d" : "Bind SIP to port %d",
                 sip_port_number_use);
}

int listener_for(const ip_port& destination) {
    return utils::ipv6(destination.address) ? fd_sip_udp6 : fd_sip_udp4;
}

// The connected socket for the destination, opened when the table has room; null to send from the listener.
sip_udp_connection* udp_connection_to(const ip_port& destination) {
    const str key = utils::readable_ip(destination);
    // The lookup comes before the size check, so a full table still serves the destinations it
    // already holds.
    if (sip_udp_connection* existing = sip_udp_connections.lookup(key)) return existing;
    if (sip_udp_connections.size() >= max_udp_connections) return nullptr;

    // The port must be settled by now; send_udp() sees to it by initializing the listeners first.
    descriptor socket = utils::open_udp_client(sip_port_number_use, destination, default_interface_index);
    if (!socket.is_open()) return nullptr;
    set_tos(socket, utils::ipv6(destination.address));
    // The entry is made only once the socket is open, so a failed attempt takes no place in the
    // limited table.
    sip_udp_connection& connection = sip_udp_connections[key];
    connection.destination = destination;
    connection.key = key;
    connection.socket = std::move(socket);
    return &connection;
}

bool send_udp(sip_message& message, const str& label) {
    init_sockets_sip_ipv6();
    init_sockets_sip_ipv4();
    sip_udp_connection* connection = udp_connection_to(message.destination);
    // The socket is stored in the message as well, because check_icmp() and the timeout handlers
    // later hand it to process_pdu().
    message.socket = connection ? int(connection->socket) : listener_for(message.destination);
    if (!utils::valid_socket(message.socket)) {
        log_line(LOG_GENERAL, 3, "No SIP socket to send to %s", utils::readable_ip(message.destination));
        return false;
    }
    const str text = message.serialize(message.destination.address, transport_type::udp);
    add_trace(message.cseq_method, utils::readable_ip(transport_type::udp, message.destination), label, text);
    if (connection)
        connection->send(text);
    else
        utils::send_udp_packet(message.socket, message.destination, text);
    return true;
}

// The connection that a request came on: the same socket, to the host that the response is routed to.
sip_tcp_connection* connection_of_request(const sip_message& response) {
    // The port is not compared: a response routed to port 5060 of a host still matches a peer held
    // with port 5061, provided the socket is the same.
    for (auto& [key, connection] : sip_tcp_connections)
        if (connection.socket == response.socket && connection.peer.address == response.destination.address)
            return &connection;
    return nullptr;
}

sip_tcp_connection* open_connection(const sip_message& request, const str& key) {
    descriptor socket = utils::open_tcp_client(request.destination);
    if (!socket.is_open()) {
        log_line(LOG_GENERAL, 3, "Cannot connect to %s", key);
        return nullptr;
    }
    set_tos(socket, utils::ipv6(request.destination.address));
    sip_tcp_connection& connection = sip_tcp_connections[key];
    connection.peer = request.destination;
    connection.key = key;
    connection.socket = std::move(socket);
    connection.is_tls = request.destination_transport == transport_type::tls;
    if (connection.is_tls) {
        // The domain given to the engine is the host of the request URI, not the address in the
        // key, so the URI has to be parsed first. The engine is started last, when its settings
        // are complete.
        request.request_uri.parse();
        connection.engine.set_domain(request.request_uri.host.tolower());
        connection.engine.check_server_name = true;
        connection.engine.log_prefix = str::sprintf("SIP %s: ", key);
        connection.engine.empty_client_certificate = identity_is_ocs(request.identity);
        connection.engine.start_client();
    }
    return &connection;
}

bool send_stream(sip_message& message, const str& label) {
    const str key = utils::readable_ip(message.destination);
    sip_tcp_connection* connection = nullptr;
    if (message.is_request) {
        connection = sip_tcp_connections.lookup(key);
        const bool tls_wanted = message.destination_transport == transport_type::tls;
        // The key holds address and port but no transport, so one destination has one stream at a
        // time. A TLS request that finds a plain TCP stream there fails instead of going out
        // unencrypted.
        if (connection && connection->is_tls != tls_wanted) {
            log_line(LOG_GENERAL, 3, "Connection to %s is not %s", key,
                     message.destination_transport.serialize());
            return false;
        }
        if (!connection) connection = open_connection(message, key);
    } else {
        // A response never opens a connection; once its stream is gone, it is dropped and the
        // caller gets false.
        connection = connection_of_request(message);
        if (!connection)
            log_line(LOG_GENERAL, 6, "Response to %s must be sent over existing connection", key);
    }
    if (!connection) return false;

    const transport_type transport = connection->is_tls ? transport_type::tls : transport_type::tcp;
    message.socket = connection->socket;
    message.destination = connection->peer;
    message.destination_transport = transport;
    // Signing replaces the Authorization header and so must come before serialize(). It also
    // advances the association's counter, so it should run once for each message that is sent.
    sign_ntlm(message);
    const str text = message.serialize(message.destination.address, transport);
    add_trace(message.cseq_method, utils::readable_ip(transport, message.destination), label, text);
    connection->send(text);
    return true;
}

} // namespace

void init_sockets_sip_ipv4() {
    if (system_ipv4) init_sockets_sip(fd_sip_udp4, false);
}

void init_sockets_sip_ipv6() {
    if (system_ipv6) init_sockets_sip(fd_sip_udp6, true);
}

void open_sip_listeners() {
    // Without a set port nothing is opened here; the listeners then wait for the first UDP send,
    // which draws a port.
    if (sip_port_number_set <= 0) return;
    init_sockets_sip_ipv4();
    init_sockets_sip_ipv6();
}

bool send_a_packet(sip_message& message, const str& label) {
    // A response to a request that came on a stream goes back on it, whatever its Via says.
    if (!message.is_request) {
        for (const auto& [key, connection] : sip_tcp_connections)
            if (connection.socket == message.socket) {
                message.destination_transport = connection.is_tls ? transport_type::tls : transport_type::tcp;
                break;
            }
    }
    switch (message.destination_transport) {
    case transport_type::udp: return send_udp(message, label);
    case transport_type::tcp:
    case transport_type::tls: return send_stream(message, label);
    default: break;
    }
    log_line(LOG_GENERAL, 1, "send_a_packet: Transport %s not supported",
             message.destination_transport.serialize());
    return false;
}

void sip_udp_connection::send(const str& text) {
    utils::send_udp_packet(socket, text);
    // Sending sets this timer, receiving does not. It carries the key instead of a pointer, so it
    // does not depend on where the table keeps the entry.
    idle_timer.callback(rtimestamp::ms2ticks(transaction_time_ms()), {expiration_proc, key});
}

void sip_udp_connection::expiration_proc(const str& key) {
    sip_udp_connections.erase(key); // its descriptor closes the socket
}

void sip_tcp_connection::send(const str& text) {
    send_raw(is_tls ? engine.filter_output(text) : text);
}

void sip_tcp_connection::send_raw(const str& bytes) {
    // Nothing is written yet. Output that is not empty makes collect_sip_connections() watch the
    // socket for writing.
    output += bytes;
}

void sip_tcp_connection::on_tcp_write() {
    utils::send_tcp_packet(socket, output);
}

// A TLS connection that we end while it still stands says so with a close_notify, written once as the
// socket takes it.
void close_sip_tcp_connection(const str& key, bool after_alert) {
    sip_tcp_connection* connection = sip_tcp_connections.lookup(key);
    if (!connection) return;
    log_line(LOG_NETWORK, 5, "SIP connection to %s closed", key);
    if (connection->is_tls && connection->engine.established()) {
        connection->engine.send_close_notify();
        connection->send_raw(connection->engine.filter_output(str()));
        // The write is made directly because the entry is erased below, and the loop would find no
        // queue to flush.
        connection->on_tcp_write();
    }
    const int socket = connection->socket;
    // The identities are told while the socket is still open. After the erase its number is free,
    // and a newly opened socket could be given the same one.
    notify_stream_closed(socket, after_alert);
    sip_tcp_connections.erase(key);
}

int sip_connection_local_port(int socket) {
    for (auto& [key, connection] : sip_tcp_connections) {
        if (connection.socket != socket) continue;
        // Port 0 means that the local address was not asked for yet. It is fetched on first use
        // and kept; a socket that belongs to no stream yields 0.
        if (connection.local.port == 0) connection.local = utils::get_sockname(socket);
        return connection.local.port;
    }
    return 0;
}

void collect_sip_listeners(select_set& sets) {
    sets.watch_read(fd_sip_udp4);
    sets.watch_read(fd_sip_udp6);
}

void serve_sip_listeners(const select_set& ready) {
    ip_port sender;
    if (ready.readable(fd_sip_udp4)) {
        const str data = utils::recv_udp_packet4(fd_sip_udp4, sender);
        if (!data.empty()) process_pdu(fd_sip_udp4, data, sender, transport_type::udp);
    }
    if (ready.readable(fd_sip_udp6)) {
        const str data = utils::recv_udp_packet6(fd_sip_udp6, sender);
        if (!data.empty()) process_pdu(fd_sip_udp6, data, sender, transport_type::udp);
    }
}

void collect_sip_connections(select_set& sets) {
    for (const auto& [key, connection] : sip_udp_connections) sets.watch_read(connection.socket);
    for (const auto& [key, connection] : sip_tcp_connections) {
        sets.watch_read(connection.socket);
        // An idle stream socket is nearly always writable, so watching it without pending output
        // would end every wait at once.
        if (!connection.output.empty()) sets.watch_write(connection.socket);
    }
}

namespace {

void serve_udp_connection(const str& key) {
    const sip_udp_connection* connection = sip_udp_connections.lookup(key);
    if (!connection) return;
    str data;
    const int result = utils::recv_udp_packet(connection->socket, data);
    // Destination and socket are copied first, since the handlers below may send or erase entries
    // and leave the pointer dangling.
    const ip_port destination = connection->destination;
    const int socket = connection->socket;
    // A connected UDP socket reports an ICMP port unreachable as this error. process_icmp() then
    // answers pending UDP requests to that peer with a local 503, sparing them the wait for their
    // timeout.
    if (result == -ECONNREFUSED)
        process_icmp(socket, destination);
    else if (result > 0)
        process_pdu(socket, data, destination, transport_type::udp);
}

void serve_tcp_connection(const str& key, bool readable) {
    sip_tcp_connection* connection = sip_tcp_connections.lookup(key);
    if (!connection) return;
    if (readable) {
        const str data = utils::recv_tcp_packet(connection->socket);
        if (data.empty() || !connection->recv_raw(data)) {
            close_sip_tcp_connection(key);
            return;
        }
        // Handling the data may have closed this connection or altered the table, so the earlier
        // pointer is not used again.
        connection = sip_tcp_connections.lookup(key);
        if (!connection) return;
        // A failed engine's alert, or our answer to the server's close_notify, goes out before the connection
        // ends. Only an alert of failure makes the identities on it try again at once.
        tls& engine = connection->engine;
        if (connection->is_tls && (engine.failed() || engine.peer_closed())) {
            connection->send_raw(engine.filter_output(str()));
            connection->on_tcp_write();
            // The quick retry needs both a failed engine and a received alert. A peer that merely
            // sent close_notify, or a failure found on our side alone, keeps the usual delay.
            close_sip_tcp_connection(key, engine.failed() && engine.alert_received);
            return;
        }
    }
    // This also serves the readable case, so replies queued while reading leave in the same round.
    if (!connection->output.empty()) connection->on_tcp_write();
}

} // namespace

void serve_sip_connections(const select_set& ready) {
    // Keys first: a message that is dispatched may open or close connections.
    slist<str> udp_ready, tcp_readable, tcp_writable;
    for (const auto& [key, connection] : sip_udp_connections)
        if (ready.readable(connection.socket)) udp_ready.push_back(key);
    for (const auto& [key, connection] : sip_tcp_connections) {
        // Readable takes precedence and a key enters one list only, because the readable pass
        // flushes pending output too.
        if (ready.readable(connection.socket))
            tcp_readable.push_back(key);
        else if (ready.writable(connection.socket))
            tcp_writable.push_back(key);
    }
    // A key whose connection was closed by an earlier one in this round is skipped by the lookup
    // in the serve function.
    for (const str& key : udp_ready) serve_udp_connection(key);
    for (const str& key : tcp_readable) serve_tcp_connection(key, true);
    for (const str& key : tcp_writable) serve_tcp_connection(key, false);
}

namespace {

// The serializer asks for the local port of a stream connection through this.
[[maybe_unused]] const bool stream_port_known = (sip_stream_local_port = sip_connection_local_port, true);

} // namespace
