/*
 * Sends queries, repeats them on a timer and matches incoming datagrams to the requests that wait
 * for them. A request stays in two maps, by id for answers and timers and by cache key so that
 * equal questions share one query. It ends in call_and_delete(), after an outcome was cached,
 * because the callbacks read the cache and get no result themselves. The static best_server steers
 * all requests: while it is set only that server is asked and heard, and while it is empty all
 * configured servers are, or the LLMNR groups if there are none.
 */
#include "callhub/net/dns/dns_resolver.h"

#include <netinet/in.h>

#include "callhub/shell/settings/setting_table.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/socket.h"

// Timer callbacks and serve_sockets() are static and work on this instance.
dns_resolver dns_services;
str dns_resolver::best_server;
descriptor fd_dns4, fd_dns6;

namespace {

// Milliseconds before each resend, by the number of sends so far.
constexpr int resend_delay_ms[] = {500, 1000, 2000, 4000, 4000, 4000, 4000};
// The seventh expiry gives up, so a query goes out at most seven times and fails after 0.5 + 1 + 2
// + 4 * 4 = 19.5 seconds. The delay table needs an entry for each count below this number.
constexpr int resends_before_giving_up = 7;
// The fifth resend, 11.5 seconds after the first send, goes to all servers again.
constexpr int resends_to_the_best_server = 4;

const str llmnr_group6 = utils::compact_ip("ff02::1:3");
const str llmnr_group4 = utils::compact_ip("224.0.0.252");

// RFC 6761, 6.4: a name under "invalid." never resolves, so it is answered negatively at once, rather than
// after the resends where no server can be reached.
bool in_invalid_domain(const str& name) {
    const str normal = normalise_dns_name(name);
    // The dot in the suffix keeps a name such as "notinvalid" out.
    return normal == "invalid" || normal.ends_with(".invalid");
}

// Opened at first use, on a port that the system picks. If that fails, the next send tries again.
descriptor& dns_socket(bool ipv6) {
    descriptor& fd = ipv6 ? fd_dns6 : fd_dns4;
    if (!fd.is_open()) fd = utils::open_udp_socket(0, ipv6);
    return fd;
}

} // namespace

str get_dns_domain() {
    if (use_dhcp == "false") return static_dns_domain;
    return dynamic_dns6_domain.empty() ? dynamic_dns4_domain : dynamic_dns6_domain;
}

slist<str> dns_server_list() {
    const str* const static_servers[] = {&static_dns_server1, &static_dns_server2, &static_dns_server3,
                                         &static_dns_server4};
    const str* const dynamic_servers[] = {&dynamic_dns4_server1, &dynamic_dns4_server2, &dynamic_dns4_server3,
                                          &dynamic_dns4_server4, &dynamic_dns6_server1, &dynamic_dns6_server2,
                                          &dynamic_dns6_server3, &dynamic_dns6_server4};
    slist<str> servers;
    auto add = [&servers](const str* server) {
        const str text = server->strip(str::lws);
        // Blank settings and entries that would need DNS themselves are left out, so the list can
        // be empty; broadcast_request() then turns to LLMNR.
        if (!text.empty() && !utils::need_dns(text)) servers.push_back(utils::compact_ip(text));
    };
    if (use_dhcp == "false")
        for (const str* server : static_servers) add(server);
    else
        for (const str* server : dynamic_servers) add(server);
    return servers;
}

void dns_send_proc(const ip_port& to, const str& query) {
    const descriptor& fd = dns_socket(utils::ipv6(to.address));
    // Without a socket the query is dropped silently; the request's timer brings the next attempt.
    if (fd.is_open()) utils::send_udp_packet(fd, to, query);
}

// With the domain "example.com", "pbx" becomes "pbx.example.com", while "pbx.example.org" stays as
// it is.
str dns_resolver::with_domain(const str& name) {
    const str domain = get_dns_domain();
    return !name.get_field(1, '.').empty() || domain.empty() ? name : name + "." + domain;
}

str dns_resolver::key_of(const str& name, dns_type type) {
    return dns_type_name(type) + " " + normalise_dns_name(name);
}

void dns_resolver::request_dns(const str& name, dns_type type, const callback_argument& callback) {
    if (name.empty()) {
        log_line(LOG_DNS, 6, "DNS: Cannot resolve empty DNS address");
        return;
    }
    const str full_name = with_domain(name);
    const str key = key_of(full_name, type);
    // The same question is already under way, so the callback joins it and no second query is
    // sent.
    if (const int* id = pending_keys.lookup(key)) {
        requests[*id].callbacks.push_back(callback);
        return;
    }

    const int id = new_id();
    dns_request& request = requests[id];
    request.id = id;
    request.callbacks.push_back(callback);
    request.name = full_name;
    request.type = type;
    request.query = build_dns_query(id, full_name, type);
    pending_keys.insert(key, id);
    if (request.query.empty() || in_invalid_domain(full_name)) {
        log_line(LOG_DNS, 3,
                 request.query.empty() ? "DNS: %s is too long to be asked" : "DNS: %s is never asked",
                 full_name);
        // A delay of zero still goes through the timer, so the caller has returned before its
        // callback runs.
        request.timer.callback(0, callback_argument(give_up, id));
        return;
    }
    request.timer.callback(rtimestamp::ms2ticks(resend_delay_ms[0]), callback_argument(resend_request, id));
    if (best_server.empty())
        broadcast_request(request);
    else
        send_to(request, {best_server, dns_port});
}

int dns_resolver::new_id() const {
    for (;;) {
        const int id = utils::rand() & 0xFFFF;
        // An id must not belong to a pending request, since it alone selects the request for an
        // answer or a timer.
        if (id != 0 && !requests.contains(id)) return id;
    }
}

void dns_resolver::send_to(dns_request& request, const ip_port& server) {
    bool known = false;
    for (const ip_port& asked : request.asked) known = known || asked == server;
    // Each server is listed once, however often it is asked; was_asked() compares senders with
    // this list.
    if (!known) request.asked.push_back(server);
    dns_send_proc(server, request.query);
}

void dns_resolver::broadcast_request(dns_request& request) {
    const slist<str> servers = dns_server_list();
    for (const str& server : servers) send_to(request, {server, dns_port});
    if (!servers.empty()) return;
    request.llmnr = true;
    // The IPv6 group is link-local: it must leave by the interface in use, which may have changed.
    const descriptor& fd6 = dns_socket(true);
    if (fd6.is_open() && default_interface_index > 0)
        utils::set_socket_option(fd6, IPPROTO_IPV6, IPV6_MULTICAST_IF, default_interface_index);
    dns_send_proc({llmnr_group6, llmnr_port}, request.query);
    dns_send_proc({llmnr_group4, llmnr_port}, request.query);
}

void dns_resolver::resend_request(int id) {
    // The timer carries only the id, and the request is looked up anew because it may have ended
    // meanwhile.
    dns_request* request = dns_services.requests.lookup(id);
    if (!request) {
        log_line(LOG_DNS, 1, "DNS: Resending packet %d not found", id);
        return;
    }
    const int resends = ++request->resends;
    if (resends >= resends_before_giving_up) {
        give_up(id);
        return;
    }
    if (best_server.empty() || resends > resends_to_the_best_server) {
        // This affects every pending request: their next resends go to all servers too, until an
        // answer selects a best server again.
        best_server.clear();
        dns_services.broadcast_request(*request);
    } else {
        dns_services.send_to(*request, {best_server, dns_port});
    }
    request->timer.callback(rtimestamp::ms2ticks(resend_delay_ms[resends]),
                            callback_argument(resend_request, id));
}

void dns_resolver::give_up(int id) {
    const dns_request* request = dns_services.requests.lookup(id);
    if (!request) return;
    // The negative entry must be stored before the callbacks run, or they would miss in the cache
    // and ask again.
    dns_services.store(key_of(request->name, request->type), str::null, negative_ttl_s);
    dns_services.call_and_delete(id);
}

bool dns_resolver::was_asked(const dns_request& request, const ip_port& sender) const {
    // LLMNR responders answer from their own addresses and not from the group's, so only the port
    // can be compared.
    if (request.llmnr && sender.port == llmnr_port) return true;
    for (const ip_port& server : request.asked)
        if (server == sender) return true;
    return false;
}

void dns_resolver::on_pdu_available(const str& message, const ip_port& sender) {
    if (!best_server.empty() && sender.address != best_server) return;
    const auto answer = parse_dns_answer(message);
    if (!answer) return;
    dns_request* request = requests.lookup(answer->id);
    if (!request || !was_asked(*request, sender)) return;
    // The request stays pending after an answer that does not settle it, and its timer goes on.
    if (!process_answer(*answer, *request)) return;

    // Only a server in the current configuration can become the best one; an LLMNR responder never
    // does.
    if (best_server.empty() && !request->llmnr)
        for (const str& server : dns_server_list())
            if (server == sender.address) {
                best_server = server;
                break;
            }
    call_and_delete(answer->id);
}

void dns_resolver::call_and_delete(int id) {
    dns_request* request = requests.lookup(id);
    if (!request) return;
    // The callbacks are copied and the request leaves both maps before they run. A callback may
    // ask for the same name again, and would otherwise join a request that is about to vanish.
    const slist<callback_argument> callbacks = request->callbacks;
    pending_keys.erase(key_of(request->name, request->type));
    requests.erase(id);
    for (const callback_argument& callback : callbacks) callback.call();
}

void dns_resolver::collect_sockets(select_set& sets) {
    sets.watch_read(fd_dns4);
    sets.watch_read(fd_dns6);
}

void dns_resolver::serve_sockets(const select_set& ready) {
    ip_port sender;
    if (ready.readable(fd_dns4)) {
        const str message = utils::recv_udp_packet4(fd_dns4, sender);
        if (!message.empty()) dns_services.on_pdu_available(message, sender);
    }
    if (ready.readable(fd_dns6)) {
        const str message = utils::recv_udp_packet6(fd_dns6, sender);
        if (!message.empty()) dns_services.on_pdu_available(message, sender);
    }
}
