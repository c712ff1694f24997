// The header fields that sip_message keeps in members of their own, with their compact forms (RFC 3261,
// 7.3.3). The parser, the accessors and the serializer all go through this table.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/string/str.h"

enum class known_header : uint8_t {
    none,
    from,
    to,
    call_id,
    cseq,
    content_type,
    content_length,
    contact,
    expires,
    route,
    record_route,
    via,
    max_forwards,
};

struct known_header_name {
    known_header field;
    std::string_view name; // as we write it
    std::string_view compact;
};

constexpr known_header_name known_headers[] = {
    {known_header::from, "From", "f"},
    {known_header::to, "To", "t"},
    {known_header::call_id, "Call-ID", "i"},
    {known_header::cseq, "CSeq", ""},
    {known_header::content_type, "Content-Type", "c"},
    {known_header::content_length, "Content-Length", "l"},
    {known_header::contact, "Contact", "m"},
    {known_header::expires, "Expires", ""},
    {known_header::route, "Route", ""},
    {known_header::record_route, "Record-Route", ""},
    {known_header::via, "Via", "v"},
    {known_header::max_forwards, "Max-Forwards", ""},
};

// The name that stands from `begin` to `end` in the text, in any case, full or compact; none for every other.
known_header which_header(const str& text, int begin, int end);

// The name followed by ": ", compact when asked and when there is a compact form.
str header_prefix(known_header field, bool compact);
