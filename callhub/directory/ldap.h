// The LDAP client of callhub. Each lookup has a TCP connection of its own (no TLS): it resolves the server's
// A record, connects, binds with LDAP version 3 and simple authentication, sends one search, collects the
// entries up to SearchResultDone, hands the result on, unbinds and closes. A lookup lasts 10 seconds at
// most; a refused or closed connection, a refused bind or a malformed answer ends it at once.
//
// Two kinds of lookup: a handset's phone book (search text "*", the rows go into the identity's
// ldap_cache), and the name of a ringing caller (the first entry with a display text names the call, if it
// is still the same call and still rings; nothing else is kept).
#pragma once

#include "callhub/directory/ldap_ber.h"
#include "callhub/directory/ldap_results.h"
#include "runtime/containers/slist.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/string/str.h"

class select_set;

// One SearchResultEntry: "type=value1 value2 " for each name attribute, and its numbers.
struct ldap_entry {
    slist<str> names;
    slist<ldap_number> numbers;
};

class ldap {
public:
    static constexpr int limit_ms = 10000;
    static constexpr int default_port = 389;
    static constexpr int default_max_hits = 50;

    slist<ldap_entry> entries;
    bool bound = false;
    bool search_pending = false;
    int message_id = 1;
    str receive_buffer;
    str search_text;
    bool for_call = true;
    int port = 0;
    int max_hits = 0;
    str server, base, username, password;
    str name_filter, number_filter;
    str name_attributes, number_attributes;
    str display_name;
    str country_code, area_code;
    bool e164_substitution = false;
    int ldp_idx = -1;
    int identity = -1;
    bool connecting = false;
    timeout limit_timer;
    bool finished = false;
    descriptor socket;
    int call_number = 0; // of the call that a caller's lookup names
    str output;          // bytes waiting for the socket
    bool handset_told = false;

    void set_identity_data(int identity, int idx, bool for_call);
    void ldap_lookup(const str& text);
    void init();
    void connect(const str& address);
    void send_tcp_packet();
    void on_ldap_message(const str& bytes);
    void close_ldap();
    void on_tcp_write(const str& message);

    static void remove(int idx);
    static void dns_available(int idx);

    // The request encodings.
    str bind_request();
    str search_request(const str& filter);
    str unbind_request();

    int size_limit() const; // the most entries a search asks for, and takes
    bool is_name_attribute(const str& type) const;
    bool is_number_attribute(const str& type) const;
    void add_attribute(ldap_entry& entry, const ldap_attribute& attribute) const;
    str generate_ldap_display(const ldap_entry& entry) const;

    // For the main loop; finished lookups go first.
    static void collect_sockets(select_set& sets);
    static void serve_sockets(const select_set& ready);

private:
    void resolve_server(const str& name, bool answered);
    void send_search_request(const str& text);
    void handle_message(const ldap_message& message);
    void deliver();
    void fail(const char* reason);
    void tell_handset();
};

extern slist<ldap> ldp_requests;

int get_ldap_index(); // 10 to 65534, then 9 and round again; call indexes are 0 to 7

// The handset's phone book: empties the identity's cache and searches "*", when the identity wants it.
void start_ldap_phone_book(int identity);
// The name of an incoming caller, when the identity wants it.
void start_ldap_caller_lookup(int identity, int call_index, int call_number, const str& number);
