#include "callhub/security/des.h"

#include <bit>

namespace {

constexpr int round_count = 16;
constexpr int key_bytes = 8, block_bytes = 8;
constexpr int short_key_bytes = 7; // NTLM's keys, before they are spread
constexpr int group_count = 8;     // 6-bit groups of a round, one for each S-box

// The tables of FIPS 46-3, with bits numbered from 1 at the most significant end.

constexpr uint8_t initial_permutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t final_permutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                           38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                           36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                           34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr uint8_t permuted_choice_1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                           10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                           63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                           14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t permuted_choice_2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                           26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                           51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t rotations[round_count] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t permutation_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Four rows of sixteen for each box.
constexpr uint8_t s_boxes[group_count][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Output bit i (from 1) is input bit table[i - 1] of a `width`-bit input.
template <size_t count>
constexpr uint64_t permute(uint64_t input, int width, const uint8_t (&table)[count]) {
    uint64_t output = 0;
    for (size_t i = 0; i < count; ++i) output = output << 1 | (input >> (width - table[i]) & 1);
    return output;
}

// Each S-box followed by P, for one 6-bit group: the row is the outer two bits, the column the inner four.
constexpr std::array<std::array<uint32_t, 64>, group_count> make_sp_tables() {
    std::array<std::array<uint32_t, 64>, group_count> tables{};
    for (int box = 0; box < group_count; ++box)
        for (int group = 0; group < 64; ++group) {
            const int row = (group >> 4 & 2) | (group & 1);
            const int column = group >> 1 & 15;
            const uint64_t placed = uint64_t{s_boxes[box][row * 16 + column]} << (28 - 4 * box);
            tables[box][group] = static_cast<uint32_t>(permute(placed, 32, permutation_p));
        }
    return tables;
}

constexpr auto sp_tables = make_sp_tables();

} // namespace

void deskey(const str& key, short direction, unsigned* schedule) {
    uint64_t bits = 0;
    for (int i = 0; i < key_bytes; ++i) bits = bits << 8 | key[i];
    const uint64_t chosen = permute(bits, 64, permuted_choice_1);
    uint32_t c = static_cast<uint32_t>(chosen >> 28), d = static_cast<uint32_t>(chosen & 0xfffffff);
    for (int round = 0; round < round_count; ++round) {
        for (int r = 0; r < rotations[round]; ++r) {
            c = (c << 1 | c >> 27) & 0xfffffff;
            d = (d << 1 | d >> 27) & 0xfffffff;
        }
        const uint64_t subkey = permute(uint64_t{c} << 28 | d, 56, permuted_choice_2);
        unsigned odd = 0, even = 0;
        for (int group = 0; group < group_count; ++group) {
            const unsigned six = subkey >> (42 - 6 * group) & 63;
            unsigned& word = group % 2 ? even : odd;
            word |= six << (24 - 8 * (group / 2));
        }
        const int slot = direction == 0 ? round : round_count - 1 - round;
        schedule[2 * slot] = odd;
        schedule[2 * slot + 1] = even;
    }
}

int symmetric_cbc::des_setup(const str& key, int key_length, int rounds) {
    if (key_length != key_bytes || (rounds != 0 && rounds != round_count)) return 0;
    deskey(key, 0, encryption_schedule.data());
    deskey(key, 1, decryption_schedule.data());
    return 1;
}

str symmetric_cbc::spread_key(const str& k) {
    str out('\0', key_bytes);
    out.set_character(0, k[0] & 0xfe);
    for (int i = 1; i <= 6; ++i) out.set_character(i, ((k[i - 1] << (8 - i)) | (k[i] >> i)) & 0xfe);
    out.set_character(7, (k[6] << 1) & 0xff);
    return out;
}

int symmetric_cbc::des_ecb_setup(const str& key) {
    if (key.length() != short_key_bytes) return 0;
    return des_setup(spread_key(key), key_bytes, round_count);
}

void symmetric_cbc::des_ecb_encrypt(const str& in, str& out) const {
    uint64_t block = 0;
    for (int i = 0; i < block_bytes; ++i) block = block << 8 | in[i];
    block = permute(block, 64, initial_permutation);
    uint32_t left = static_cast<uint32_t>(block >> 32), right = static_cast<uint32_t>(block);
    for (int round = 0; round < round_count; ++round) {
        const unsigned odd = encryption_schedule[2 * round], even = encryption_schedule[2 * round + 1];
        uint32_t f = 0;
        for (int group = 0; group < group_count; ++group) {
            // Group g of the expansion E is the 6 bits of `right` from bit 4g to 4g + 5, counted from 1 at
            // the top and wrapping round.
            const unsigned expanded = std::rotr(right, 27 - 4 * group) & 63;
            const unsigned word = group % 2 ? even : odd;
            f |= sp_tables[group][(expanded ^ (word >> (24 - 8 * (group / 2)))) & 63];
        }
        const uint32_t next = left ^ f;
        left = right;
        right = next;
    }
    block = permute(uint64_t{right} << 32 | left, 64, final_permutation);
    for (int i = 0; i < block_bytes; ++i)
        out.set_character(i, static_cast<unsigned char>(block >> (8 * (block_bytes - 1 - i))));
}
