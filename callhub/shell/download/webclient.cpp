#include "callhub/shell/download/webclient.h"

#include "callhub/net/address_families.h"
#include "callhub/net/dns/host_address.h"
#include "callhub/shell/settings/product.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/socket.h"
#include "runtime/string/ascii.h"
#include "runtime/text/header_values.h"

smap<int, webclient> webclient::requests;
int webclient::request_id = 0;

namespace {

constexpr int http_port = 80, https_port = 443;
constexpr int status_unauthorized = 401, status_proxy_authentication_required = 407;

const char request_format[] =
    "%s %s HTTP/1.1\r\nHost: %s\r\nContent-Length: %d\r\n%sAccept-Language: en-us\r\n"
    "Connection: Keep-Alive\r\nKeep-Alive: 5\r\n"
    "User-Agent: Mozilla/4.0 (compatible; %s %s %s)\r\n\r\n%s";

bool is_challenge(int code) {
    return code == status_unauthorized || code == status_proxy_authentication_required;
}

// A host goes into the Host header and the log as it is: nothing in it may end a line or a field, and a
// user name and password before an '@' would be sent and logged in the clear.
bool is_safe_host(const str& host) {
    if (host.empty()) return false;
    for (uint8_t byte : host.bytes())
        if (byte <= ' ' || byte == 0x7f || byte == '/' || byte == '@') return false;
    return true;
}

// Control bytes would end the request line; blanks would split it, so they are percent-encoded.
bool make_safe_path(const str& path, str& safe) {
    safe.clear();
    for (uint8_t byte : path.bytes()) {
        if (ascii::is_control(byte)) return false;
        if (byte == ' ')
            safe += "%20";
        else
            safe += byte;
    }
    if (safe.empty()) safe = "/";
    return true;
}

} // namespace

str loggable_url(const str& url) {
    const int query = url.find('?');
    return query < 0 ? url : url.leftstr(query) + "?...";
}

void webclient::split_http_url(const str& url, str& scheme, str& host, str& path) {
    host.clear();
    path.clear();
    const str trimmed = url.lstrip(':');
    const int colon = trimmed.find(':');
    scheme = colon < 0 ? str() : trimmed.leftstr(colon).tolower();
    str rest;
    if (scheme == "http" || scheme == "https" || scheme == "tftp") {
        rest = trimmed.substr(colon + 1).lstrip('/');
    } else {
        scheme.clear();
        rest = url;
    }
    const int slash = rest.find('/');
    if (slash <= 0) {
        host = rest;
    } else {
        host = rest.leftstr(slash);
        path = rest.substr(slash);
    }
}

bool webclient::request(const str& id_text, const str& url, done_callback on_done, challenges policy,
                        int max_body_bytes) {
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    return request(id_text, host, path.empty() ? str("/") : path, on_done, scheme, policy, max_body_bytes);
}

bool webclient::request(const str& id_text, const str& host, const str& path, done_callback on_done,
                        const str& scheme, challenges policy, int max_body_bytes) {
    return request(id_text, host, path, "GET", str::null, "Accept: */*\r\n", on_done, scheme, policy,
                   max_body_bytes);
}

bool webclient::request(const str& id_text, const str& host, const str& path, const str& method,
                        const str& body, const str& extra_headers, done_callback on_done, const str& scheme,
                        challenges policy, int max_body_bytes) {
    if (!is_token(method) || method.empty()) return false;
    webclient* request = create(id_text, host, path, scheme);
    if (!request) return false;
    log_line(LOG_HTTP, 8, "Webclient: %s %s %s", method, host, loggable_url(request->path));
    log_line(LOG_HTTP, 5, "Webclient request via http(s), host: %s", request->host);
    request->method = method;
    request->body = body;
    request->extra_headers = extra_headers;
    request->on_done = on_done;
    request->policy = policy;
    request->max_body_bytes = max_body_bytes;
    request->init_request();
    return true;
}

bool webclient::request(const str& id_text, const str& host, const str& path, const str& scheme,
                        data_callback on_data, challenges policy, int max_body_bytes) {
    webclient* request = create(id_text, host, path, scheme);
    if (!request) return false;
    log_line(LOG_HTTP, 8, "Webclient: GET %s %s", host, loggable_url(request->path));
    request->method = "GET";
    request->on_data = on_data;
    request->policy = policy;
    request->max_body_bytes = max_body_bytes;
    request->init_request();
    return true;
}

webclient* webclient::create(const str& id_text, const str& host, const str& path, const str& scheme) {
    if (requests.size() > max_requests) {
        log_line(LOG_HTTP, 1, "MAX WEB REQEUST REACHED, request ignored");
        return nullptr;
    }
    const bool tls = scheme.icmp("https");
    str safe_path;
    if (!is_safe_host(host) || !make_safe_path(path, safe_path)) {
        log_line(LOG_HTTP, 2, "Webclient: refused a host or path with control characters");
        return nullptr;
    }
    if (!scheme.empty() && !scheme.icmp("http") && !tls) {
        log_line(LOG_HTTP, 2, "Webclient: scheme %s is not HTTP", scheme);
        return nullptr;
    }
    const int key = request_id++;
    webclient& request = requests[key];
    request.key = key;
    request.id_text = id_text;
    request.path = safe_path;
    request.use_tls = tls;
    request.host = tls && get_via_port(host).empty() ? str::sprintf("%s:%d", host, https_port) : host;
    return &request;
}

str webclient::host_name() const {
    return get_via_adr(host);
}

int webclient::port() const {
    const int port = get_via_port(host).value();
    return port > 0 ? port : use_tls ? https_port : http_port;
}

void webclient::init_request() {
    start_response();
    refresh_timeout();
    if (use_tls) start_tls();
    output += seal(prepare_request(str::null));
    const str name = host_name();
    if (utils::need_dns(name)) {
        dns_available(key);
    } else {
        destination = {utils::compact_ip(name), port()};
        connect();
    }
}

// A fresh reader and body for each connection: a challenge's answer goes on a new one.
void webclient::start_response() {
    response = http_response_reader(max_body_bytes, method.icmp("HEAD"));
    assembled = body_buffer();
}

void webclient::start_tls() {
    tls_connection = tls();
    tls_connection.set_domain(host_name());
    tls_connection.log_prefix = "HTTP " + host + ": ";
    tls_connection.check_server_name = true; // the certificate must name this host
    tls_connection.start_client();
}

// The TLS engine holds the request back until its handshake is done.
str webclient::seal(const str& plain) {
    return use_tls ? tls_connection.filter_output(plain) : plain;
}

// The default port goes unsaid; an IPv6 address keeps its brackets.
str webclient::prepare_request(const str& extra_lines) const {
    const str host_value = get_via_port(host) == "80" ? host.leftstr(host.rfind(':')) : host;
    return str::sprintf(request_format, method, path, host_value, body.length(), extra_headers + extra_lines,
                        vendor_word, model_word, software_version, body);
}

void webclient::dns_available(int key) {
    webclient* request = requests.lookup(key);
    if (!request || request->finished) return;
    const str name = request->host_name();
    if (request->dns_lookups > max_dns_lookups) {
        log_line(LOG_HTTP, 1, "Webclient: DNS resolution for %s failed (too many loops)", name);
        request->return_result(code_unresolvable);
        return;
    }
    ++request->dns_lookups;
    str address;
    switch (
        lookup_host_address(name, system_ipv4, system_ipv6, callback_argument(dns_available, key), address)) {
    case host_lookup::waiting: return;
    case host_lookup::failed:
        log_line(LOG_HTTP, 1, "Webclient: DNS resolution for %s failed", name);
        request->return_result(code_unresolvable);
        return;
    case host_lookup::found:
        request->destination = {address, request->port()};
        request->connect();
        return;
    }
}

void webclient::connect() {
    socket = utils::open_tcp_client(destination);
    if (!socket.is_open()) {
        log_line(LOG_HTTP, 2, "Webclient: cannot connect to %s", utils::readable_ip(destination));
        // Not from inside the caller's request call: it is told on the next pass.
        timer.callback(0, callback_argument(
                              [](int key) {
                                  if (webclient* request = requests.lookup(key))
                                      request->return_result(code_connection_failed);
                              },
                              key));
    }
}

void webclient::refresh_timeout() {
    timer.callback(rtimestamp::s2ticks(timeout_s), callback_argument(request_timeout_callback, key));
}

void webclient::request_timeout_callback(int key) {
    webclient* request = requests.lookup(key);
    if (!request || request->finished) return;
    log_line(LOG_HTTP, 4, "Webclient request timeout: %s %s", request->host, loggable_url(request->path));
    request->return_result(code_timeout);
}

void webclient::on_tcp_write() {
    utils::send_tcp_packet(socket, output);
}

void webclient::on_tcp_packet(const str& data) {
    if (finished) return;
    if (!use_tls) {
        process_response_bytes(data);
        return;
    }
    const str plain = tls_connection.filter_input(data);
    if (tls_connection.peer_closed()) tls_connection.send_close_notify(); // the server's end, answered
    output += tls_connection.filter_output(str::null); // handshake answers, and the request once it may go
    if (!output.empty()) utils::send_tcp_packet(socket, output);
    if (tls_connection.failed()) {
        log_line(LOG_HTTP, 2, "Webclient: TLS with %s failed", host);
        return_result(code_connection_failed);
        return;
    }
    process_response_bytes(plain);
}

void webclient::process_response_bytes(const str& bytes) {
    const bool header_was_done = response.header_done();
    const str piece = response.feed(bytes);
    const int status = response.status();
    if (!header_was_done && response.header_done()) {
        if (is_challenge(status) && policy == answer_challenges) {
            handle_challenge(status == status_proxy_authentication_required);
            return;
        }
        // A length beyond the limit has failed the response already, and nothing is taken for it.
        if (!on_data && response.current() != http_response_reader::failed)
            assembled.expect(response.content_length());
    }
    if (!piece.empty()) {
        if (!on_data) {
            assembled.append(piece);
        } else if (is_success(status) && !on_data(id_text, code_piece, piece)) {
            return_result(code_stopped);
            return;
        }
    }
    if (response.current() == http_response_reader::complete)
        return_result(status, assembled.take(), response.field("Content-Type", "c"));
    else if (response.current() == http_response_reader::failed)
        end_failed_response();
}

void webclient::end_failed_response() {
    if (response.reason() != http_response_reader::too_large) {
        return_result(code_connection_failed);
        return;
    }
    log_line(LOG_HTTP, 2, "Webclient: %s %s is larger than %d bytes", host, loggable_url(path),
             max_body_bytes);
    return_result(code_too_large);
}

void webclient::on_tcp_close() {
    if (finished) return;
    response.end_of_stream();
    if (response.current() == http_response_reader::complete)
        return_result(response.status(), assembled.take(), response.field("Content-Type", "c"));
    else
        return_result(code_connection_failed);
}

// Over TLS our end is said with a close_notify, written once as the socket takes it: the download is over
// and nothing waits for the server's.
void webclient::return_result(int code, const str& result_body, const str& content_type) {
    if (finished) return;
    finished = true;
    if (use_tls && tls_connection.established() && socket.is_open()) {
        tls_connection.send_close_notify();
        output += tls_connection.filter_output(str::null);
        utils::send_tcp_packet(socket, output);
    }
    socket.reset();
    timer.clear();
    output.clear();
    if (on_data) on_data(id_text, code, str::null);
    if (on_done) on_done(id_text, host, path, code, result_body, content_type);
}

void webclient::collect_sockets(select_set& sets) {
    for (auto it = requests.begin(); it != requests.end();) {
        if (it->value.finished) {
            it = requests.erase(it);
            continue;
        }
        sets.watch_read(it->value.socket);
        if (!it->value.output.empty()) sets.watch_write(it->value.socket);
        ++it;
    }
}

void webclient::serve_sockets(const select_set& ready) {
    for (auto& [key, request] : requests) {
        if (request.finished) continue;
        if (ready.readable(request.socket)) {
            const str data = utils::recv_tcp_packet(request.socket);
            if (data.empty()) {
                request.on_tcp_close();
                continue;
            }
            request.refresh_timeout();
            request.on_tcp_packet(data);
        }
        if (!request.finished && ready.writable(request.socket) && !request.output.empty())
            request.on_tcp_write();
    }
}
