/*
 * Fetches files over TFTP, several at a time, each as an entry of requests. A request resolves its
 * host if needed and sends the read request; after that each acknowledgement asks for the next
 * block, and a timer repeats the last packet while no new one is sent. collect_sockets names the
 * sockets to wait on, and serve_sockets reads those that are ready and passes the datagrams to
 * on_packet. Each transfer ends in return_result, which reports once and marks the entry finished;
 * the entry itself goes at the next collect_sockets.
 */
#include "callhub/shell/download/tftpclient.h"

#include "callhub/net/dns/host_address.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "runtime/text/header_values.h"

smap<int, tftpclient> tftpclient::requests;
// Timer and DNS callbacks carry this key instead of a pointer, so one that fires after its request
// was erased finds nothing in requests.
int tftp_next_key = 1;

namespace {

//  read request: | 00 01 | file name | 00 | "octet" | 00 |
//  DATA:         | 00 03 | block (2) | 0 to 512 bytes |
//  ACK:          | 00 04 | block (2) |
//  ERROR:        | 00 05 | code (2) | text | 00 |
enum opcode { op_read_request = 1, op_data = 3, op_ack = 4, op_error = 5 };
constexpr int header_bytes = 4;
constexpr int last_block_number = 0xFFFF;
constexpr int block_window = 0x8000; // half the numbers behind a block, half ahead

str read_request(const str& file) {
    return byte_writer().u16(op_read_request).bytes(file).u8(0).bytes("octet").u8(0).result();
}

str acknowledgement(int block) {
    return byte_writer().u16(op_ack).u16(block).result();
}

} // namespace

bool tftpclient::request(const str& id_text, const str& host, const str& file, done_callback on_done,
                         int max_file_bytes) {
    tftpclient* request = create(id_text, host, file, max_file_bytes);
    if (!request) return false;
    request->on_done = on_done;
    request->start();
    return true;
}

bool tftpclient::request(const str& id_text, const str& host, const str& file, data_callback on_data,
                         int max_file_bytes) {
    tftpclient* request = create(id_text, host, file, max_file_bytes);
    if (!request) return false;
    request->on_data = on_data;
    request->start();
    return true;
}

tftpclient* tftpclient::create(const str& id_text, const str& host, const str& file, int max_file_bytes) {
    // The file name ends at a zero byte in the read request, so a name that contains one would be
    // cut there and its remainder read as the mode.
    if (file.empty() || file.contains_char(0) || get_via_adr(host).empty()) return nullptr;
    const int key = tftp_next_key++;
    tftpclient& request = requests[key];
    request.key = key;
    request.id_text = id_text;
    request.file = file;
    request.max_file_bytes = max_file_bytes;
    request.host = get_via_adr(host);
    const int port = get_via_port(host).value();
    request.server.port = port > 0 ? port : default_port;
    return &request;
}

void tftpclient::start() {
    if (utils::need_dns(host)) {
        dns_available(key);
        return;
    }
    server.address = utils::compact_ip(host);
    send_read_request();
}

void tftpclient::send_read_request() {
    socket = utils::open_udp_socket(0, utils::ipv6(server.address));
    if (!socket.is_open()) {
        // The failure is reported from the timer, not from here, so that the callback doesn't run
        // before request has returned true to its caller.
        deferred_code = code_not_found;
        timer.callback(0, callback_argument(end_later, key));
        return;
    }
    send_packet(read_request(file));
}

// Serves both as the first step, called from start, and as the callback of a waiting lookup, which
// simply asks again. dns_lookups counts these rounds, so a lookup that keeps calling back without
// a result comes to an end.
void tftpclient::dns_available(int key) {
    tftpclient* request = requests.lookup(key);
    if (!request || request->finished) return;
    if (request->dns_lookups > max_dns_lookups) {
        log_line(LOG_HTTP, 1, "Tftpclient: DNS resolution for %s failed (too many loops)", request->host);
        request->deferred_code = code_not_found;
        request->timer.callback(0, callback_argument(end_later, key));
        return;
    }
    ++request->dns_lookups;
    str address;
    switch (lookup_host_address(request->host, true, true, callback_argument(dns_available, key), address)) {
    case host_lookup::waiting: return;
    case host_lookup::failed:
        log_line(LOG_HTTP, 1, "Tftpclient: DNS resolution for %s failed", request->host);
        request->deferred_code = code_not_found;
        request->timer.callback(0, callback_argument(end_later, key));
        return;
    case host_lookup::found:
        request->server.address = address;
        request->send_read_request();
        return;
    }
}

void tftpclient::end_later(int key) {
    if (tftpclient* request = requests.lookup(key)) request->return_result(request->deferred_code);
}

void tftpclient::send_packet(const str& datagram) {
    last_packet = datagram;
    utils::send_udp_packet(socket, server, datagram);
    // Each new packet gets the full number of repeats. One that stays unanswered ends the request
    // with code_timeout after max_resends + 1 intervals of resend_ms, since the last repeat is
    // waited for too.
    resends = 0;
    timer.callback(rtimestamp::ms2ticks(resend_ms), callback_argument(resend_packet, key));
}

void tftpclient::resend_packet(int key) {
    tftpclient* request = requests.lookup(key);
    if (!request || request->finished) return;
    if (request->resends >= max_resends) {
        request->return_result(code_timeout);
        return;
    }
    utils::send_udp_packet(request->socket, request->server, request->last_packet);
    ++request->resends;
    request->timer.callback(rtimestamp::ms2ticks(resend_ms), callback_argument(resend_packet, key));
}

void tftpclient::on_packet(const ip_port& sender, const str& datagram) {
    if (finished || datagram.length() < header_bytes || sender.address != server.address) return;
    // A TFTP server answers from a port that it picks for the transfer, not from the one the
    // request went to. Until the first expected block arrives, any port of the server's address is
    // therefore accepted.
    if (port_fixed && sender.port != server.port) return;
    byte_reader in(datagram);
    const int op = in.u16();
    if (op == op_error) {
        return_result(code_not_found);
        return;
    }
    if (op != op_data) return;
    const int block = in.u16();
    const str payload = in.rest();
    if (block == ((last_block + 1) & last_block_number)) {
        if (!port_fixed) {
            server.port = sender.port; // the transfer's own port from now on
            port_fixed = true;
        }
        take_data(block, payload);
    } else if (port_fixed && is_taken_already(block)) {
        send_packet(acknowledgement(block)); // a repeat: our acknowledgement was lost or overtaken
    }
}

// A block at or behind the last one taken, as far as 16-bit numbers can tell. A block ahead of it is not
// acknowledged: the server would go on as if we held it.
bool tftpclient::is_taken_already(int block) const {
    // With last_block at 5, block 5 gives 0 and block 3 gives 2, both taken already; block 7 gives
    // 0xFFFE, which is beyond the window and so ahead.
    return ((last_block - block) & last_block_number) < block_window;
}

void tftpclient::take_data(int block, const str& payload) {
    // After block 65535 the server's next number is 0, which on_packet lets through because (65535
    // + 1) & 0xFFFF is 0. The transfer ends here, so last_block itself never wraps.
    if (last_block >= last_block_number) {
        log_line(LOG_HTTP, 2, "Tftpclient: %s has more blocks than TFTP can number", file);
        return_result(code_too_large);
        return;
    }
    // A block is 512 bytes, but a datagram can hold a hundred times more: the count is of what came.
    received_bytes += payload.length();
    if (received_bytes > max_file_bytes) {
        log_line(LOG_HTTP, 2, "Tftpclient: %s is larger than %d bytes", file, max_file_bytes);
        return_result(code_too_large);
        return;
    }
    if (on_data) {
        // An empty last block isn't passed on as a piece; the callback then hears only the final
        // code. When it returns false the block stays unacknowledged.
        if (!payload.empty() && !on_data(id_text, code_piece, payload)) {
            return_result(code_stopped);
            return;
        }
    } else {
        data += payload;
    }
    ++last_block;
    send_packet(acknowledgement(block));
    // A short block is the only sign of the end, so a file of exactly 1024 bytes ends with an
    // empty third block. The acknowledgement must go out first, because return_result closes the
    // socket.
    if (payload.length() < block_bytes) return_result(code_complete);
}

void tftpclient::return_result(int code) {
    if (finished) return;
    // Set before the callbacks, so that nothing they set off can report a second time. The entry
    // isn't erased here, because callers such as take_data and the loop in serve_sockets are still
    // using it.
    finished = true;
    socket.reset();
    timer.clear();
    if (on_done) on_done(id_text, host, file, code, data);
    if (on_data) on_data(id_text, code, str::null);
}

void tftpclient::collect_sockets(select_set& sets) {
    // Finished entries are erased here, where no method of a request is running.
    for (auto it = requests.begin(); it != requests.end();) {
        if (it->value.finished) {
            it = requests.erase(it);
            continue;
        }
        sets.watch_read(it->value.socket);
        ++it;
    }
}

void tftpclient::serve_sockets(const select_set& ready) {
    for (auto& [key, request] : requests) {
        if (request.finished || !ready.readable(request.socket)) continue;
        ip_port sender;
        const str datagram = utils::ipv6(request.server.address)
                                 ? utils::recv_udp_packet6(request.socket, sender)
                                 : utils::recv_udp_packet4(request.socket, sender);
        if (!datagram.empty()) request.on_packet(sender, datagram);
    }
}
