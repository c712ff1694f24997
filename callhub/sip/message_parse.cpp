// The text of a SIP message into its members (RFC 3261, 7). Lenient: nothing is refused, and what is missing
// stays empty. Values share the buffer of `raw`; only folded lines are copied.
#include "callhub/sip/known_headers.h"
#include "callhub/sip/message.h"
#include "runtime/string/ascii.h"

namespace {

struct body_length {
    bool given = false; // a datagram without Content-Length has a body up to its end (RFC 3261, 18.3)
    int bytes = 0;
};

} // namespace

void sip_message::deassemble() {
    if (raw.empty()) return;
    str rest = raw;
    const str start_line = rest.get_first_line();

    method = start_line.get_field(0, ' ');
    is_request = !(method == c_version);
    if (is_request) {
        status = 0;
        request_uri = start_line.get_field(1, ' ');
    } else {
        status = start_line.get_field(1, ' ').value();
        reason = start_line.get_rest(2, " \t\r\n").strip(str::lws);
    }

    body_length length;
    auto file = [&](const str& line) {
        if (line.empty()) return;
        const str name = line.get_field(0, ':').strip(str::lws);
        const str value = line.get_rest(1, ':').strip(str::lws);
        if (which_header(name) == known_header::content_length) {
            length = {true, value.value()};
            return;
        }
        store_header(name, value);
    };

    // A CR LF fold is already inside its line. A line that still begins with a blank followed a lone CR or
    // LF, and joins the header without a blank between them.
    str current;
    while (!rest.empty()) {
        const str line = rest.get_first_line();
        if (line.empty()) break;
        if (!ascii::is_blank(line[0])) {
            file(current);
            current = line;
        } else {
            current += line.lstrip(" \t");
        }
    }
    file(current);

    if (!length.given)
        body = rest;
    else if (length.bytes > 0)
        body = rest.substr(0, length.bytes);
}

void sip_message::store_header(const str& name, const str& value) {
    switch (which_header(name)) {
    case known_header::from: from = value; break;
    case known_header::to: to = value; break;
    case known_header::call_id: call_id = value; break;
    case known_header::cseq:
        cseq = value.get_field(0, ' ').uvalue();
        cseq_method = value.get_field(1, ' ');
        break;
    case known_header::content_type: content_type = value; break;
    case known_header::content_length: break;
    case known_header::contact: add_to_list(contact, value); break;
    case known_header::expires: expires = value; break;
    case known_header::route: add_to_list(route, value); break;
    case known_header::record_route: add_to_list(record_route, value); break;
    case known_header::via: add_to_list(via, value); break;
    case known_header::max_forwards: max_forwards = value.value(); break;
    case known_header::none:
        if (!name.empty()) other_headers.push_front({name, value});
        break;
    }
}
