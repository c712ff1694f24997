// Reading HTTP requests from a connection's byte stream, apart from any socket so that hostile input can be
// tried in tests: where a request ends, what its head says, and the URL-encoded form fields it carries.
//
// Limits are checked before a byte is kept for long: a head that has not ended within max_header_bytes, a
// Content-Length above the caller's limit, or one that is no plain decimal number, ends the connection.
#pragma once

#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

using form_fields = smap<str, str>;

struct request_frame {
    enum status { incomplete, complete, header_too_large, body_too_large, bad_length };

    status state = incomplete;
    int header_length = 0; // including its empty line
    int length = 0;        // header and body
};

constexpr int max_header_bytes = 16 * 1024;

// Looks for the first request at the start of `input`, which the caller has freed of leading white space.
// `searched` remembers how far earlier calls looked for the end of the head; set it to 0 whenever bytes are
// taken off the front. `body_limit` tells how many body bytes a request with this head may bring.
request_frame find_request(const str& input, int& searched, int (*body_limit)(const str& header));

// What handling needs of one complete request.
struct parsed_request {
    str method;
    str target;  // without its leading '/'
    str version; // as the client wrote it; every status line of the connection starts with it
    str path;    // the target up to its first '?'
    str media_type;
    str content_type;
    str cookie_session;
    str if_none_match; // without its quotes
    str host;          // the Host header: how the browser named the base
    str origin;        // the Origin header, or else the Referer: the page that sent the request
    str body;
    form_fields fields; // query fields, replaced by those of a URL-encoded POST body
    bool is_response = false;
    bool wants_close = false; // "Connection: close", or HTTP/1.0 without keep-alive
};

parsed_request parse_request(const str& request);

// Whether the page that sent a request (Origin, or else Referer) is on another host than the base as the
// browser named it (Host): a form of some other site trying to act with the administrator's browser. A
// request that names no page, as a script's does, comes from no site.
bool comes_from_another_site(const parsed_request& request);

// The session id that a head's cookie names, up to its first blank; empty when it names none.
str cookie_session(const str& header);

// Adds the pairs of "a=1&b=x%41y+z" to `fields`; values lose surrounding white space, keys keep it. Later
// pairs replace earlier ones; a pair without a key is dropped. Malformed escapes decode, never fail.
void parse_urlencoded(const str& text, form_fields& fields);
