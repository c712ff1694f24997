/*
 * Works out where a message goes and hands it to transmit. The work list is route_steps on the
 * message: text entries whose first word is a kind, seeded from the next hop of a request or the
 * top Via of a response. resolve_next replaces the front entry with more definite ones, for
 * example url by naptr, srv and then a, until one names a transport and an address. Without a
 * cached DNS answer the walk stops, the message is noted in waiting, and the callback enters
 * resolve_next again. A step that may wait must therefore leave its entry in front until the
 * answer is there.
 */
#include "callhub/sip/transport/routing.h"

#include "callhub/net/address_families.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/sip/regex.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/net/socket.h"
#include "runtime/text/header_values.h"

// Whether IPv4 and IPv6 are in use; the start-up owns them.

namespace {

const str c_sip_udp("_sip._udp."), c_sip_tcp("_sip._tcp."), c_sips_tcp("_sips._tcp.");
// First words of route entries. They must differ from the transport names, since resolve_next
// tells a send entry from a lookup by that word. naptrs is the NAPTR lookup for a sips: URI.
const str c_url("url"), c_naptr("naptr"), c_naptrs("naptrs"), c_srv("srv"), c_a("a"), c_aaaa("aaaa");
const str c_maddr("maddr"), c_received("received"), c_rport("rport");
constexpr int sip_default_port = 5060;
constexpr int sips_default_port = 5061;

// go_on means that the entry was used up or replaced and the walk takes the new front; pending
// means that a query is open and the entry still stands in front.
enum class step_result { go_on, pending };

// The walks that wait for a DNS answer, with the cache entry each waits for. A callback of any other query
// (one that an earlier walk of the message asked, or a second one for the same question) finds nothing here,
// or no answer yet, and does nothing.
struct waiting_walk {
    str name;
    dns_type type = dns_a;
};
smap<const sip_message*, waiting_walk> waiting;

str word(const str& entry, int index) {
    return entry.get_field(index, ' ');
}

str entry_of(const str& kind, const str& transport, const str& host, int port) {
    return kind + " " + transport + " " + host + " " + str(port);
}

bool is_transport(const str& name) {
    return name == transport_type::c_udp || name == transport_type::c_tcp || name == transport_type::c_tls;
}

transport_type transport_of(const str& name) {
    if (name == transport_type::c_udp) return transport_type::udp;
    if (name == transport_type::c_tcp) return transport_type::tcp;
    if (name == transport_type::c_tls) return transport_type::tls;
    return transport_type::none;
}

int default_port(const str& transport) {
    return transport == transport_type::c_tls ? sips_default_port : sip_default_port;
}

bool sips_request(const sip_message& message) {
    message.next_hop.parse();
    return message.is_request && message.next_hop.scheme.icmp("sips");
}

// Entries go to the front in the order given.
void put_front(sip_message& message, const slist<str>& entries) {
    // Inserting before the same old front keeps the order: A and B put before X give A X, then A B
    // X.
    const auto first = message.route_steps.begin();
    for (const str& entry : entries) message.route_steps.insert(first, entry);
}

// IPv6 goes first, so it is tried before IPv4. A literal address may get both entries;
// route_address drops the one of the wrong family.
void add_addresses(slist<str>& entries, const str& transport, const str& host, int port) {
    if (system_ipv6) entries.push_back(entry_of(c_aaaa, transport, host, port));
    if (system_ipv4) entries.push_back(entry_of(c_a, transport, host, port));
}

void wait_for(sip_message& message, const str& name, dns_type type) {
    // Noted before the query starts, so that the callback finds the walk however soon it comes. A
    // second wait of the same message replaces the first.
    waiting[&message] = {name, type};
    dns_services.request_dns(name, type,
                             callback_argument(
                                 [](sip_message& waiting_message) {
                                     const waiting_walk* walk = waiting.lookup(&waiting_message);
                                     str answer;
                                     if (!walk || !dns_services.cache_lookup(walk->name, walk->type, answer))
                                         return;
                                     // The answer fetched here is thrown away: resolve_next runs
                                     // the waiting step again, which reads it from the cache.
                                     resolve_next(waiting_message);
                                 },
                                 message));
}

// The cached answer for the name; false when a query had to be started. A name that no server could be asked
// for (an empty one) has no records.
bool cached_answer(sip_message& message, const str& name, dns_type type, str& answer) {
    if (name.empty()) {
        answer.clear();
        return true;
    }
    if (dns_services.cache_lookup(name, type, answer)) return true;
    wait_for(message, name, type);
    return false;
}

step_result route_url(sip_message& message) {
    const sip_uri uri(word(message.route_steps.pop_front(), 1));
    uri.parse();
    str transport = uri.get_parameter(sip_uri::c_transport).tolower();
    const str host = uri.host.tolower();
    const bool secure = uri.scheme.icmp("sips");
    // RFC 3261, 26.2.2: transport=tcp in a sips: URI still means TLS over that TCP.
    if (secure && !transport.empty()) transport = transport_type::c_tls;

    slist<str> entries;
    if (host.empty()) {
        // Nothing to look up.
    } else if (!transport.empty()) {
        add_addresses(entries, transport, host,
                      uri.port.empty() ? default_port(transport) : uri.port.value());
    } else if (!utils::need_dns(host)) {
        const str chosen = secure ? transport_type::c_tls : transport_type::c_udp;
        entries.push_back(chosen + " " + host + " " +
                          str(uri.port.empty() ? default_port(chosen) : uri.port.value()));
    } else if (uri.port.empty()) {
        // A name with neither port nor transport leaves both to NAPTR and SRV; an explicit port,
        // below, skips those and goes straight to the address records.
        entries.push_back((secure ? c_naptrs : c_naptr) + " " + host);
    } else {
        add_addresses(entries, secure ? transport_type::c_tls : transport_type::c_udp, host,
                      uri.port.value());
    }
    put_front(message, entries);
    return step_result::go_on;
}

// One NAPTR record (RFC 3403, 4.1): its entries, or none when it is not for SIP or not for this request.
void add_naptr_record(const sip_message& message, const str& record, bool secure, slist<str>& entries) {
    // The words of a cached record are order, preference, flags, service, regexp and replacement:
    // "10 50 s SIP+D2U - _sip._udp.example.com" gives "srv udp _sip._udp.example.com".
    const str flags = word(record, 2);
    const str service = word(record, 3);
    str regexp = word(record, 4);
    const str replacement = word(record, 5);
    if (regexp == "-") regexp.clear();

    bool sip = false, sips = false, d2u = false, d2t = false;
    for (int i = 0;; ++i) {
        const str token = service.get_field(i, ":+");
        if (token.empty()) break;
        sip |= token.icmp("sip");
        sips |= token.icmp("sips");
        d2u |= token.icmp("d2u");
        d2t |= token.icmp("d2t");
    }
    if (!sip && !sips) return;

    message.request_uri.parse();
    str target = regexp.empty() ? str() : eval_naptr_enum(message.request_uri.user, regexp);
    if (target.empty()) target = replacement;
    if (target.empty()) return;

    str transport;
    // A sips: request accepts just SIPS+D2T; a sip: request may take that too, and so go over TLS.
    if (sip && d2u && !secure)
        transport = transport_type::c_udp;
    else if (sip && d2t && !secure)
        transport = transport_type::c_tcp;
    else if (sips && d2t)
        transport = transport_type::c_tls;
    else
        return;
    const int port = default_port(transport);

    bool any_flag = false;
    if (flags.contains_char('S') || flags.contains_char('s')) {
        entries.push_back(c_srv + " " + transport + " " + target);
        any_flag = true;
    }
    if (flags.contains_char('A') || flags.contains_char('a')) {
        add_addresses(entries, transport, target, port);
        any_flag = true;
    }
    if (flags.contains_char('U') || flags.contains_char('u')) {
        // The new URL starts over at route_url, so the transport found above is not passed on.
        entries.push_back(c_url + " " + target);
        any_flag = true;
    }
    if (flags.contains_char('P') || flags.contains_char('p')) {
        entries.push_back(c_url + " " + target);
        log_line(LOG_GENERAL, 1, "P Flag on NAPTR record ignored");
        any_flag = true;
    }
    if (!any_flag) log_line(LOG_GENERAL, 1, "NAPTR: No flag set");
}

step_result route_naptr(sip_message& message, bool secure) {
    // Reads the front entry without taking it off, as the step runs again from the start when the
    // answer was not cached.
    const sip_uri target(word(message.route_steps.front(), 1));
    target.parse();
    const str name = dns_services.resolve_alias(target.host.tolower());
    str answer;
    if (!cached_answer(message, name, dns_naptr, answer)) return step_result::pending;
    message.route_steps.pop_front();

    slist<str> entries;
    if (answer.empty()) {
        const int port =
            target.port.empty() ? (secure ? sips_default_port : sip_default_port) : target.port.value();
        // Without NAPTR records the usual SRV names are tried, TLS first, then TCP and UDP, with
        // the plain address last. For example.com these are _sips._tcp, _sip._tcp and _sip._udp,
        // then udp at 5060; a sips: request gets just the TLS ones, at 5061.
        entries.push_back(c_srv + " tls " + c_sips_tcp + name);
        if (!secure) {
            entries.push_back(c_srv + " tcp " + c_sip_tcp + name);
            entries.push_back(c_srv + " udp " + c_sip_udp + name);
        }
        add_addresses(entries, secure ? transport_type::c_tls : transport_type::c_udp, name, port);
    } else {
        // When records exist but none fits, nothing is added: the SRV names above are not tried
        // and the walk goes on with what was left in the list.
        for (const str& record : resort_list(answer, false))
            add_naptr_record(message, record, secure, entries);
    }
    put_front(message, entries);
    return step_result::go_on;
}

step_result route_srv(sip_message& message) {
    const str& entry = message.route_steps.front();
    const str transport = word(entry, 1);
    if (!is_transport(transport)) {
        log_line(LOG_GENERAL, 1, "Unknown transport layer %s", transport);
        message.route_steps.pop_front();
        return step_result::go_on;
    }
    const str name = dns_services.resolve_alias(word(entry, 2));
    str answer;
    if (!cached_answer(message, name, dns_srv, answer)) return step_result::pending;
    message.route_steps.pop_front();

    slist<str> entries;
    for (const str& record : resort_list(answer, true)) {
        // The words are priority, weight, target and port, the target before the port: "10 60
        // sip1.example.com 5060". An answer without records adds nothing, and the next entry has
        // its turn.
        const str target = word(record, 2);
        const int port = word(record, 3).value();
        if (utils::need_dns(target))
            add_addresses(entries, transport, target, port);
        else
            entries.push_back(transport + " " + target + " " + str(port));
    }
    put_front(message, entries);
    return step_result::go_on;
}

bool only_of(const str& text, std::string_view set) {
    for (int i = 0; i < text.length(); ++i)
        if (!str::one_of(text[i], set)) return false;
    return true;
}

// "::1" passes and "[::1]" does not; the colon test keeps a name such as "cafe" from counting as
// an address.
bool unbracketed_ipv6(const str& host) {
    return host.contains_char(':') && only_of(host, "0123456789abcdefABCDEF:");
}

bool dotted_ipv4(const str& host) {
    int dots = 0;
    for (int i = 0; i < host.length(); ++i) dots += host[i] == '.';
    return dots == 3 && only_of(host, "0123456789.");
}

// The machine may know IPv6 and still have no route to this address: then the A entry after it is used.
bool routable(const str& address_text) {
    return !utils::get_ip_adr(utils::compact_ip(address_text), default_interface_index).empty();
}

step_result route_address(sip_message& message, bool ipv6) {
    const str entry = message.route_steps.front();
    const str transport = word(entry, 1);
    if (!is_transport(transport)) {
        log_line(LOG_GENERAL, 1, "Unknown transport layer %s", transport);
        message.route_steps.pop_front();
        return step_result::go_on;
    }
    str host = word(entry, 2);
    if (ipv6 ? dotted_ipv4(host) : unbracketed_ipv6(host)) {
        message.route_steps.pop_front();
        return step_result::go_on;
    }
    const str port_text = word(entry, 3);
    const int port = port_text.empty() ? sip_default_port : port_text.value();

    str result = host;
    if (host[0] != '[' && utils::need_dns(host)) {
        host = dns_services.resolve_alias(host);
        const dns_type type = ipv6 ? dns_aaaa : dns_a;
        if (!cached_answer(message, host, type, result)) return step_result::pending;
        result = result.get_first_line();
        if (result[0] != '[') result = word(result, 0);
    }
    message.route_steps.pop_front();
    if (result.empty()) return step_result::go_on;
    if (result[0] != '[' && utils::need_dns(result)) {
        // The answer was another name, so it is looked up in turn with the same kind;
        // max_route_steps ends a circle of names.
        message.route_steps.push_front(entry_of(ipv6 ? c_aaaa : c_a, transport, result, port));
    } else if (!ipv6 || routable(result)) {
        message.route_steps.push_front(transport + " " + result + " " + str(port));
    }
    return step_result::go_on;
}

// A send entry: true when it transmitted.
bool send_to_entry(sip_message& message, const str& entry) {
    const transport_type transport = transport_of(word(entry, 0));
    // A sips: request goes out over TLS or not at all; false lets the walk try the entries left.
    if (transport != transport_type::tls && sips_request(message)) {
        log_line(LOG_GENERAL, 3, "Not sending sips: request %s over %s", message.call_id, word(entry, 0));
        return false;
    }
    // The address is settled, so the other candidates are dropped: they are not tried if the send
    // fails. The entry passed in must not point into this list; resolve_next passes a copy.
    message.route_steps.clear();
    message.destination_transport = transport;
    str address = word(entry, 1);
    if (address[0] == '[') address = address.substr(1, address.length() - 2);
    message.destination = {utils::compact_ip(address), word(entry, 2).value()};
    transmit(message);
    return true;
}

} // namespace

void seed_request_route(sip_message& request) {
    const sip_uri& hop = request.next_hop;
    hop.parse();
    const str maddr = hop.get_parameter(c_maddr);
    if (maddr.empty()) {
        const str text = hop.serialize();
        if (!text.empty()) request.route_steps.push_back(c_url + " " + text);
        return;
    }
    str transport = hop.get_parameter(sip_uri::c_transport).tolower();
    if (transport.empty()) {
        log_line(LOG_SIP_REG, 8, "maddr, trans empty");
        transport = transport_type::c_udp;
    }
    if (hop.scheme.icmp("sips")) transport = transport_type::c_tls;
    const int port = hop.port.empty() ? default_port(transport) : hop.port.value();
    request.route_steps.push_back(entry_of(c_aaaa, transport, maddr, port));
    request.route_steps.push_back(entry_of(c_a, transport, maddr, port));
}

void seed_response_route(sip_message& response) {
    if (response.via.empty()) return;
    const str via = response.via.front();
    const auto [protocol, sent_by, parameters] = split_via(via);
    const str received = get_list_element(parameters, c_received, ';');
    const str maddr = get_list_element(parameters, c_maddr, ';');
    const str rport = get_list_element(parameters, c_rport, ';');

    str transport;
    if (protocol.icmp("SIP/2.0/UDP"))
        transport = transport_type::c_udp;
    else if (protocol.icmp("SIP/2.0/TCP"))
        transport = transport_type::c_tcp;
    else if (protocol.icmp("SIP/2.0/TLS"))
        transport = transport_type::c_tls;
    else {
        log_line(LOG_GENERAL, 1, "Unsupported transport layer in %s", protocol);
        transport = protocol.get_field(3, " /\t").tolower();
    }

    const str sent_port = get_via_port(sent_by);
    // The port of sent-by, else the default of the transport; an rport with a value wins over
    // both. An empty rport leaves the port alone.
    int port = sent_port.is_number() ? sent_port.value() : default_port(transport);
    if (!rport.empty()) port = rport.value();

    if (!maddr.empty()) {
        add_addresses(response.route_steps, transport, maddr, port);
    } else if (received.empty()) {
        if (is_transport(transport))
            add_addresses(response.route_steps, transport, get_via_adr(sent_by), port);
        else
            log_line(LOG_GENERAL, 5, "Unsupported transport layer %s", via);
    } else if (!transport.empty()) {
        response.route_steps.push_back(transport + " " + received + " " + str(port));
    }
}

via_parts split_via(const str& via) {
    // RFC 3261, 25.1: white space may stand around the slashes of "SIP / 2.0 / UDP".
    via_parts parts;
    int at = 0;
    for (; at < via.length(); ++at) {
        const unsigned char c = via[at];
        if (c != ' ' && c != '\t') {
            parts.protocol += static_cast<char>(c);
            continue;
        }
        int next = at;
        while (next < via.length() && (via[next] == ' ' || via[next] == '\t')) ++next;
        // A blank ends the protocol unless a slash stands on either side of it. "SIP / 2.0 / UDP
        // host;branch=x" gives "SIP/2.0/UDP", "host" and "branch=x".
        if (!parts.protocol.ends_with("/") && via[next] != '/') break;
        at = next - 1;
    }
    const str rest = via.substr(at).strip(str::lws);
    const int semicolon = rest.find(';');
    parts.sent_by = (semicolon < 0 ? rest : rest.substr(0, semicolon)).strip(str::lws);
    if (semicolon >= 0) parts.parameters = rest.substr(semicolon + 1).strip(str::lws);
    return parts;
}

void stop_route(sip_message& message) {
    message.route_steps.clear();
    // A DNS answer that comes later finds no walk and does nothing. The map holds the bare address
    // of the message, so this must run before a message with an open query is freed.
    waiting.erase(&message);
}

void resolve_next(sip_message& message) {
    waiting.erase(&message);
    // A message that its owner cleared while a DNS answer was on its way is not sent. (A 400 to a request
    // without Call-ID has none either, but keeps its start line.)
    if (message.call_id.empty() && message.method.empty()) {
        stop_route(message);
        return;
    }
    for (;;) {
        if (message.route_steps.empty()) {
            log_line(LOG_GENERAL, 6, "Could not determine destination address on %s", message.call_id);
            // Nothing but the log tells of this; for a request other than ACK, the transaction
            // timer that send_request set still runs.
            return;
        }
        const str entry = message.route_steps.front();
        log_line(sip_log_category(message.cseq_method), 9, "Resolve %s: %s", message.call_id, entry);
        // The count lies in the message and goes on across DNS waits, so a step that waited counts
        // twice. It ends walks that circle; reset_route sets it back to 0.
        if (message.route_step_count++ >= max_route_steps) {
            log_line(LOG_GENERAL, 1, "Cannot route packet %s (too many iterations): %s", message.call_id,
                     entry);
            stop_route(message);
            return;
        }
        const str kind = word(entry, 0);
        step_result result = step_result::go_on;
        if (is_transport(kind)) {
            message.route_steps.pop_front();
            if (send_to_entry(message, entry)) return;
        } else if (kind == c_url) {
            result = route_url(message);
        } else if (kind == c_naptr || kind == c_naptrs) {
            result = route_naptr(message, kind == c_naptrs);
        } else if (kind == c_srv) {
            result = route_srv(message);
        } else if (kind == c_a || kind == c_aaaa) {
            result = route_address(message, kind == c_aaaa);
        } else {
            log_line(LOG_GENERAL, 1, "Internal error: Unknown DNS resolve type %s", kind);
            message.route_steps.pop_front();
        }
        if (result == step_result::pending) return;
    }
}

// Puts the lines of a DNS answer in the order to try them: by the first number, lowest first, and
// among equals by the second, as a preference when weighted is false (NAPTR) and as a random share
// when it is true (SRV).
slist<str> resort_list(const str& answer, bool weighted) {
    struct line {
        str text;
        unsigned order;
        unsigned weight;
    };
    slist<line> lines;
    str rest = answer;
    while (!rest.empty()) {
        const str text = rest.get_first_line().strip(str::lws);
        if (text.empty()) continue;
        lines.push_back({text, word(text, 0).uvalue(), word(text, 1).uvalue()});
    }

    slist<str> result;
    constexpr unsigned max_order = 65536;
    unsigned threshold = 0;
    for (;;) {
        // One above max_order, so it also serves as the sign that no group is left. Orders 10, 20,
        // 10 give a group of two, then with threshold 11 the 20, then with 21 nothing.
        unsigned lowest = max_order + 1;
        for (const line& l : lines)
            if (l.order >= threshold && l.order < lowest) lowest = l.order;
        if (lowest > max_order) break;

        slist<line> group;
        uint32_t sum = 0;
        for (const line& l : lines) {
            if (l.order != lowest) continue;
            group.push_back(l);
            sum += l.weight;
        }
        if (!weighted) {
            // RFC 3403, 4.1: within one order, the lower preference first; equal ones as they came.
            while (!group.empty()) {
                auto best = group.begin();
                for (auto it = group.begin(); it != group.end(); ++it)
                    if (it->weight < best->weight) best = it;
                result.push_back(best->text);
                group.erase(best);
            }
        } else {
            // Going round from the first line, each is taken with the chance of its share of the weight left.
            auto it = group.begin();
            while (!group.empty()) {
                if (it == group.end()) it = group.begin();
                const uint32_t r = static_cast<uint32_t>(utils::rand() % 32768);
                // With weights 60 and 40 the first is taken when 60 x 32768 >= 100 x r, so for r
                // up to 19660, about 60 percent. The last line left has a sum equal to its own
                // weight and is taken at once; a line of weight 0 is taken when r or the sum is 0.
                if (it->weight * 32768u >= sum * r) {
                    result.push_back(it->text);
                    sum -= it->weight;
                    it = group.erase(it);
                } else {
                    ++it;
                }
            }
        }
        threshold = lowest + 1;
    }
    return result;
}
