// The SIP transport: how a message leaves (send_packet, with its routing and its retransmissions) and how one
// arrives (process_pdu and the stream framing), and the sockets and connections in between.
//
// Over UDP there is one listening socket for each address family on the SIP port and, up to a bound, one
// socket for each destination, bound to the same port and connected to it. Over TCP and TLS there are client
// connections only; a response to a request that came on a stream goes back on that very connection. A
// message carries its own transaction: send_packet arms its timers, the owner sets `completed` and stops the
// retransmissions when its transaction is over.
#pragma once

#include "callhub/security/tls.h"
#include "callhub/sip/message.h"
#include "runtime/containers/smap.h"
#include "runtime/log/log.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"

class select_set;

extern int retry_t1;                     // SIP timer T1 in milliseconds (RFC 3261, 17.1.1.1)
constexpr int retry_t2_factor = 8;       // T2 = 4 s, where retransmissions of non-INVITEs level off
constexpr int transaction_t1_count = 64; // a transaction lasts 64 x T1

int transaction_time_ms();

extern descriptor fd_sip_udp4, fd_sip_udp6; // the listening UDP sockets
// The settings "sip_port" (sip_port_number_set, 0 for a port drawn at random) and "tos_sip" (the IP TOS byte
// of the client sockets) are read from callhub/shell/settings.

// Beyond this many destinations a datagram leaves from the listening socket instead of a connected one of
// its own, so that a flood of peers cannot fill the descriptor table.
constexpr int max_udp_connections = 64;
// A stream that holds more than this without one complete message is closed.
constexpr int max_stream_buffer_bytes = 256 * 1024;

struct sip_udp_connection {
    static void expiration_proc(const str& key);
    void send(const str& text);

    ip_port destination;
    descriptor socket;
    str key;
    timeout idle_timer;
};

class sip_tcp_connection {
public:
    void send(const str& text);      // through TLS on a TLS connection
    void send_raw(const str& bytes); // queues; the main loop writes when the socket takes it
    void on_tcp_write();
    // Frames what the socket delivered and dispatches each message. False when the stream broke its framing
    // (two Content-Lengths, or too much without an end): the caller then closes the connection.
    [[nodiscard]] bool recv_raw(const str& bytes);
    void on_stun(const str& bytes);

    ip_port peer; // first, so that a connection stands for the source of the messages it delivers
    ip_port local;
    str key;
    descriptor socket;
    bool is_tls = false;
    tls engine;
    str output;
    str input;
    int searched = 0; // how far the framing has looked for the end of the header in `input`
};

extern smap<str, sip_udp_connection> sip_udp_connections;
extern smap<str, sip_tcp_connection> sip_tcp_connections; // keyed by utils::readable_ip(peer)

// Sending (retransmission.cpp, connections.cpp)

void send_packet(sip_message& message);
void open_sip_listeners(); // at start, when a SIP port is configured
void init_sockets_sip_ipv4();
void init_sockets_sip_ipv6();
void add_trace(const str& method, const str& address, const str& label, const str& packet);
str trace_copy(const str& packet); // the packet as the trace logs it, without keys, passwords or NTLM data

// A STUN Binding request to the outbound flow from the listening socket of its family. Only the answer to
// the last one sent to a flow is taken, and each flow keeps its own mapped address.
void send_stun_binding(const ip_port& flow);

// Receiving (dispatch.cpp)

void process_pdu(int socket, const str& bytes, const ip_port& source, transport_type transport);
void process_icmp(int socket, const ip_port& peer);
namespace utils {
void check_icmp(const sip_message& request, const ip_port& peer);
}

// Rewrites the top Via of a received request for its source (RFC 3261, 18.2.1; RFC 3581).
void mark_via(sip_message& request);

// The main loop's lines: the listening sockets first, the client sockets and connections later.
void collect_sip_listeners(select_set& sets);
void serve_sip_listeners(const select_set& ready);
void collect_sip_connections(select_set& sets);
void serve_sip_connections(const select_set& ready);

// Closes a stream connection as the main loop does when its peer went away, or after a TLS alert.
void close_sip_tcp_connection(const str& key, bool after_alert = false);

// Within the transport.
log_category sip_log_category(const str& cseq_method);      // the trace's category for a CSeq method
bool send_a_packet(sip_message& message, const str& label); // to its destination; false when nothing left
void on_transaction_timeout(sip_message& request);
void on_ack_timeout(sip_message& response);
int sip_connection_local_port(int socket);
// What the transport needs of the identities (dispatch.cpp).
void sign_ntlm(sip_message& message); // over TCP and TLS: MS-SIPAE 3.2.5.5
bool identity_is_ocs(int identity);   // its TLS then behaves as OCS expects
void notify_stream_closed(int socket, bool after_alert);
