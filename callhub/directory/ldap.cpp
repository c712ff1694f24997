#include "callhub/directory/ldap.h"

#include "callhub/call/call.h"
#include "callhub/dect/menu_read.h"
#include "callhub/directory/identity_data.h"
#include "callhub/directory/ldap_filter.h"
#include "callhub/net/dns/host_address.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/address.h"
#include "runtime/net/socket.h"
#include "runtime/text/encoding.h"

slist<ldap> ldp_requests;

namespace {

// protocolOp tags (RFC 4511, 4.2 to 4.5).
constexpr uint8_t op_bind_request = 0x60;
constexpr uint8_t op_bind_response = 0x61;
constexpr uint8_t op_unbind_request = 0x42;
constexpr uint8_t op_search_request = 0x63;
constexpr uint8_t op_search_entry = 0x64;
constexpr uint8_t op_search_done = 0x65;
constexpr uint8_t auth_simple = 0x80;
constexpr uint8_t scope_whole_subtree = 2;
constexpr uint8_t never_deref_aliases = 0;

// Live lookups have ids of their own: a caller's lookup ends the one that an earlier call on its index left.
ldap* find_lookup(int idx) {
    for (ldap& lookup : ldp_requests)
        if (lookup.ldp_idx == idx && !lookup.finished) return &lookup;
    return nullptr;
}

bool in_word_list(const str& words, const str& type) {
    for (int i = 0;; ++i) {
        const str word = words.get_field(i, ' ');
        if (word.empty() && words.get_rest(i, ' ').empty()) return false;
        if (!word.empty() && word.icmp(type)) return true;
    }
}

str word_list_elements(const str& words) {
    str elements;
    for (int i = 0;; ++i) {
        const str word = words.get_field(i, ' ');
        if (word.empty() && words.get_rest(i, ' ').empty()) return elements;
        if (!word.empty()) elements += ber::element(ber::tag_octet_string, word);
    }
}

str enumerated(uint8_t value) {
    return byte_writer().u8(ber::tag_enumerated).u8(1).u8(value).result();
}

bool rings(const call& c) {
    return c.state() == call::state_ringing || c.state() == call::state_incoming_wait_port;
}

} // namespace

int get_ldap_index() {
    static int counter = 9;
    if (counter >= 65534) {
        counter = 9;
        return counter;
    }
    return ++counter;
}

void ldap::set_identity_data(int identity_number, int idx, bool lookup_for_call) {
    for_call = lookup_for_call;
    ldp_idx = idx == -1 ? get_ldap_index() : idx;
    limit_timer.callback(rtimestamp::ms2ticks(limit_ms), callback_argument(remove, ldp_idx));
    identity = identity_number;
    if (identity < 0 || identity >= identity_count) {
        log_line(LOG_LDAP, 1, "LDAP found no identity data %d", identity);
        return;
    }
    port = user_ldap_port[identity];
    max_hits = user_ldap_max_hits[identity];
    server = user_ldap_server[identity];
    base = user_ldap_base[identity];
    username = user_ldap_username[identity];
    password = user_ldap_password[identity];
    name_filter = user_ldap_name_filter[identity];
    number_filter = user_ldap_number_filter[identity];
    name_attributes = user_ldap_name_attributes[identity];
    number_attributes = user_ldap_number_attributes[identity];
    display_name = user_ldap_display_name[identity];
    country_code = user_country_code[identity];
    area_code = user_area_code[identity];
    e164_substitution = user_enable_e164_substitution[identity];
    init();
}

void ldap::init() {
    if (server.empty()) {
        fail("no server");
        return;
    }
    if (!utils::need_dns(server)) {
        connect(server);
        return;
    }
    resolve_server(server, false);
}

void ldap::dns_available(int idx) {
    ldap* lookup = find_lookup(idx);
    if (!lookup || lookup->socket.is_open()) return;
    if (lookup->identity < 0 || lookup->identity >= identity_count) return;
    // The answer is for the name as it is configured now.
    const str name = user_ldap_server[lookup->identity];
    log_line(LOG_LDAP, 1, "LDAP: DNS resolution for %s", name);
    lookup->resolve_server(name, true);
}

// Only A records are asked for; an answer that is not in the cache yet calls dns_available.
void ldap::resolve_server(const str& name, bool answered) {
    str address;
    switch (lookup_host_address(name, true, false, callback_argument(dns_available, ldp_idx), address)) {
    case host_lookup::waiting: return;
    case host_lookup::failed:
        if (answered) log_line(LOG_LDAP, 1, "LDAP: DNS resolution for %s failed", name);
        fail("no address");
        return;
    case host_lookup::found: connect(utils::readable_ip(address, false)); return; // connect takes text
    }
}

void ldap::connect(const str& address) {
    socket = utils::open_tcp_client(ip_port(utils::compact_ip(address), port ? port : default_port));
    if (socket.is_open())
        connecting = true;
    else
        log_line(LOG_LDAP, 1, "Could not open LDAP Socket ldp_idx:%d", ldp_idx);
    log_line(LOG_LDAP, 9, "LDAP leave connect ldp_idx:%d", ldp_idx);
}

void ldap::send_tcp_packet() {
    if (!connecting) return;
    connecting = false;
    log_line(LOG_LDAP, 5, "LDAP send_bind_request %s %d", username, ldp_idx);
    on_tcp_write(bind_request());
    log_line(LOG_LDAP, 5, "LDAP send_bind_request ldp_idx:%d", ldp_idx);
    log_line(LOG_LDAP, 9, "LDAP send bind req ldp_idx:%d", ldp_idx);
}

//   30 L | 02 01 id | 60 L ( 02 01 03 | 04 L name | 80 L password )
str ldap::bind_request() {
    message_id = 1;
    bound = false;
    const str bind =
        ber::integer(3) + ber::element(ber::tag_octet_string, username) + ber::element(auth_simple, password);
    return ber::element(ber::tag_sequence, ber::integer(message_id++) + ber::element(op_bind_request, bind));
}

//   30 L | 02 01 id | 63 L ( 04 L base | 0A 01 02 | 0A 01 00 | 02 L sizeLimit | 02 01 00 | 01 01 00 |
//                            filter | 30 L ( 04 L type )* )
str ldap::search_request(const str& filter) {
    const str attributes = word_list_elements(name_attributes) + word_list_elements(number_attributes);
    const str search = ber::element(ber::tag_octet_string, base) + enumerated(scope_whole_subtree) +
                       enumerated(never_deref_aliases) + ber::integer(size_limit()) + ber::integer(0) +
                       byte_writer().u8(ber::tag_boolean).u8(1).u8(0).result() + filter +
                       ber::element(ber::tag_sequence, attributes);
    return ber::element(ber::tag_sequence,
                        ber::integer(message_id++) + ber::element(op_search_request, search));
}

//   30 05 | 02 01 id | 42 00
str ldap::unbind_request() {
    return ber::element(ber::tag_sequence,
                        ber::integer(message_id++) + ber::element(op_unbind_request, str()));
}

void ldap::ldap_lookup(const str& text) {
    search_text = rewrite_number(text, e164_substitution, country_code, area_code);
    entries.clear();
    receive_buffer.clear();
    if (bound)
        send_search_request(search_text);
    else
        search_pending = true;
}

void ldap::send_search_request(const str& text) {
    search_pending = false;
    const str& filter_template = utils::is_e164(text) ? number_filter : name_filter;
    if (filter_template.empty() || text.empty()) {
        fail("no filter or no search text");
        return;
    }
    entries.clear();
    // Only a phone-book listing turns the items into presence tests; a caller "*" is a literal.
    const str filter = convert_filter(filter_template, text, true, !for_call && text == "*");
    if (filter.empty()) {
        fail("the filter cannot be compiled");
        return;
    }
    log_line(LOG_LDAP, 5, "send_search_request ldp_idx:%d", ldp_idx);
    on_tcp_write(search_request(filter));
}

void ldap::on_ldap_message(const str& bytes) {
    log_line(LOG_LDAP, 5, "on_ldap_message ldp_idx:%d", ldp_idx);
    receive_buffer += bytes;
    while (!finished && !receive_buffer.empty()) {
        ldap_message message;
        switch (take_ldap_message(receive_buffer, message)) {
        case ldap_frame::incomplete: return;
        case ldap_frame::malformed: fail("malformed answer"); return;
        case ldap_frame::complete:
            if (message.id == message_id - 1) handle_message(message);
            break;
        }
    }
}

void ldap::handle_message(const ldap_message& message) {
    switch (message.op) {
    case op_bind_response: {
        log_line(LOG_LDAP, 5, "on_ldap_message: LDAP_BindResponse ldp_idx:%d", ldp_idx);
        receive_buffer.clear();
        if (ldap_result_code(message.content) != 0) {
            fail("bind refused");
            return;
        }
        bound = true;
        if (search_pending) send_search_request(search_text);
        return;
    }
    case op_search_entry: {
        slist<ldap_attribute> attributes;
        if (!read_search_entry(message.content, attributes)) {
            fail("malformed entry");
            return;
        }
        // A server that sends more than the search asked for is not heard beyond it (RFC 4511, 4.5.1).
        if (entries.size() >= size_limit()) return;
        ldap_entry entry;
        for (const ldap_attribute& attribute : attributes) add_attribute(entry, attribute);
        if (!entry.names.empty() || !entry.numbers.empty()) entries.push_back(std::move(entry));
        return;
    }
    case op_search_done:
        log_line(LOG_LDAP, 5, "on_ldap_message: LDAP_SearchResultDone ldp_idx:%d", ldp_idx);
        receive_buffer.clear();
        deliver();
        return;
    default: return; // references, extended responses
    }
}

int ldap::size_limit() const {
    return max_hits < 1 ? default_max_hits : max_hits;
}

bool ldap::is_name_attribute(const str& type) const {
    return in_word_list(name_attributes, type);
}

bool ldap::is_number_attribute(const str& type) const {
    return in_word_list(number_attributes, type);
}

// A name keeps all its values, each followed by a blank; a number attribute gives one number per value.
void ldap::add_attribute(ldap_entry& entry, const ldap_attribute& attribute) const {
    if (is_name_attribute(attribute.type)) {
        str name = attribute.type + "=";
        for (const str& value : attribute.values) name += value + " ";
        entry.names.push_back(name);
        return;
    }
    if (!is_number_attribute(attribute.type)) return;
    int kind = ldap_number::kind_telephone;
    if (attribute.type == "mobile")
        kind = ldap_number::kind_mobile;
    else if (!(attribute.type == "telephoneNumber"))
        log_line(LOG_LDAP, 1, "Unknown number type %s", attribute.type);
    for (const str& value : attribute.values) {
        const str number = strip_telephoneNumber(value);
        if (!number.empty()) entry.numbers.push_back({number, kind});
    }
}

// The template is cut at runs of '%'; each item that begins with a name's type gives that name's values,
// then the rest of the item.
str ldap::generate_ldap_display(const ldap_entry& entry) const {
    str display;
    int i = 0;
    while (i < display_name.length()) {
        while (display_name[i] == '%') ++i;
        int end = display_name.find('%', i);
        if (end < 0) end = display_name.length();
        const str item = display_name.substr(i, end - i);
        i = end;
        if (item.empty()) continue;
        for (const str& name : entry.names) {
            const int equals = name.find('=');
            const str type = name.leftstr(equals);
            if (type.empty() || !item.istarts_with(type)) continue;
            const int second = name.find('=', equals + 1);
            display +=
                name.substr(equals + 1, second < 0 ? -1 : second - equals - 1) + item.substr(type.length());
            break;
        }
    }
    return display;
}

void ldap::deliver() {
    finished = true;
    limit_timer.clear();
    if (for_call) {
        call& c = calls[ldp_idx];
        for (const ldap_entry& entry : entries) {
            const str display = generate_ldap_display(entry);
            if (display.empty() || entry.numbers.empty()) continue;
            // The index may hold another call by now: only the call that asked is named.
            if (c.call_number == call_number && rings(c)) {
                log_line(LOG_LDAP, 5, "LDAP names call %d: %s", ldp_idx, display);
                resend_ringing_with_ldap_info(ldp_idx, display);
            }
            return;
        }
        return;
    }
    smap<str, ldap_results>& cache = identities[identity].ldap_cache;
    for (const ldap_entry& entry : entries) {
        const str display = generate_ldap_display(entry);
        for (const ldap_number& number : entry.numbers) {
            if (display.empty()) {
                // Without a name the number is its own key, and the row under it dials it.
                if (!cache.contains(number.number)) cache[number.number].push_back(number);
                continue;
            }
            str dialled = number.number;
            if (dialled.starts_with(";")) dialled = dialled.substr(1);
            const int semicolon = dialled.find(';');
            if (semicolon >= 0) dialled = dialled.leftstr(semicolon);
            if (!dialled.empty()) cache[display].push_back({dialled, number.kind});
        }
    }
    tell_handset();
}

// A phone book's handset hears the count once, whether the search found entries, none, or failed.
void ldap::tell_handset() {
    if (for_call || handset_told || identity < 0 || identity >= identity_count) return;
    handset_told = true;
    ldap_phone_book(identity);
}

void ldap::fail(const char* reason) {
    log_line(LOG_LDAP, 3, "LDAP lookup %d ends: %s", ldp_idx, reason);
    finished = true;
    limit_timer.clear();
    tell_handset();
}

void ldap::remove(int idx) {
    log_line(LOG_LDAP, 5, "LDAP timer expired %d", idx);
    if (ldap* lookup = find_lookup(idx)) {
        lookup->finished = true;
        lookup->tell_handset();
    }
}

void ldap::close_ldap() {
    limit_timer.clear();
    if (bound && socket.is_open()) {
        str message = unbind_request();
        utils::send_tcp_packet(socket, message);
    }
    log_line(LOG_LDAP, 1, "close ldap idx %d", ldp_idx);
    socket.reset();
}

void ldap::on_tcp_write(const str& message) {
    if (!socket.is_open()) {
        log_line(LOG_LDAP, 1, "LDAP no valid socket %d", ldp_idx);
        return;
    }
    output += message;
    utils::send_tcp_packet(socket, output);
    log_line(LOG_LDAP, 3, "Send LDAP TCP Packet ldp_idx:%d", ldp_idx);
}

void ldap::collect_sockets(select_set& sets) {
    for (auto it = ldp_requests.begin(); it != ldp_requests.end();) {
        if (it->finished) {
            log_line(LOG_LDAP, 5, "LDAP finished");
            it->close_ldap();
            it = ldp_requests.erase(it);
            continue;
        }
        if (it->socket.is_open()) {
            sets.watch_read(it->socket);
            if (it->connecting || !it->output.empty()) sets.watch_write(it->socket);
        }
        ++it;
    }
}

void ldap::serve_sockets(const select_set& ready) {
    for (ldap& lookup : ldp_requests) {
        if (lookup.finished || !lookup.socket.is_open()) continue;
        if (ready.readable(lookup.socket)) {
            const str bytes = utils::recv_tcp_packet(lookup.socket);
            // A refused or closed connection reads empty; it has nothing more to give.
            if (bytes.empty()) {
                lookup.fail("connection closed");
                continue;
            }
            lookup.on_ldap_message(bytes);
        } else if (ready.writable(lookup.socket)) {
            if (lookup.connecting)
                lookup.send_tcp_packet();
            else
                utils::send_tcp_packet(lookup.socket, lookup.output);
        }
    }
}

void start_ldap_phone_book(int identity) {
    if (identity < 0 || identity >= identity_count) return;
    identities[identity].ldap_cache.clear();
    if (!user_ldap_outgoing_phonebook[identity]) return;
    ldap& lookup = ldp_requests.emplace_back();
    lookup.set_identity_data(identity, -1, false);
    if (!lookup.finished) lookup.ldap_lookup("*");
}

void start_ldap_caller_lookup(int identity, int call_index, int call_number, const str& number) {
    if (identity < 0 || identity >= identity_count || !user_ldap_lookup_incoming[identity]) return;
    if (call_index < 0 || call_index >= call_count || number.empty()) return;
    while (ldap* earlier = find_lookup(call_index)) {
        earlier->finished = true;
        earlier->limit_timer.clear();
    }
    ldap& lookup = ldp_requests.emplace_back();
    lookup.call_number = call_number;
    lookup.set_identity_data(identity, call_index, true);
    if (!lookup.finished) lookup.ldap_lookup(number);
}
