// Lists written as text.
#pragma once

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

namespace utils {

str create_list(const slist<str>& items);               // joined by blanks
slist<str> split_list(const str& text, char separator); // without empty items; nothing is trimmed

// The value of the first `name=value` in a list such as a Digest challenge, without its quotes. The name
// matches whole and in its case, so nonce does not find noncex. Separators between quotes don't count.
str char_parameter(const str& list, const str& name, char separator);

// The parts of a multipart body, each with its header and the CR LF before the next delimiter. A preamble is
// a part too.
slist<str> mime_split_up(const str& body, const str& boundary);

} // namespace utils
