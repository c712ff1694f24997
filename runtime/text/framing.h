// Messages that are a header, an empty line and a body, as in SIP, HTTP and MIME.
#pragma once

#include "runtime/string/str.h"

namespace utils {

int get_leading_whitespace(const str& text); // NUL bytes count too

// Where the body starts; 0 while the header is incomplete. A caller whose text grows piece by piece passes
// the length that it last tried in vain, so that no byte is searched twice.
int get_body_pos(const str& text, int already_searched = 0);

// Both are empty while the header is incomplete. The header includes its empty line.
str get_header(const str& text);
str get_body(const str& text);

// The value of Content-Length: 0 when negative or unreadable, INT_MAX when too large for an int.
int parse_content_length(const str& value);

// The first message of a stream, or nothing while it is incomplete. White space before it is not part of the
// result, so the caller must drop get_leading_whitespace() bytes more. Without Content-Length the message
// has no body when `strict`, and else takes all that there is.
str get_first_packet(const str& stream, bool strict);

// The same for a buffer that grows at its end between calls, as a connection's does. `searched` remembers how
// far earlier calls looked, so that a header arriving in many pieces is not searched again from its start:
// begin with 0 and set it back to 0 whenever bytes are taken off the front. White space before the message is
// counted anew on each call, so a caller drops it as it comes.
str get_first_packet(const str& stream, bool strict, int& searched);

} // namespace utils
