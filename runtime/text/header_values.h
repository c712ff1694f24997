// Pieces of header values as SIP, HTTP and the settings files write them: parameters, list elements, host and
// port, quoted strings and tokens. They keep no state, so every protocol of callhub uses them.
//
// Lists are walked with their quoting (RFC 3261, 25.1): a separator or '=' between double quotes doesn't
// count, a backslash inside quotes escapes the next byte, and one outside quotes only keeps the next byte
// from opening a quoted part, so "a\,b" is still two elements.
#pragma once

#include "runtime/string/str.h"

// The value of `key` in a list of key=value items such as "transport=tcp;lr;maddr=10.0.0.1" or a Digest
// challenge. Keys match in any case; blanks around them and around the '=' don't matter. An item splits at
// its first '=', so the value may hold more of them; a value in double quotes comes without them. An item
// without '=' (a flag such as lr) is never found: its value and an absent one are both empty.
str get_list_element(const str& text, const str& key, char separator);

// The element at that index (0 for the first), stripped and still quoted; empty when the list is shorter. An
// empty element between two separators counts.
str get_list_element(const str& text, int index, char separator);

// Where the first `wanted` outside double quotes stands, from `from` on (which must lie outside quotes), or
// -1. A backslash inside quotes escapes the next byte.
int find_unquoted(const str& text, char wanted, int from = 0);

// The host and the port of "host:port" as in a Via sent-by or a server setting. An IPv6 reference loses its
// brackets. A text without a port is its own host, unstripped, and has an empty port. get_via_port() takes
// all that follows the colon, so pass it only the host:port part.
str get_via_adr(const str& text);
str get_via_port(const str& text);

// The content of a quoted string, from after its first byte up to the first quote that no backslash escapes.
// Only an escaped quote loses its backslash; other pairs such as "\\" stay as they are. Without a closing
// quote, the rest is the content.
str unquote(const str& text);

// The text between double quotes, with a backslash before each quote, backslash, control byte, DEL and byte
// from 0x80 on.
str quoted_string(const str& text);

// Only the token characters of RFC 3261: letters, digits and - . ! % * _ + ` ' ~. The empty text is one.
bool is_token(const str& text);
