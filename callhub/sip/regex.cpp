#include "callhub/sip/regex.h"

#include <array>
#include <climits>
#include <cstdint>

#include "runtime/string/ascii.h"

namespace {

constexpr int group_slots = match_set::slot_count;
constexpr int unbounded = INT_MAX;
// Enough for any dial plan or NAPTR rule on numbers and names many times over; a hostile pattern stops here.
constexpr int64_t work_limit = 2'000'000;
constexpr int depth_limit = 64;

constexpr uint8_t marker = 1;
constexpr uint8_t start_marker = 0, end_marker = 1;

struct span {
    int begin;
    int end;
    bool empty() const { return begin >= end; }
};

enum class atom_kind { literal, escaped, any, bracket, group };

struct atom {
    atom_kind kind;
    span text; // all of it: the brackets or parentheses included
};

struct quantifier {
    int min = 1;
    int max = 1;
    int end; // where the pattern goes on
};

// Captures as stretches of pairs, so that trying costs no text.
struct captures {
    std::array<span, group_slots> groups{};
    std::array<bool, group_slots> matched{};
};

class matcher {
public:
    matcher(const str& encoded, const str& pattern, bool icase)
        : subject_(encoded), pattern_(pattern), icase_(icase), pairs_(encoded.length() / 2) {
        number_groups({0, pattern.length()});
    }

    // Consumed pairs from `at`, 0 when nothing matched.
    int match_any(span pattern, int at, captures& found);
    int match_sequence(span pattern, int at, captures& found);

    // Once the work or the depth runs over, every match fails, so a result never comes from a cut search.
    bool exhausted() {
        aborted_ = aborted_ || work_ > work_limit || depth_ > depth_limit;
        return aborted_;
    }
    int pairs() const { return pairs_; }

private:
    bool read_atom(int at, int end, atom& read, int nesting = 0);
    quantifier read_quantifier(int at, int end);
    int find_alternative(span pattern);
    int match_atom(const atom& item, int at, captures& found);
    bool matches_byte(const atom& item, uint8_t kind, uint8_t c);
    bool in_bracket(span set, uint8_t c);
    void number_groups(span pattern);
    int group_number(int open) const;

    uint8_t fold(uint8_t c) const { return icase_ ? static_cast<uint8_t>(ascii::to_lower(c)) : c; }
    uint8_t pattern_at(int at) const { return pattern_[at]; }

    str subject_;
    str pattern_;
    bool icase_;
    int pairs_;
    int64_t work_ = 0;
    int depth_ = 0;
    bool aborted_ = false;
    smap<int, int> group_numbers_; // by the position of the opening parenthesis
};

// A bracket expression ends at the first ']' from its third byte, or fourth after "[^", so that a ']' right
// after the opening belongs to the set.
bool matcher::read_atom(int at, int end, atom& read, int nesting) {
    work_ += 1;
    if (at >= end || nesting > depth_limit) return false;
    const uint8_t c = pattern_at(at);
    if (c == '[') {
        for (int close = at + (pattern_at(at + 1) == '^' ? 3 : 2); close < end; ++close) {
            if (pattern_at(close) != ']') continue;
            read = {atom_kind::bracket, {at, close + 1}};
            work_ += close - at;
            return true;
        }
        return false;
    }
    if (c == '(') {
        for (int inner = at + 1; inner < end;) {
            if (pattern_at(inner) == ')') {
                read = {atom_kind::group, {at, inner + 1}};
                return true;
            }
            atom nested;
            if (!read_atom(inner, end, nested, nesting + 1)) return false;
            inner = nested.text.end;
        }
        return false;
    }
    if (c == '\\') {
        if (at + 1 >= end) return false;
        read = {atom_kind::escaped, {at, at + 2}};
        return true;
    }
    read = {c == '.' ? atom_kind::any : atom_kind::literal, {at, at + 1}};
    return true;
}

// {n} is n to n, {n,m} n to m, {n,} n or more, and {,n} n to n. A '{' that is never closed is a literal.
quantifier matcher::read_quantifier(int at, int end) {
    if (at >= end) return {1, 1, at};
    switch (pattern_at(at)) {
    case '*': return {0, unbounded, at + 1};
    case '+': return {1, unbounded, at + 1};
    case '?': return {0, 1, at + 1};
    case '{': {
        const int close = pattern_.find('}', at);
        if (close < 0 || close >= end) break;
        const str inside = pattern_.substr(at + 1, close - at - 1);
        const int min = inside.get_field(0, ",").value();
        const int max = inside.get_field(1, ",").value();
        return {min, inside.ends_with(",") ? unbounded : max > 0 ? max : min, close + 1};
    }
    }
    return {1, 1, at};
}

// The first '|' outside groups and brackets, or -1; -2 for a malformed pattern.
int matcher::find_alternative(span pattern) {
    for (int at = pattern.begin; at < pattern.end;) {
        if (pattern_at(at) == '|') return at;
        atom item;
        if (!read_atom(at, pattern.end, item)) return -2;
        at = read_quantifier(item.text.end, pattern.end).end;
    }
    return -1;
}

int matcher::match_any(span pattern, int at, captures& found) {
    for (;;) {
        const int bar = find_alternative(pattern);
        if (bar == -2) return 0;
        if (bar < 0) return match_sequence(pattern, at, found);
        captures tried = found;
        if (const int consumed = match_sequence({pattern.begin, bar}, at, tried)) {
            found = tried;
            return consumed;
        }
        pattern.begin = bar + 1;
    }
}

// Each quantified atom first tries the rest of the pattern before every repetition beyond its minimum; the
// first count after which the rest matches is final.
int matcher::match_sequence(span pattern, int at, captures& found) {
    struct depth_guard {
        explicit depth_guard(int& depth) : depth(++depth) {}
        ~depth_guard() { --depth; }
        int& depth;
    } guard(depth_);

    captures taken = found;
    const int start = at;
    for (int next = pattern.begin; next < pattern.end;) {
        if (exhausted()) return 0;
        atom item;
        if (!read_atom(next, pattern.end, item)) return 0;
        const quantifier times = read_quantifier(item.text.end, pattern.end);
        const span rest = {times.end, pattern.end};

        int count = 0;
        while (at < pairs_ && count < times.max && !exhausted()) {
            if (count >= times.min && !rest.empty()) {
                captures tried = taken;
                if (const int consumed = match_any(rest, at, tried)) {
                    found = tried;
                    return at + consumed - start;
                }
            }
            const int consumed = match_atom(item, at, taken);
            if (consumed == 0) break;
            at += consumed;
            ++count;
        }
        if (count < times.min || exhausted()) return 0;
        next = times.end;
    }
    found = taken;
    return at - start;
}

int matcher::match_atom(const atom& item, int at, captures& found) {
    work_ += 1;
    if (item.kind == atom_kind::group) {
        captures inner = found;
        const int consumed = match_any({item.text.begin + 1, item.text.end - 1}, at, inner);
        if (consumed == 0) return 0;
        found = inner;
        if (const int number = group_number(item.text.begin); number < group_slots) {
            found.groups[number] = {at, at + consumed};
            found.matched[number] = true;
        }
        return consumed;
    }
    return matches_byte(item, subject_[2 * at], subject_[2 * at + 1]) ? 1 : 0;
}

bool matcher::matches_byte(const atom& item, uint8_t kind, uint8_t c) {
    const uint8_t first = pattern_at(item.text.begin);
    switch (item.kind) {
    case atom_kind::any: return kind != marker;
    case atom_kind::escaped: return kind != marker && fold(c) == fold(pattern_at(item.text.begin + 1));
    case atom_kind::bracket: {
        if (kind == marker) return false;
        const bool negated = pattern_at(item.text.begin + 1) == '^';
        const span set = {item.text.begin + (negated ? 2 : 1), item.text.end - 1};
        return in_bracket(set, c) != negated;
    }
    case atom_kind::literal:
        if (kind == marker) return (first == '^' && c == start_marker) || (first == '$' && c == end_marker);
        return fold(c) == fold(first);
    case atom_kind::group: break;
    }
    return false;
}

// Escapes are resolved first; then x-y is a range, and a hyphen first or last stands for itself.
bool matcher::in_bracket(span set, uint8_t c) {
    str members;
    for (int at = set.begin; at < set.end; ++at) {
        if (pattern_at(at) == '\\' && at + 1 < set.end) ++at;
        members += pattern_at(at);
    }
    work_ += members.length();
    const uint8_t wanted = fold(c);
    for (int at = 0; at < members.length();) {
        if (at + 2 < members.length() && members[at + 1] == '-') {
            if (fold(members[at]) <= wanted && wanted <= fold(members[at + 2])) return true;
            at += 3;
        } else {
            if (fold(members[at]) == wanted) return true;
            ++at;
        }
    }
    return false;
}

void matcher::number_groups(span pattern) {
    for (int at = pattern.begin; at < pattern.end;) {
        atom item;
        if (!read_atom(at, pattern.end, item)) return;
        if (item.kind == atom_kind::group) {
            group_numbers_.insert(item.text.begin, group_numbers_.size() + 1);
            number_groups({item.text.begin + 1, item.text.end - 1});
        }
        at = item.text.end;
    }
}

int matcher::group_number(int open) const {
    const int* number = group_numbers_.lookup(open);
    return number ? *number : group_slots;
}

str decode_pairs(const str& encoded, span pairs) {
    str text;
    for (int at = pairs.begin; at < pairs.end; ++at)
        if (encoded[2 * at] != marker) text += encoded[2 * at + 1];
    return text;
}

void fill_set(const str& encoded, const captures& found, match_set& set) {
    for (int slot = 1; slot < group_slots; ++slot)
        set.groups[slot] = found.matched[slot] ? decode_pairs(encoded, found.groups[slot]) : str();
}

str match_prefix(const str& encoded, const str& pattern, bool icase, match_set& set, bool alternatives) {
    matcher engine(encoded, pattern, icase);
    captures found;
    const span whole = {0, pattern.length()};
    const int consumed =
        alternatives ? engine.match_any(whole, 0, found) : engine.match_sequence(whole, 0, found);
    if (consumed == 0 || engine.exhausted()) return {};
    fill_set(encoded, found, set);
    return encoded.substr(0, 2 * consumed);
}

// The first start whose match covers a character of the subject.
bool search(const str& subject, const str& pattern, bool icase, match_set& set) {
    const str encoded = ere_encode(subject);
    matcher engine(encoded, pattern, icase);
    for (int start = 0; start < engine.pairs() && !engine.exhausted(); ++start) {
        captures found;
        const int consumed = engine.match_any({0, pattern.length()}, start, found);
        const str text = decode_pairs(encoded, {start, start + consumed});
        if (engine.exhausted()) return false;
        if (text.empty()) continue;
        set.groups[0] = text;
        fill_set(encoded, found, set);
        return true;
    }
    return false;
}

bool is_literal_start_byte(uint8_t c) {
    return ascii::is_alnum(c) || c == '-' || c == '/' || c == '_';
}

// A pattern that begins with a plain run, such as "^" does not, can match only a subject that holds the run.
bool cannot_match(const str& subject, const str& expression) {
    int run = 0;
    while (is_literal_start_byte(expression[run])) ++run;
    if (run == 0 || str::one_of(expression[run], "*?{")) return false;
    int depth = 0;
    bool in_bracket = false;
    for (int at = 0; at < expression.length(); ++at) {
        const uint8_t c = expression[at];
        if (c == '\\') {
            ++at;
        } else if (in_bracket) {
            in_bracket = c != ']';
        } else if (c == '[') {
            in_bracket = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return false;
        }
    }
    return !subject.contains(expression.substr(0, run));
}

} // namespace

str ere_encode(const str& subject) {
    str encoded;
    encoded.reserve(2 * subject.length() + 4);
    encoded += marker;
    encoded += start_marker;
    for (int at = 0; at < subject.length(); ++at) {
        encoded += static_cast<uint8_t>(0);
        encoded += subject[at];
    }
    encoded += marker;
    encoded += end_marker;
    return encoded;
}

str ere_decode(const str& encoded) {
    return decode_pairs(encoded, {0, encoded.length() / 2});
}

str ere_match2(const str& encoded, const str& pattern, bool icase, match_set& set) {
    return match_prefix(encoded, pattern, icase, set, false);
}

str ere_match_any(const str& encoded, const str& pattern, bool icase, match_set& set) {
    return match_prefix(encoded, pattern, icase, set, true);
}

str ere_search(const str& subject, const str& pattern, bool icase) {
    match_set set;
    return search(subject, pattern, icase, set) ? set.groups[0] : str();
}

str eval_naptr_enum(const str& subject, const str& rule) {
    return eval_naptr_enum(subject, rule, {});
}

// The delimiter cannot be escaped inside a field. A rule without a replacement is a bare expression.
str eval_naptr_enum(const str& subject, const str& rule, const smap<unsigned char, str>& escapes) {
    const char delimiter = static_cast<char>(rule[0]);
    const std::string_view separators(&delimiter, 1);
    str expression = rule.get_field(0, separators);
    const str replacement = rule.get_field(1, separators);
    bool icase = rule.get_field(2, separators).contains_char('i');
    if (replacement.empty()) {
        expression = rule;
        icase = false;
    }

    if (!icase && cannot_match(subject, expression)) return {};
    match_set set;
    if (!search(subject, expression, icase, set)) return {};
    if (replacement.empty()) return set.groups[0];

    str result;
    for (int at = 0; at < replacement.length(); ++at) {
        const uint8_t c = replacement[at];
        if (c != '\\' || at + 1 >= replacement.length()) {
            result += c;
            continue;
        }
        const uint8_t escaped = replacement[++at];
        if (escaped >= '1' && escaped <= '9') {
            result += set.groups[escaped - '0'];
        } else if (const str* text = escapes.lookup(escaped)) {
            result += *text;
        } else {
            result += escaped;
        }
    }
    return result;
}

str enum_domain(const str& number, const str& suffix) {
    str digits;
    for (int at = 0; at < number.length(); ++at) {
        const uint8_t c = number[at];
        if (ascii::is_alpha(c)) return {};
        if (ascii::is_digit(c)) digits += c;
    }
    str domain;
    for (int at = digits.length() - 1; at >= 0; --at) {
        domain += digits[at];
        domain += '.';
    }
    return domain + suffix;
}
