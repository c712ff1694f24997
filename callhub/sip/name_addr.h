// A name-addr or addr-spec with header parameters (RFC 3261, 20.10): the value of From, To, Contact, Route
// and Record-Route, and of targets such as Refer-To. Like sip_uri it keeps the text and parses it when a part
// is asked for.
//
// It is written in two ways. content() gives the text unchanged unless a writer set `changed`, so a value
// that is only passed on stays as it came. angle_content() always rebuilds "name" <uri>;params;tag=..;epid=..
// from the parts; the message serializer writes every such header that way.
//
// A parameter keeps its bare form (;lr stays ;lr), a value that is a host keeps its brackets and colons
// (;received=[2001:db8::1]), and a quoted value comes back quoted with its escapes. CR and LF never reach the
// wire from here: the serializer turns those outside a fold into blanks.
#pragma once

#include <utility>

#include "callhub/sip/header.h"
#include "callhub/sip/uri.h"
#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

class from_to_spec {
public:
    from_to_spec() : name_addr(true) {}
    explicit from_to_spec(const str& value) : text(value), parse_pending(true) { uri.changed = true; }
    explicit from_to_spec(str&& value) : text(std::move(value)), parse_pending(true) { uri.changed = true; }
    explicit from_to_spec(const sip_uri& address) : uri(address), changed(true) {}

    from_to_spec& operator=(const str& value);
    from_to_spec& operator=(str&& value);

    void parse() const {
        if (parse_pending) const_cast<from_to_spec*>(this)->do_parse();
    }
    void clear();

    void add_parm(const str& name, const str& value); // tag and epid go to their members
    void set_parm(const str& name, const str& value); // replaces the first of that name
    str extract_parameter(const str& name) const;     // not tag or epid: read those members
    void remove_tag() { tag.clear(); }

    str content() const;
    str angle_content() const;
    str parameter_text() const; // name=value items separated by blanks

    // Quoted when asked, and always when the name holds a quote, a backslash or a control byte.
    static str quoted_display_name(const str& name, bool quote);

    mutable str text;
    mutable str display_name; // unquoted, escapes resolved
    mutable sip_uri uri;
    mutable str tag;
    mutable str epid;
    mutable str gruu; // when set, angle_content() is <gruu> and nothing else
    mutable slist<header> parameters;
    mutable bool name_addr = false; // the text had a display name or angle brackets
    mutable bool quote_name = true;
    mutable bool parse_pending = false;
    mutable bool changed = false;

private:
    void do_parse();
    int read_display_name(int begin, int end);
    int read_uri(int begin, int end);
    void parse_parameters(int begin, int end);
    void store_parameter(str name, str value);
};
