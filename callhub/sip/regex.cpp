// The search: the program that regex_compile.cpp makes of a pattern, run over the subject with every thread
// at once; and the NAPTR rewrite on top of it.
#include "callhub/sip/regex.h"

#include <array>

#include "callhub/sip/regex_program.h"
#include "runtime/string/ascii.h"

namespace {

using ere::capture_slots;
using ere::instruction;
using ere::op;

constexpr uint8_t marker = 1;
constexpr uint8_t start_marker = 0, end_marker = 1;
constexpr int16_t unset = -1;

using captures = std::array<int16_t, capture_slots>;

// The threads of one position, one at most for each instruction, in order of priority.
struct thread_list {
    int count = 0;
    std::array<int16_t, ere::max_instructions> pc;
    std::array<captures, ere::max_instructions> caps;
};

// One search at a time: the program and the lists live here rather than on the stack.
struct machine_state {
    ere::program program;
    thread_list lists[2];
    std::array<int, ere::max_instructions> visited; // the generation that last reached each instruction
    struct pending {
        int16_t pc;
        captures caps;
    };
    std::array<pending, ere::max_instructions + 1> stack;
} state;

struct found_match {
    bool found = false;
    captures caps;
};

// Runs the program over the subject, every thread in step (Pike's construction): the cost is bounded by
// the program's size for each byte, whatever the pattern. Of the matches it keeps the one that starts
// first, and of those the longest; at equal length, the thread of higher priority, the one whose earlier
// quantifiers took more.
class machine {
public:
    machine(const str& subject, bool anchored, int64_t& steps)
        : subject_(subject), anchored_(anchored), steps_(steps), program_(state.program) {
        for (int pc = 0; pc < program_.size; ++pc) state.visited[pc] = 0;
    }

    found_match run() {
        thread_list* current = &state.lists[0];
        thread_list* next = &state.lists[1];
        current->count = 0;
        const int length = subject_.length();
        for (int position = 0; position <= length; ++position) {
            if (!best_.found && (position == 0 || !anchored_)) {
                captures fresh;
                fresh.fill(unset);
                add_thread(*current, 0, fresh, position);
            }
            if (current->count == 0 && (best_.found || anchored_)) break;
            next->count = 0;
            for (int t = 0; t < current->count; ++t) step(*current, t, position, *next);
            std::swap(current, next);
        }
        return best_;
    }

private:
    static int generation(int position) { return position + 1; }

    void step(const thread_list& threads, int t, int position, thread_list& next) {
        ++steps_;
        const captures& caps = threads.caps[t];
        if (best_.found && caps[0] > best_.caps[0]) return; // a later start never wins
        const instruction& i = program_.code[threads.pc[t]];
        if (i.code == op::match) {
            if (!best_.found || caps[0] < best_.caps[0] || caps[1] > best_.caps[1]) best_ = {true, caps};
            return;
        }
        if (position >= subject_.length()) return;
        const uint8_t c = subject_[position];
        const bool taken = (i.code == op::any) || (i.code == op::byte && c == static_cast<uint8_t>(i.x)) ||
                           (i.code == op::set && program_.sets[i.x].has(c));
        if (taken) add_thread(next, threads.pc[t] + 1, caps, position + 1);
    }

    // Follows jumps, splits (the first target first), saves and anchors from `pc` to the instructions that
    // take a byte or match, adding each once for this position.
    void add_thread(thread_list& list, int pc, const captures& caps, int position) {
        int depth = 0;
        state.stack[depth++] = {static_cast<int16_t>(pc), caps};
        while (depth > 0) {
            auto [at, held] = state.stack[--depth];
            for (bool going = true; going;) {
                ++steps_;
                if (state.visited[at] == generation(position)) break;
                state.visited[at] = generation(position);
                const instruction& i = program_.code[at];
                switch (i.code) {
                case op::jump: at = i.x; break;
                case op::split:
                    state.stack[depth++] = {i.y, held};
                    at = i.x;
                    break;
                case op::save:
                    held[i.x] = static_cast<int16_t>(position);
                    ++at;
                    break;
                case op::at_begin:
                    going = position == 0;
                    ++at;
                    break;
                case op::at_end:
                    going = position == subject_.length();
                    ++at;
                    break;
                default:
                    list.pc[list.count] = at;
                    list.caps[list.count++] = held;
                    going = false;
                }
            }
        }
    }

    const str& subject_;
    bool anchored_;
    int64_t& steps_;
    const ere::program& program_;
    found_match best_;
};

// The match and its groups, from the captures of the winning thread.
bool search(const str& subject, const str& pattern, bool icase, bool anchored, bool one_branch,
            match_set& set, ere::cost* spent = nullptr) {
    ere::cost cost;
    const bool compiled =
        subject.length() <= ere::max_subject_bytes && ere::compile(pattern, icase, one_branch, state.program);
    found_match result;
    if (compiled) {
        cost.instructions = state.program.size;
        result = machine(subject, anchored, cost.steps).run();
    }
    if (spent) *spent = cost;
    if (!result.found) return false;
    for (int slot = 0; slot < match_set::slot_count; ++slot) {
        const int begin = result.caps[2 * slot], end = result.caps[2 * slot + 1];
        set.groups[slot] = begin >= 0 && end >= begin ? subject.substr(begin, end - begin) : str();
    }
    return true;
}

str decode_pairs(const str& encoded) {
    str text;
    for (int at = 0; at + 1 < encoded.length(); at += 2)
        if (encoded[at] != marker) text += encoded[at + 1];
    return text;
}

// The encoded prefix that a match at the start covers, its start marker included.
str match_prefix(const str& encoded, const str& pattern, bool icase, match_set& set, bool one_branch) {
    const bool at_start = encoded.length() >= 2 && encoded[0] == marker && encoded[1] == start_marker;
    const str subject = decode_pairs(encoded);
    if (!search(subject, pattern, icase, true, one_branch, set)) return {};
    return encoded.leftstr((at_start ? 2 : 0) + 2 * set.groups[0].length());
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
    return decode_pairs(encoded);
}

str ere_match2(const str& encoded, const str& pattern, bool icase, match_set& set) {
    return match_prefix(encoded, pattern, icase, set, true);
}

str ere_match_any(const str& encoded, const str& pattern, bool icase, match_set& set) {
    return match_prefix(encoded, pattern, icase, set, false);
}

str ere_search(const str& subject, const str& pattern, bool icase, ere::cost* spent) {
    match_set set;
    return search(subject, pattern, icase, false, false, set, spent) ? set.groups[0] : str();
}

str eval_naptr_enum(const str& subject, const str& rule) {
    return eval_naptr_enum(subject, rule, {});
}

namespace {

// The fields of a rule, split at each run of the unescaped delimiter; a delimiter escaped with a backslash
// belongs to its field and loses the backslash (RFC 3402, 3.2). Other escapes are left for the expression and
// the replacement to read.
struct rule_fields {
    str expression;
    str replacement;
    str flags;
};

rule_fields split_rule(const str& rule) {
    const uint8_t delimiter = rule[0];
    str fields[3];
    int field = -1;
    bool in_field = false;
    for (int at = 0; at < rule.length(); ++at) {
        uint8_t c = rule[at];
        if (c == delimiter) {
            in_field = false;
            continue;
        }
        if (!in_field) {
            if (++field == 3) break;
            in_field = true;
        }
        if (c == '\\' && at + 1 < rule.length()) {
            c = rule[++at];
            if (c != delimiter) fields[field] += '\\';
        }
        fields[field] += c;
    }
    return {fields[0], fields[1], fields[2]};
}

} // namespace

// A rule without a replacement is a bare expression.
str eval_naptr_enum(const str& subject, const str& rule, const smap<unsigned char, str>& escapes) {
    const rule_fields fields = split_rule(rule);
    str expression = fields.expression;
    const str& replacement = fields.replacement;
    bool icase = fields.flags.contains_char('i');
    if (replacement.empty()) {
        expression = rule;
        icase = false;
    }

    if (!icase && cannot_match(subject, expression)) return {};
    match_set set;
    if (!search(subject, expression, icase, false, false, set)) return {};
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
