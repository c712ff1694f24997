// A SIP or SIPS URI (RFC 3261, 19.1). It keeps the text as it came and takes it apart only when a part is
// asked for, so a URI that is only passed on goes out byte for byte as it came in (less outer white space).
//
// Readers call parse() and then read a part; writers call parse(), assign the part and set `changed`, and
// serialize() rebuilds the text with the parts escaped by their character class. Placeholders of the
// serializer ("{x-pre-adr}" and its kin) may stand in the host, the port or a parameter value: they are
// written unescaped and filled for each transmission.
//
// Users, passwords, parameters and headers are kept unescaped. Lookups by name ignore case and find the
// first of equal names.
#pragma once

#include <utility>

#include "callhub/sip/header.h"
#include "runtime/containers/slist.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"

class sip_uri {
public:
    static const str c_sip, c_sips, c_transport, c_line, c_sip_instance;

    sip_uri() = default;
    explicit sip_uri(const str& text) : text(text), parse_pending(true), changed(false) {}
    // sip:host:port;transport=udp, pinned to where a request went, for a CANCEL, an ACK or a re-sent request.
    sip_uri(const str& host, int port, const transport_type& transport);
    sip_uri(const str& scheme, const str& user, const str& host, const str& port);

    // New raw text. The old parts stay stale until the next parse.
    sip_uri& operator=(const str& new_text);
    sip_uri& operator=(str&& new_text);

    void parse() const {
        if (parse_pending) const_cast<sip_uri*>(this)->do_parse();
    }
    void do_parse();
    str serialize() const;
    bool empty() const { return serialize().empty(); }
    void clear();

    void set_parameter(const str& name, const str& value); // an empty value makes a bare parameter
    bool has_parameter(const str& name) const;
    str get_parameter(const str& name) const;
    void set_header(const str& name, const str& value);
    str get_header(const str& name) const;

    // RFC 3261, 19.1.4, as far as this system needs it: scheme and host in any case, user, password and port
    // exactly, the same headers, and parameters present on both sides equal; of the parameters only one side
    // has, user, ttl, method and maddr make the URIs differ.
    bool operator==(const sip_uri& other) const;

    mutable str text;
    mutable bool parse_pending = false;
    mutable bool changed = true;
    mutable str scheme;
    mutable str user;
    mutable str password;
    mutable str host; // an IPv6 reference keeps its brackets
    mutable str port; // decimal text, empty when absent
    mutable slist<header> parameters;
    mutable slist<header> headers;
};

// The value of the first entry of that name, in any case; null when there is none.
const header* find_header(const slist<header>& list, const str& name);
header* find_header(slist<header>& list, const str& name);
