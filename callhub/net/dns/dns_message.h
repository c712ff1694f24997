// DNS messages (RFC 1035) as the resolver writes and reads them, to servers and to LLMNR responders
// (RFC 4795) alike. Parsing is apart from caching, so that any hostile answer can be tried without a socket.
//
// An answer comes from whoever can send a datagram, so the parser trusts nothing: compression pointers must
// point backward, names end at 255 bytes, A and AAAA data has its exact length, and a record cut by the end
// of the message ends the answer.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

enum dns_type : int { dns_a, dns_srv, dns_cname, dns_naptr, dns_aaaa };

str dns_type_name(dns_type type);  // "A", "SRV", "CNAME", "NAPTR", "AAAA": the start of a cache key
int dns_query_type(dns_type type); // the QTYPE sent; a CNAME is asked as an A query
bool dns_answers(int record_type, dns_type type);

constexpr int dns_port = 53;
constexpr int llmnr_port = 5355;
constexpr int dns_max_name_bytes = 255; // as written on the wire, with its length bytes and the final zero
constexpr int dns_max_label_bytes = 63;

// Record types and response codes that the resolver knows.
constexpr int rr_a = 1, rr_cname = 5, rr_aaaa = 28, rr_srv = 33, rr_naptr = 35;
constexpr int class_in = 1;
constexpr int rcode_ok = 0, rcode_server_failure = 2, rcode_name_error = 3, rcode_refused = 5;

// The form in which names are asked and keyed: split at dots (runs of them count as one, leading and
// trailing ones vanish), each part without blanks, tabs and line breaks and in lower case, up to the first
// part that is then empty. So "Pbx.Example.com." and "pbx.example.com" are one name.
str normalise_dns_name(const str& name);

// The query, with recursion desired. Empty when the name has a label of more than 63 bytes or is longer than
// 255 bytes on the wire: no server could answer it.
str build_dns_query(int id, const str& name, dns_type type);

// Decodes the name at `position` and moves `position` past it. False, and `position` unchanged, for a name
// that no honest server writes: a pointer that does not lead strictly backward, more than 255 bytes, or a
// name cut by the end of the message.
bool read_dns_name(const str& message, int& position, str& name);

// False when a decoded name holds a byte of 192 or more.
bool dns_name_is_valid(const str& name);

// One answer record of class IN, its data already in the form that the cache keeps: A in dotted decimal,
// AAAA as bracketed IPv6 text, CNAME the target, SRV and NAPTR one line each (see dns_resolver.h).
struct dns_record {
    str owner;
    int type = 0;
    uint32_t ttl = 0;
    str value;
};

struct dns_answer {
    int id = 0;
    bool response = false; // QR set and opcode 0
    int rcode = 0;
    int question_count = 0;
    str question; // of the last question, as decoded
    int question_type = 0;
    int question_class = 0;
    slist<dns_record> records; // in the order of the answer, bad ones left out
};

// Nothing when even the header or the questions can't be read.
std::optional<dns_answer> parse_dns_answer(const str& message);
