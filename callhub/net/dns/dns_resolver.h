// The resolver of callhub and the cache that every user reads. A user looks in the cache first; on a miss it
// asks with request_dns() and a closure that brings it back to the cache, where the answer, or a negative
// entry for a failure, then waits. Callbacks never run inside request_dns(), and each runs once.
//
// Cached values: A as dotted decimal, AAAA as bracketed IPv6 text, CNAME the target name, SRV one line per
// record of "priority weight target port", NAPTR one line per record of "order preference flags service
// regexp replacement" with "-" for an empty flags, service or regexp; lines end in CR LF. An empty value is a
// negative answer. Entries live their TTL, at least 60 seconds; negative ones 60 seconds, or 5 after a server
// failure, so that callers do not ask again at once.
//
// An answer is taken only from a server that was asked, from port 53 (from any sender on port 5355 for a
// query sent to the LLMNR groups), with the id and the question of a pending query; and only records on that
// question's chain of aliases are cached. Names are keyed in the form in which they are asked.
#pragma once

#include "callhub/net/dns/dns_message.h"
#include "runtime/containers/slist.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/callback_argument.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"

class select_set;

class dns_resolver {
public:
    using dns_type = ::dns_type;

    struct dns_request {
        int id = 0;
        slist<callback_argument> callbacks; // in the order of their requests
        str name;                           // with the search domain
        dns_type type = dns_a;
        str query;
        int resends = 0;
        timeout timer;
        slist<ip_port> asked; // the servers that this query went to
        bool llmnr = false;   // and whether it went to the LLMNR groups
    };

    struct dns_cache_entry {
        str value;
        timeout timer; // removes the entry when it expires
    };

    static constexpr int min_ttl_s = 60;
    static constexpr int negative_ttl_s = 60;
    static constexpr int server_failure_ttl_s = 5;
    static constexpr int max_aliases = 8;

    // Refuses an empty name, with a log line and no callback. A name without a dot gets the search domain.
    void request_dns(const str& name, dns_type type, const callback_argument& callback);

    // True when an entry answers, directly or through cached aliases; `value` is then its value.
    bool cache_lookup(const str& name, dns_type type, str& value) const;
    str resolve_alias(const str& name) const; // the name itself when it has no cached alias
    void add_cache(const str& name, const str& value, int ttl_s, dns_type type);
    static void unregister_entry(const str& key);

    // A datagram from one of the resolver's sockets.
    void on_pdu_available(const str& message, const ip_port& sender);

    static str convert_address(const str& bytes); // the name encoded at the start, as DHCPv6 sends it
    str get_html() const;                         // a table row for each entry, escaped
    void clear();                                 // the cache, not the pending queries

    int pending() const { return requests.size(); }

    // For the main loop: its sockets, once they are open.
    static void collect_sockets(select_set& sets);
    static void serve_sockets(const select_set& ready);

    static str best_server; // compact address of the configured server that answered first

    // The cache key: the type's text, a blank and the normalised name.
    static str key_of(const str& name, dns_type type);
    static str with_domain(const str& name); // a name without a dot gets the search domain

private:
    static void resend_request(int id);
    static void give_up(int id); // a name that can't be asked: a negative answer
    void broadcast_request(dns_request& request);
    void send_to(dns_request& request, const ip_port& server);
    void call_and_delete(int id);
    bool process_answer(const dns_answer& answer, dns_request& request);
    void cache_records(const dns_answer& answer, const dns_request& request, bool& answered);
    void store(const str& key, const str& value, int ttl_s);
    int new_id() const;
    bool was_asked(const dns_request& request, const ip_port& sender) const;

    smap<int, dns_request> requests;
    smap<str, int> pending_keys;
    smap<str, dns_cache_entry> cache;
};

extern dns_resolver dns_services;
extern descriptor fd_dns4, fd_dns6;

// The search domain: from the settings when DHCP is off, else from DHCPv6 or DHCPv4.
str get_dns_domain();

// The configured servers, compact, in the order in which they are asked.
slist<str> dns_server_list();

void dns_send_proc(const ip_port& to, const str& query);
