// The regular-expression engine of server location and the dial plan, and the substitution rules of NAPTR
// records (RFC 3402, 3.2; RFC 3403): "!regexp!replacement!flags", any first byte being the delimiter.
//
// Expressions are POSIX extended regular expressions, and a search finds what POSIX finds: the leftmost
// match, and of those the longest. Within it, each quantifier takes as much as it can, earlier ones first,
// and an alternation the first of its branches that still allows that match, where POSIX would take the one
// that matches most: the groups differ from POSIX only where two branches lead to the same whole match. ^ and
// $ are anchors wherever they stand; {m,n} counts up to 255, and {,n} means {0,n}; bracket expressions know
// the [:class:] names; \x stands for x, inside brackets too, where POSIX reads the backslash in brackets as
// itself ([\.] is a backslash or a dot there, a dot alone here). A '{' that does not start a count, and a
// quantifier with nothing before it, stand for themselves. In a rule, a delimiter escaped with a backslash
// belongs to its field (RFC 3402, 3.2).
//
// Groups are numbered by their opening parenthesis, and a group holds what it matched on the path of the
// match, its last repetition under a quantifier, so !^1?([0-9]{3})([0-9]{7})$!+1\1\2! turns 14255550100
// into +14255550100. The rules come from the network, so the cost is bounded: the search runs every
// possible path at once, one byte of the subject at a time, in at most (subject length + 1) x
// steps_per_byte x program size steps. A pattern whose program would exceed max_instructions never matches,
// nor does a subject longer than max_subject_bytes.
#pragma once

#include <cstdint>

#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

struct match_set {
    static constexpr int slot_count = 10;
    str groups[slot_count]; // 0 the whole match, 1-9 the groups
};

namespace ere {
constexpr int max_instructions = 1024;
constexpr int max_subject_bytes = 16384;
constexpr int max_repeat = 255;   // POSIX's RE_DUP_MAX
constexpr int steps_per_byte = 5; // for each instruction: reached by at most two edges, then taken

// What a search cost, for tests and measurements.
struct cost {
    int instructions = 0; // of the compiled pattern, 0 when it did not compile
    int64_t steps = 0;    // states visited and bytes tried
};
} // namespace ere

// The rewritten subject, or empty when the expression does not match (the rule does not apply). With an
// empty replacement it is the matched part. In the replacement \1 to \9 insert a group (nothing when it did
// not match), and any other escaped byte inserts the map's text for it, else itself. The only flag is i.
str eval_naptr_enum(const str& subject, const str& rule);
str eval_naptr_enum(const str& subject, const str& rule, const smap<unsigned char, str>& escapes);

// The subject in the engine's own form: (1, 0) for the start, (0, c) for each byte c, (1, 1) for the end.
str ere_encode(const str& subject);
str ere_decode(const str& encoded);

// The longest match at the start of an encoded subject, as the encoded prefix it covers, its start marker
// included; empty when nothing matched. ere_match2 takes the pattern as one branch: a '|' at its top level
// stands for itself.
str ere_match2(const str& encoded, const str& pattern, bool icase, match_set& set);
str ere_match_any(const str& encoded, const str& pattern, bool icase, match_set& set);

// The leftmost-longest match anywhere in the subject, as text; empty when there is none. With `spent`, what
// the search cost.
str ere_search(const str& subject, const str& pattern, bool icase, ere::cost* spent = nullptr);

// The ENUM domain of an E.164 number (RFC 6116): +4930 and "e164.arpa" give 0.3.9.4.e164.arpa. Empty for a
// number with letters.
str enum_domain(const str& number, const str& suffix);
