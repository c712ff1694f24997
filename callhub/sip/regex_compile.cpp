// From the text of a POSIX extended regular expression to the program of regex_program.h. The pattern is
// walked by spans: a counted repeat emits its atom's code again for each count, so a group keeps the number
// of its opening parenthesis in every copy.
#include <algorithm>
#include <climits>
#include <string_view>

#include "callhub/sip/regex_program.h"
#include "runtime/string/ascii.h"

namespace ere {
namespace {

// No count read from a pattern can equal this, because read_quantifier clamps its numbers to
// max_repeat + 1.
constexpr int unbounded = INT_MAX;
// Shares the int results of the span functions with positions, which start at 0, so each caller
// tests for it before using the result as an index.
constexpr int malformed = -1;
// Groups are compiled by recursion from alternation through branch, quantified and atom and back,
// so this also limits the stack a pattern can use.
constexpr int max_depth = 64; // of nested groups

// Both bounds are inclusive, and max may be `unbounded`. {0} gives 0 and 0, which emits no code
// for its atom.
struct repeat {
    int min = 1;
    int max = 1;
};

// A '{' is only a candidate here; read_quantifier decides whether it starts a count.
bool is_quantifier_start(uint8_t c) {
    return c == '*' || c == '+' || c == '?' || c == '{';
}

constexpr bool is_upper(int c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(int c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool is_xdigit(int c) {
    return ascii::hex_value(c) >= 0;
}
// Bytes from 0x80 up are excluded, and is_punct inherits that limit.
constexpr bool is_graph(int c) {
    return c > ' ' && c < 0x7f;
}
constexpr bool is_punct(int c) {
    return is_graph(c) && !ascii::is_alnum(c);
}

struct class_name {
    std::string_view name;
    bool (*member)(int);
};

constexpr class_name classes[] = {
    {"alnum", [](int c) { return ascii::is_alnum(c); }},
    {"alpha", [](int c) { return ascii::is_alpha(c); }},
    {"blank", [](int c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](int c) { return c < ' ' || c == 0x7f; }},
    {"digit", [](int c) { return ascii::is_digit(c); }},
    {"graph", is_graph},
    {"lower", is_lower},
    {"print", [](int c) { return c == ' ' || is_graph(c); }},
    {"punct", is_punct},
    {"space", [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }},
    {"upper", is_upper},
    {"xdigit", is_xdigit},
};

// Emits code while it walks the pattern, without building a tree. Spans are half-open, [begin,
// end), and a false from any step abandons the whole compilation, leaving a partial program in
// out_.
class compiler {
public:
    compiler(const str& pattern, bool icase, bool one_branch, program& out)
        : pattern_(pattern), icase_(icase), one_branch_(one_branch), out_(out) {}

    // number_groups has to run before any code is emitted, since atom looks up its group there.
    // The pattern "ab" becomes save 0, byte a, byte b, save 1, match: five instructions.
    bool run() {
        out_.size = out_.set_count = 0;
        if (!number_groups()) return false;
        const int end = pattern_.length();
        return emit(op::save, 0) && alternation(0, end, 0) && emit(op::save, 1) && emit(op::match);
    }

private:
    uint8_t at(int position) const { return pattern_[position]; }

    // Where the atom at `begin` ends, or `malformed`.
    int atom_end(int begin, int end) const {
        switch (at(begin)) {
        case '(': {
            int depth = 0;
            // Brackets and escapes are stepped over whole so that a parenthesis inside them does
            // not count. For "(a[)]b)c" the ')' at 3 is skipped, the one at 6 brings depth back to
            // 0, and the result is 7.
            for (int next = begin; next < end;) {
                const uint8_t c = at(next);
                if (c == '[') {
                    next = bracket_end(next, end);
                    if (next == malformed) return malformed;
                    continue;
                }
                if (c == '\\') {
                    next += 2;
                    continue;
                }
                if (c == '(') ++depth;
                if (c == ')' && --depth == 0) return next + 1;
                ++next;
            }
            return malformed;
        }
        case '[': return bracket_end(begin, end);
        case '\\': return begin + 1 < end ? begin + 2 : malformed;
        // The ')' of a group is consumed with its '(', so one met here has no partner.
        case ')': return malformed;
        default: return begin + 1;
        }
    }

    // A ']' right after "[" or "[^" is a member; [:name:] is read whole; \x is x.
    int bracket_end(int begin, int end) const {
        int next = begin + 1;
        if (next < end && at(next) == '^') ++next;
        if (next < end && at(next) == ']') ++next;
        while (next < end) {
            const uint8_t c = at(next);
            if (c == ']') return next + 1;
            if (c == '[' && next + 1 < end && at(next + 1) == ':') {
                // The ']' of a class name does not close the bracket: in "[[:alpha:]" the name
                // ends at 10, which is also the end of the pattern, so the bracket is malformed.
                const int close = pattern_.find(":]", next + 2);
                if (close < 0 || close >= end) return malformed;
                next = close + 2;
                continue;
            }
            next += c == '\\' ? 2 : 1;
        }
        return malformed;
    }

    // Groups take their numbers in the order of their opening parentheses.
    bool number_groups() {
        // Fails only for an unclosed bracket; unbalanced parentheses are left for atom_end to
        // find. Parentheses beyond max_groups go unrecorded, which loses nothing because only
        // groups 1 to 9 have capture slots.
        group_count_ = 0;
        for (int next = 0; next < pattern_.length();) {
            const uint8_t c = at(next);
            if (c == '[') {
                next = bracket_end(next, pattern_.length());
                if (next == malformed) return false;
            } else if (c == '\\') {
                next += 2;
            } else {
                if (c == '(' && group_count_ < max_groups) group_opens_[group_count_++] = next;
                ++next;
            }
        }
        return true;
    }

    // Looking the number up by position, rather than counting during emission, is what gives every
    // copy of a repeated group the same slots.
    int group_number(int open) const {
        for (int g = 0; g < group_count_; ++g)
            if (group_opens_[g] == open) return g + 1;
        return match_set::slot_count; // not kept
    }

    // After the quantifier at `begin`: *, +, ?, {m}, {m,}, {m,n} or {,n}. `begin` itself when there is
    // none there, since a '{' that starts no count stands for itself; `malformed` for a count out of range.
    int read_quantifier(int begin, int end, repeat& r) const {
        switch (at(begin)) {
        case '*': r = {0, unbounded}; return begin + 1;
        case '+': r = {1, unbounded}; return begin + 1;
        case '?': r = {0, 1}; return begin + 1;
        case '{': break;
        default: return begin;
        }
        int next = begin + 1;
        auto number = [&](int& value) {
            const int first = next;
            // Clamping at 256 keeps a long run of digits from overflowing while still leaving it
            // out of range: 99999 goes 9, 99, 256, 256, 256 and is then refused.
            for (value = 0; next < end && ascii::is_digit(at(next)); ++next)
                value = std::min(value * 10 + (at(next) - '0'), max_repeat + 1);
            return next > first;
        };
        int low = 0, high = 0;
        const bool has_low = number(low);
        bool has_high = false, comma = false;
        if (next < end && at(next) == ',') {
            comma = true;
            ++next;
            has_high = number(high);
        }
        // Text such as "{x", "{}" or "{,}" is no count. Returning `begin` makes branch end the
        // atom there and take the '{' as a literal on its next round.
        if (next >= end || at(next) != '}' || (!has_low && !has_high)) return begin;
        // A missing low bound has been read as 0, so {3} gives 3 to 3, {3,} gives 3 to unbounded,
        // and {,3} gives 0 to 3.
        r = {low, !comma ? low : has_high ? high : unbounded};
        if (r.min > max_repeat || (r.max != unbounded && (r.max > max_repeat || r.max < r.min)))
            return malformed;
        return next + 1;
    }

    // Where the branch that starts at `begin` ends: at a '|' of this level, or at `end`.
    int branch_end(int begin, int end, int depth) const {
        // Moving by whole atoms hides any '|' inside a group, a bracket or an escape: in
        // "a(b|c)|d" the branch from 0 ends at 6, not at 3.
        for (int next = begin; next < end;) {
            if (at(next) == '|' && !one_branch_at(depth)) return next;
            const int after = at(next) == '|' ? next + 1 : atom_end(next, end);
            if (after == malformed) return malformed;
            next = after;
        }
        return end;
    }

    // Each branch but the last behind a split to the next; the jumps out of them are chained through their
    // targets until the end is known.
    bool alternation(int begin, int end, int depth) {
        if (depth > max_depth) return false;
        // Heads the chain of unpatched jumps, each holding the index of the one before in x, with
        // -1 at the end. For "a|b|c", with save 0 at 0, the jumps stand at 3 and 6; 6 links to 3,
        // and both are finally pointed at 8.
        int jumps = -1;
        for (int branch_begin = begin;;) {
            const int bar = branch_end(branch_begin, end, depth);
            if (bar == malformed) return false;
            if (bar == end) {
                if (!branch(branch_begin, end, depth)) return false;
                break;
            }
            const int split = out_.size;
            if (!emit(op::split, split + 1) || !branch(branch_begin, bar, depth)) return false;
            const int jump = out_.size;
            if (!emit(op::jump, jumps)) return false;
            jumps = jump;
            // Set only after the jump is emitted, so that the split's second target is the start
            // of the next branch and not the jump.
            out_.code[split].y = static_cast<int16_t>(out_.size);
            branch_begin = bar + 1;
        }
        patch_chain(jumps, &instruction::x);
        return true;
    }

    // Points every instruction of the chain at the next one to be emitted. There always is one in
    // a finished program, because run adds save 1 and match last. The link must be read before the
    // target overwrites it.
    void patch_chain(int pc, int16_t instruction::*field) {
        while (pc >= 0) {
            const int next = out_.code[pc].*field;
            out_.code[pc].*field = static_cast<int16_t>(out_.size);
            pc = next;
        }
    }

    bool one_branch_at(int depth) const { return one_branch_ && depth == 0; }

    // Atoms, each with its quantifiers. A quantifier with no atom before it stands for itself, and so does
    // a '|' where the pattern is one branch.
    bool branch(int begin, int end, int depth) {
        // An empty span emits nothing and so matches the empty string, as the second branch of
        // "a|" does.
        for (int next = begin; next < end;) {
            const bool literal = is_quantifier_start(at(next)) || at(next) == '|';
            const int atom_stop = literal ? next + 1 : atom_end(next, end);
            if (atom_stop == malformed) return false;
            int after = atom_stop;
            repeat counts[max_quantifiers];
            int levels = 0;
            while (after < end && levels < max_quantifiers) {
                const int stop = read_quantifier(after, end, counts[levels]);
                if (stop == malformed) return false;
                if (stop == after) break;
                after = stop;
                ++levels;
            }
            if (!quantified(next, atom_stop, literal, counts, levels, depth)) return false;
            next = after;
        }
        return true;
    }

    // The atom under its first `levels` quantifiers, the last of them outermost. Optional copies of a
    // bounded repeat each skip to the end, through a chain of their splits.
    bool quantified(int begin, int end, bool literal, const repeat* counts, int levels, int depth) {
        // Peels off the outermost quantifier and recurses for the rest: a{2}{3} emits a{2} three
        // times, six copies of a.
        if (levels == 0) return literal ? literal_byte(at(begin)) : atom(begin, end, depth);
        const repeat r = counts[levels - 1];
        auto operand = [&] { return quantified(begin, end, literal, counts, levels - 1, depth); };
        for (int i = 0; i < r.min; ++i)
            if (!operand()) return false;
        // "a+" becomes byte a, then split, byte a, jump back to the split. The split prefers
        // another round, which makes the loop greedy. A body that matches nothing cannot spin, as
        // add_thread enters each instruction once per position.
        if (r.max == unbounded) {
            const int loop = out_.size;
            if (!emit(op::split, loop + 1) || !operand() || !emit(op::jump, loop)) return false;
            out_.code[loop].y = static_cast<int16_t>(out_.size);
            return true;
        }
        // After the required copies, a{1,3} adds split, a, split, a. While copies are being
        // emitted, y of each split links to the previous split; afterwards both lead past the last
        // copy.
        int splits = -1;
        for (int i = r.min; i < r.max; ++i) {
            const int split = out_.size;
            if (!emit(op::split, split + 1, splits) || !operand()) return false;
            splits = split;
        }
        patch_chain(splits, &instruction::y);
        return true;
    }

    bool atom(int begin, int end, int depth) {
        switch (at(begin)) {
        case '(': {
            // Group n saves its start in slot 2n and its end in 2n + 1, so group 2 uses 4 and 5. A
            // group past 9 still groups but saves nothing.
            const int number = group_number(begin);
            const bool kept = number < match_set::slot_count;
            if (kept && !emit(op::save, 2 * number)) return false;
            if (!alternation(begin + 1, end - 1, depth + 1)) return false;
            return !kept || emit(op::save, 2 * number + 1);
        }
        case '[': return bracket(begin, end);
        case '.': return emit(op::any);
        case '^': return emit(op::at_begin);
        case '$': return emit(op::at_end);
        case '\\': return literal_byte(at(begin + 1));
        default: return literal_byte(at(begin));
        }
    }

    // Ignoring case is settled here and in add, at compile time; the search itself compares bytes
    // exactly.
    bool literal_byte(uint8_t c) {
        if (!icase_ || !ascii::is_alpha(c)) return emit(op::byte, c);
        byte_set both;
        add(both, c);
        return emit_set(both);
    }

    void add(byte_set& set, uint8_t c) const {
        set.add(c);
        if (icase_ && ascii::is_alpha(c)) {
            set.add(static_cast<uint8_t>(ascii::to_lower(static_cast<char>(c))));
            set.add(static_cast<uint8_t>(ascii::to_upper(static_cast<char>(c))));
        }
    }

    // One member at `next`, \x being x; moves past it.
    uint8_t member(int& next) const {
        if (at(next) == '\\' && next + 1 < pattern_.length()) ++next;
        return at(next++);
    }

    bool bracket(int begin, int end) {
        byte_set set;
        int next = begin + 1;
        const bool negated = at(next) == '^';
        if (negated) ++next;
        // The loop runs up to the position of the closing ']', so a ']' placed first, as in
        // "[]a]", is read as an ordinary member.
        const int close = end - 1;
        while (next < close) {
            if (at(next) == '[' && at(next + 1) == ':') {
                const int stop = pattern_.find(":]", next + 2);
                const std::string_view name = pattern_.view().substr(next + 2, stop - next - 2);
                const auto* found = std::find_if(std::begin(classes), std::end(classes),
                                                 [&](const class_name& c) { return c.name == name; });
                if (found == std::end(classes)) return false;
                for (int c = 0; c < 256; ++c)
                    if (found->member(c)) add(set, static_cast<uint8_t>(c));
                next = stop + 2;
                continue;
            }
            const uint8_t low = member(next);
            // A '-' just before the closing ']' is no range: in "[a-]" the test is 3 < 3, so a is
            // added alone and '-' becomes the next member.
            if (next + 1 < close && at(next) == '-') {
                ++next;
                const uint8_t high = member(next);
                if (high < low) return false;
                // An int counter lets a range that ends at byte 255 finish; a uint8_t would wrap
                // to 0.
                for (int c = low; c <= high; ++c) add(set, static_cast<uint8_t>(c));
            } else {
                add(set, low);
            }
        }
        // Complementing comes after add has put in both cases, so [^a] without regard to case
        // refuses a and A. The complement spans all 256 values, newline and zero included.
        if (negated)
            for (uint32_t& word : set.bits) word = ~word;
        return emit_set(set);
    }

    // Equal sets share one entry, so the copies of a counted repeat cost instructions but no more
    // sets: [0-9]{10} uses ten instructions and one set. Only distinct sets count towards
    // max_sets.
    bool emit_set(const byte_set& set) {
        for (int s = 0; s < out_.set_count; ++s)
            if (out_.sets[s] == set) return emit(op::set, s);
        if (out_.set_count == max_sets) return false;
        out_.sets[out_.set_count] = set;
        return emit(op::set, out_.set_count++);
    }

    // The limit also keeps every target within int16_t. A pattern such as a{255}{255}, 65025
    // copies, fails here once 1024 instructions are in place.
    bool emit(op code, int x = 0, int y = 0) {
        if (out_.size == max_instructions) return false;
        out_.code[out_.size++] = {code, static_cast<int16_t>(x), static_cast<int16_t>(y)};
        return true;
    }

    static constexpr int max_groups = 255;
    static constexpr int max_quantifiers = 8; // one after another on one atom, as in a**

    const str& pattern_;
    bool icase_;
    bool one_branch_;
    program& out_;
    int group_opens_[max_groups] = {};
    int group_count_ = 0;
};

} // namespace

// On false, `out` may hold part of a program and must not be run. It can be reused for the next
// pattern, since run resets both counts first.
bool compile(const str& pattern, bool icase, bool one_branch, program& out) {
    return compiler(pattern, icase, one_branch, out).run();
}

} // namespace ere
