// The listeners and the connections' life: accepting, pushing out and timing out, reading and writing.
#include <sys/socket.h>

#include "callhub/shell/provisioning/firmware/update.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/http_request.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/listener.h"
#include "runtime/net/socket.h"

smap<int, http_request> http_requests;
descriptor fd_http_tcp4, fd_http_tls4, fd_http_tcp6, fd_http_tls6;

namespace {

int next_connection_id = 0;

void answer_upgrade(int request, const str& page, const str& result) {
    smap<str, str> variables;
    variables.insert("result", result);
    http_request::send_result(request, page, variables);
}

void idle_expired(int id) {
    http_request* connection = http_requests.lookup(id);
    if (!connection || connection->awaiting_result || connection->finished) return;
    log_line(LOG_HTTP, 7, "Closing idle web connection %d", id);
    connection->close_idle();
}

// The one that has gone longest without completing a request, so that a client that opens connections and
// then sits on them, or drips bytes into them, loses them to whoever comes next.
http_request* longest_without_progress() {
    http_request* oldest = nullptr;
    for (auto& [id, connection] : http_requests) {
        if (connection.finished || connection.awaiting_result) continue;
        if (!oldest || connection.last_progress < oldest->last_progress) oldest = &connection;
    }
    return oldest;
}

int open_connections() {
    int count = 0;
    for (auto& [id, connection] : http_requests)
        if (!connection.finished) ++count;
    return count;
}

void add_connection(descriptor socket, bool is_tls) {
    if (open_connections() >= http_request::max_connections) {
        http_request* victim = longest_without_progress();
        if (!victim) return; // all wait for deferred answers: the new one is closed
        log_line(LOG_HTTP, 6, "Too many web connections, closing connection %d", victim->id);
        victim->close_at_once();
    }
    const int id = next_connection_id++;
    http_request& connection = http_requests[id];
    connection.id = id;
    connection.socket = std::move(socket);
    connection.peer_address = utils::get_peername(connection.socket).address;
    connection.is_tls = is_tls;
    if (is_tls) connection.tls_engine.log_prefix = str::sprintf("HTTPS %d: ", id);
    connection.last_progress = rtimestamp::now();
    connection.idle_timer.callback(rtimestamp::s2ticks(http_request::idle_timeout_s),
                                   callback_argument(idle_expired, id));
}

void accept_on(const select_set& ready, const descriptor& listener, bool is_tls) {
    if (!ready.readable(listener)) return;
    descriptor connection = accept_connection(listener);
    if (connection.is_open()) add_connection(std::move(connection), is_tls);
}

} // namespace

void create_http_sockets() {
    answer_upgrade_request = answer_upgrade;
    fd_http_tcp4 = utils::open_tcp_socket(http_port, false);
    fd_http_tls4 = utils::open_tcp_socket(https_port, false);
    fd_http_tcp6 = utils::open_tcp_socket(http_port, true);
    fd_http_tls6 = utils::open_tcp_socket(https_port, true);
}

void close_http_sockets() {
    fd_http_tcp4.reset();
    fd_http_tls4.reset();
    fd_http_tcp6.reset();
    fd_http_tls6.reset();
}

void collect_http_listeners(select_set& sets) {
    watch_listener(sets, fd_http_tcp4);
    watch_listener(sets, fd_http_tls4);
    watch_listener(sets, fd_http_tcp6);
    watch_listener(sets, fd_http_tls6);
}

void serve_http_listeners(const select_set& ready) {
    accept_on(ready, fd_http_tcp4, false);
    accept_on(ready, fd_http_tls4, true);
    accept_on(ready, fd_http_tcp6, false);
    accept_on(ready, fd_http_tls6, true);
}

void collect_http_connections(select_set& sets) {
    for (auto it = http_requests.begin(); it != http_requests.end();) {
        http_request& connection = it->value;
        if (connection.close_after_output && connection.output.empty() && !connection.awaiting_result)
            connection.close_when_sent();
        if (connection.finished) {
            it = http_requests.erase(it);
            continue;
        }
        // A client that reads nothing while it sends requests is not read either, until it has caught up.
        const bool backlogged = connection.output.length() > http_request::output_pause_bytes;
        if (!backlogged && (!connection.close_after_output || connection.lingering))
            sets.watch_read(connection.socket);
        if (!connection.output.empty()) sets.watch_write(connection.socket);
        ++it;
    }
}

void serve_http_connections(const select_set& ready) {
    for (auto& [id, connection] : http_requests) {
        if (connection.finished) continue;
        if (ready.readable(connection.socket)) {
            const str bytes = utils::recv_tcp_packet(connection.socket);
            if (bytes.empty()) {
                connection.close();
                continue;
            }
            connection.recv_raw(bytes);
        }
        if (!connection.finished && !connection.output.empty() && ready.writable(connection.socket))
            connection.on_tcp_write();
    }
}

void http_request::close() {
    finished = true;
    idle_timer.clear();
    socket.reset();
    input.clear();
    output.clear();
}

// An HTTPS connection that we end says so with a close_notify (RFC 2246, 7.2.1), then stops sending and
// reads, dropping what comes, until the client closes too or lingering_s is up: closing with the client's own
// close_notify unread would answer it with a reset, which may destroy the end of the reply at the client.
void http_request::close_when_sent() {
    if (is_tls && tls_engine.established()) {
        tls_engine.send_close_notify();
        output += tls_engine.filter_output(str());
        lingering = true;
        return;
    }
    if (!lingering) return close();
    if (!output.empty() || sending_shut) return;
    sending_shut = true;
    if (shutdown(socket, SHUT_WR) != 0) return close();
    idle_timer.callback(rtimestamp::s2ticks(lingering_s), callback_argument(idle_expired, id));
}

// An idle HTTPS connection ends as one that has answered, with our close_notify and lingering_s for the
// client's close; one that still lingers then, or that holds output its client does not take, closes
// outright.
void http_request::close_idle() {
    if (!is_tls || !tls_engine.established() || !output.empty()) return close();
    close_after_output = true;
    close_when_sent();
    idle_timer.callback(rtimestamp::s2ticks(lingering_s), callback_argument(idle_expired, id));
}

void http_request::close_at_once() {
    if (is_tls && tls_engine.established() && output.empty()) {
        tls_engine.send_close_notify();
        str notify = tls_engine.filter_output(str());
        utils::send_tcp_packet(socket, notify);
    }
    close();
}

void http_request::arm_idle_timer() {
    last_progress = rtimestamp::now();
    if (awaiting_result) {
        idle_timer.clear();
        return;
    }
    idle_timer.callback(rtimestamp::s2ticks(idle_timeout_s), callback_argument(idle_expired, id));
}

void http_request::recv_raw(const str& bytes) {
    if (!is_tls) {
        recv(bytes);
        return;
    }
    const str plaintext = tls_engine.filter_input(bytes);
    output += tls_engine.filter_output(str());
    if (tls_engine.failed()) {
        close_after_output = true; // the alert goes out first
        if (output.empty()) close();
        return;
    }
    recv(plaintext);
    // The requests before a client's close_notify are answered, then ours ends the connection.
    if (tls_engine.peer_closed()) close_after_output = true;
}

void http_request::send(const str& text) {
    output += is_tls ? tls_engine.filter_output(text) : text;
}

void http_request::on_tcp_write() {
    const int queued = output.length();
    utils::send_tcp_packet(socket, output);
    if (output.length() < queued) arm_idle_timer(); // a long download to a slow reader is no idle connection
    if (output.empty() && close_after_output) {
        close_when_sent();
        return;
    }
    if (output.length() <= output_pause_bytes) handle_buffered_requests();
}

void http_request::hold_for_result(int id) {
    http_request* connection = http_requests.lookup(id);
    if (!connection) return;
    connection->awaiting_result = true;
    connection->idle_timer.clear();
}
