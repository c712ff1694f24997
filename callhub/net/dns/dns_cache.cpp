// The cache of the resolver, and what of an answer it keeps.
#include <algorithm>

#include "callhub/net/dns/dns_resolver.h"
#include "runtime/log/log.h"
#include "runtime/text/html.h"

namespace {

// From this value up the top bit of the 32-bit TTL is set, so the number would not fit the int
// that the timers are given.
constexpr uint32_t ttl_taken_as_negative = 0x80000000u;

// A TTL that is too short or has its top bit set becomes the minimum, which also keeps the cast in
// range: 30 and 0x80000000 both give 60, while 300 stays 300.
int lifetime_s(uint32_t ttl) {
    return ttl >= ttl_taken_as_negative || ttl < dns_resolver::min_ttl_s ? dns_resolver::min_ttl_s
                                                                         : static_cast<int>(ttl);
}

// The members must already be normalised, as alias_chain() leaves them; only `name` is converted
// here.
bool on_chain(const slist<str>& chain, const str& name) {
    const str normal = normalise_dns_name(name);
    for (const str& member : chain)
        if (member == normal) return true;
    return false;
}

// The question's name and the names that its aliases in this answer lead to, at most max_aliases of them,
// whatever order the records come in. `cycle` tells whether the last alias leads back onto the chain.
slist<str> alias_chain(const dns_answer& answer, const str& question, bool& cycle) {
    slist<str> chain{normalise_dns_name(question)};
    cycle = false;
    // The chain may grow to the question plus max_aliases names, nine in all, which is as far as
    // cache_lookup() follows aliases.
    for (str current = chain.back(); chain.size() <= dns_resolver::max_aliases;) {
        const dns_record* alias = nullptr;
        // Each step scans all records again and takes the first alias of `current`, so with "b to
        // c" listed before "a to b" the question a still gives a, b, c.
        for (const dns_record& record : answer.records)
            if (!alias && record.type == rr_cname && normalise_dns_name(record.owner) == current)
                alias = &record;
        if (!alias) break;
        current = normalise_dns_name(alias->value);
        cycle = on_chain(chain, current);
        if (cycle) break;
        chain.push_back(current);
    }
    return chain;
}

} // namespace

// False leaves the request pending with its timer running, so another server or a resend can still
// settle it. True lets on_pdu_available() run the callbacks and drop the request.
bool dns_resolver::process_answer(const dns_answer& answer, dns_request& request) {
    if (!answer.response) return false;
    // Our question, and only ours: anything else is someone else's answer, or a forgery.
    if (answer.question_count != 1 ||
        normalise_dns_name(answer.question) != normalise_dns_name(request.name) ||
        answer.question_type != dns_query_type(request.type) || answer.question_class != class_in)
        return false;

    const str key = key_of(request.name, request.type);
    switch (answer.rcode) {
    case rcode_ok: {
        request.timer.clear();
        bool answered = false;
        cache_records(answer, request, answered);
        str found;
        // An answer without a fitting record becomes a negative entry, unless the cache already
        // answers the name directly or through aliases; that entry then stays.
        if (!answered && !cache_lookup(request.name, request.type, found))
            store(key, str::null, negative_ttl_s);
        return true;
    }
    case rcode_name_error:
    case rcode_refused:
        request.timer.clear();
        store(key, str::null, negative_ttl_s);
        return true;
    case rcode_server_failure:
        request.timer.clear();
        store(key, str::null, server_failure_ttl_s);
        return true;
    default: return false;
    }
}

// `answered` is set by a record of the requested type, or by an alias of the question itself. In
// the second case no negative entry is needed: resolve_alias() leads the caller to the target,
// which it can ask for next.
void dns_resolver::cache_records(const dns_answer& answer, const dns_request& request, bool& answered) {
    bool cycle = false;
    const slist<str> chain = alias_chain(answer, request.name, cycle);
    const str question = normalise_dns_name(request.name);
    str srv_set, naptr_set;
    int srv_ttl = 0, naptr_ttl = 0;
    for (const dns_record& record : answer.records) {
        if (!on_chain(chain, record.owner)) continue;
        const int ttl = lifetime_s(record.ttl);
        const bool of_question = normalise_dns_name(record.owner) == question;
        switch (record.type) {
        // Each store replaces the value before it, so of several A records with one owner the last
        // one stays.
        case rr_a:
        case rr_aaaa:
            add_cache(record.owner, record.value, ttl, record.type == rr_a ? dns_a : dns_aaaa);
            answered = answered || dns_answers(record.type, request.type);
            break;
        case rr_cname:
            add_cache(record.owner, normalise_dns_name(record.value), ttl, dns_cname);
            answered = answered || of_question;
            break;
        case rr_srv:
        case rr_naptr: {
            // The set is stored under the question's name below, so lines that belong to another
            // name on the chain must not get into it.
            if (!of_question) break;
            str& set = record.type == rr_srv ? srv_set : naptr_set;
            int& set_ttl = record.type == rr_srv ? srv_ttl : naptr_ttl;
            set += record.value;
            // One entry holds the whole set, so its shortest TTL counts: 300 and 120 give 120.
            // Zero can mean "none yet" because lifetime_s() never returns it.
            set_ttl = set_ttl == 0 ? ttl : std::min(set_ttl, ttl);
            answered = answered || dns_answers(record.type, request.type);
            break;
        }
        default: break;
        }
    }
    // With a to b, b to a and an address for b, process_answer() still finds that address through
    // the cache and stores no negative entry.
    if (cycle) answered = false; // its aliases lead nowhere
    if (!srv_set.empty()) add_cache(request.name, srv_set, srv_ttl, dns_srv);
    if (!naptr_set.empty()) add_cache(request.name, naptr_set, naptr_ttl, dns_naptr);
}

// The minimum is applied here too, since callers outside the resolver pass their own TTL. Negative
// entries go straight to store(), or the 5 seconds after a server failure would become 60.
void dns_resolver::add_cache(const str& name, const str& value, int ttl_s, dns_type type) {
    store(key_of(name, type), value, std::max(ttl_s, int{min_ttl_s}));
}

// Replaces value and lifetime of an existing entry; only a new key is logged, so refreshing an
// entry is silent.
void dns_resolver::store(const str& key, const str& value, int ttl_s) {
    const bool known = cache.contains(key);
    dns_cache_entry& entry = cache[key];
    entry.value = value;
    entry.timer.callback(rtimestamp::s2ticks(ttl_s), callback_argument(unregister_entry, key));
    if (!known) log_line(LOG_DNS, 8, "DNS: Add %s %s (ttl=%d)", key, value, ttl_s);
}

// The timer hands over nothing but the key, so this works on the global dns_services.
void dns_resolver::unregister_entry(const str& key) {
    log_line(LOG_DNS, 8, "DNS: %s expired", key);
    dns_services.cache.erase(key);
}

bool dns_resolver::cache_lookup(const str& name, dns_type type, str& value) const {
    value.clear();
    str current = with_domain(name);
    for (int alias = 0; alias <= max_aliases; ++alias) {
        if (const dns_cache_entry* entry = cache.lookup(key_of(current, type))) {
            value = entry->value;
            return true;
        }
        // A CNAME lookup stops at the name's own entry; following aliases is left to
        // resolve_alias().
        if (type == dns_cname) return false;
        const dns_cache_entry* cname = cache.lookup(key_of(current, dns_cname));
        // An empty CNAME entry only says that the name has no alias, so it is a miss for the other
        // types and not a negative answer.
        if (!cname || cname->value.empty()) return false;
        current = with_domain(cname->value);
    }
    return false;
}

str dns_resolver::resolve_alias(const str& name) const {
    str current = name, target;
    // The limit ends a walk through cached aliases that form a ring; a negative entry gives an
    // empty target and ends it as well.
    for (int alias = 0; alias < max_aliases && cache_lookup(current, dns_cname, target); ++alias) {
        const str next = target.get_field(0, str::lws);
        if (next.empty() || next == current) break;
        current = next;
    }
    return current;
}

str dns_resolver::convert_address(const str& bytes) {
    str name;
    int position = 0;
    return read_dns_name(bytes, position, name) ? name : str();
}

str dns_resolver::get_html() const {
    str rows;
    for (const auto& [key, entry] : cache) {
        // The first blank ends the type, as no type name contains one. Name and value can come
        // from the network and are therefore escaped.
        const int blank = key.find(' ');
        rows += str::sprintf("<tr><td>%s</td><td>%s</td><td>%s</td><td>%d</td></tr>\r\n", key.leftstr(blank),
                             get_html_text(key.substr(blank + 1)), get_html_text(entry.value),
                             entry.timer.seconds());
    }
    return rows;
}

void dns_resolver::clear() {
    cache.clear();
}
