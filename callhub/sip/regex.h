// The small regular-expression engine of server location and the dial plan, and the substitution rules of
// NAPTR records (RFC 3402, 3.2; RFC 3403): "!regexp!replacement!flags", any first byte being the delimiter.
//
// It is not a POSIX matcher, and dial plans rely on how it differs. It matches from left to right and never
// backtracks into an atom it has left. A quantifier is lazy: it takes the fewest repetitions at or above its
// minimum after which the rest of the pattern matches, and as many as it can when no such count exists. A
// match covers at least one character. Anchors are positions of their own: ^ and $ match them, and
// otherwise stand for themselves.
//
// Groups are numbered by their opening parenthesis, as in POSIX, and only the captures of the path that
// matched count, so !^1?([0-9]{3})([0-9]{7})$!+1\1\2! turns 14255550100 into +14255550100. The patterns come
// from the network, so the work of one search is bounded: a pattern that needs more never matches.
#pragma once

#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

struct match_set {
    static constexpr int slot_count = 10;
    str groups[slot_count]; // 0 the whole match, 1-9 the groups
};

// The rewritten subject, or empty when the expression does not match (the rule does not apply). With an
// empty replacement it is the matched part. In the replacement \1 to \9 insert a group (nothing when it did
// not match), and any other escaped byte inserts the map's text for it, else itself. The only flag is i.
str eval_naptr_enum(const str& subject, const str& rule);
str eval_naptr_enum(const str& subject, const str& rule, const smap<unsigned char, str>& escapes);

// The subject in the engine's own form: (1, 0) for the start, (0, c) for each byte c, (1, 1) for the end.
str ere_encode(const str& subject);
str ere_decode(const str& encoded);

// Matching at the start of an encoded subject; the consumed encoded prefix, empty when nothing matched.
// ere_match2 takes a pattern without alternatives at its top level.
str ere_match2(const str& encoded, const str& pattern, bool icase, match_set& set);
str ere_match_any(const str& encoded, const str& pattern, bool icase, match_set& set);

// The first match anywhere in the subject, as text; empty when there is none.
str ere_search(const str& subject, const str& pattern, bool icase);

// The ENUM domain of an E.164 number (RFC 6116): +4930 and "e164.arpa" give 0.3.9.4.e164.arpa. Empty for a
// number with letters.
str enum_domain(const str& number, const str& suffix);
