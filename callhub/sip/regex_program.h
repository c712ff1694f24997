// A compiled regular expression: the instructions of a Thompson automaton, which regex.cpp runs over a
// subject with every thread at once. Split and jump name their targets; a split prefers its first.
#pragma once

#include <array>
#include <cstdint>

#include "callhub/sip/regex.h"

namespace ere {

enum class op : uint8_t {
    byte,     // the subject byte equals x
    set,      // the subject byte is in sets[x]
    any,      // any subject byte
    at_begin, // no byte taken: the start of the subject
    at_end,   // no byte taken: its end
    split,    // go on at x, and at y with less priority
    jump,     // go on at x
    save,     // the current position into capture slot x
    match,
};

struct instruction {
    op code = op::match;
    int16_t x = 0;
    int16_t y = 0;
};

constexpr int max_sets = 64;
constexpr int capture_slots = 2 * match_set::slot_count; // start and end of the match and of groups 1-9

struct byte_set {
    std::array<uint32_t, 8> bits{};

    void add(uint8_t c) { bits[c >> 5] |= 1u << (c & 31); }
    bool has(uint8_t c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
    bool operator==(const byte_set&) const = default;
};

struct program {
    std::array<instruction, max_instructions> code;
    int size = 0;
    std::array<byte_set, max_sets> sets;
    int set_count = 0;
};

// The whole pattern, saving slots 0 and 1 around it and ending in match. False for a malformed pattern, or
// one too large for the program; with `one_branch`, a top-level '|' stands for itself.
bool compile(const str& pattern, bool icase, bool one_branch, program& out);

} // namespace ere
