/*
 * Builds the AES tables by arithmetic, expands keys with them and produces a keystream by
 * encrypting a running counter. A context is first set up by aes_cm_init(); then
 * aes_cm_encrypt_block() draws blocks through aes_cm_advance() and XORs them into the data, so the
 * same operation encrypts and decrypts. Key derivation uses that keystream too, and ends by
 * setting the context up again with the session key. The tables are shared by all contexts.
 */
#include "voxpipe/srtp/aes_cm.h"

#include <algorithm>
#include <cstring>

#include "runtime/string/bytes.h"

namespace {

// Filled by aes_compute_tables(). Each round table combines SubBytes and MixColumns for one byte position of
// a column; the column words are big-endian, byte 0 of the column in the top byte.
uint8_t sbox[256];
// Table k is table 0 rotated right by 8 × k bits, which spares aes_round() the rotations.
uint32_t round_table[4][256];
bool tables_ready = false;

constexpr uint8_t affine_columns[8] = {0x1F, 0x3E, 0x7C, 0xF8, 0xF1, 0xE3, 0xC7, 0x8F};
constexpr uint8_t affine_constant = 0x63;

// Multiplies a bit matrix by x: each set bit XORs in its column, and the constant is added. For x
// = 1 this gives 0x63 ^ 0x1F = 0x7C, the S-box entry of 1, since 1 is its own inverse.
uint8_t A_times_x_plus_b(uint8_t x) {
    uint8_t result = affine_constant;
    for (int bit = 0; bit < 8; ++bit)
        if (x >> bit & 1) result ^= affine_columns[bit];
    return result;
}

void aes_init_sbox() {
    for (int i = 0; i < 256; ++i) sbox[i] = A_times_x_plus_b(aes_inverse(static_cast<uint8_t>(i)));
}

constexpr uint32_t rotate_right(uint32_t word, int bits) {
    // Zero is handled apart because shifting a 32-bit word by 32 is undefined.
    return bits == 0 ? word : word >> bits | word << (32 - bits);
}

void ensure_tables() {
    if (!tables_ready) aes_compute_tables();
}

void add_round_key(uint32_t (&state)[4], const v128_t& key) {
    for (int column = 0; column < 4; ++column) state[column] ^= load_be32(key.v8 + 4 * column);
}

// SubBytes, ShiftRows and MixColumns by table, then AddRoundKey.
void aes_round(uint32_t (&state)[4], const v128_t& key) {
    // Each new column reads a byte from all four old ones, so the results are gathered here before
    // they replace the state. The column offsets are ShiftRows: column 3 takes its bytes from
    // columns 3, 0, 1 and 2.
    uint32_t next[4];
    for (int c = 0; c < 4; ++c)
        next[c] = round_table[0][state[c] >> 24] ^ round_table[1][state[(c + 1) & 3] >> 16 & 0xFF] ^
                  round_table[2][state[(c + 2) & 3] >> 8 & 0xFF] ^ round_table[3][state[(c + 3) & 3] & 0xFF] ^
                  load_be32(key.v8 + 4 * c);
    std::copy(next, next + 4, state);
}

// SubBytes, ShiftRows and AddRoundKey: the last round has no MixColumns.
void aes_final_round(const uint32_t (&state)[4], const v128_t& key, v128_t* out) {
    for (int c = 0; c < 4; ++c) {
        const uint32_t word =
            uint32_t{sbox[state[c] >> 24]} << 24 | uint32_t{sbox[state[(c + 1) & 3] >> 16 & 0xFF]} << 16 |
            uint32_t{sbox[state[(c + 2) & 3] >> 8 & 0xFF]} << 8 | sbox[state[(c + 3) & 3] & 0xFF];
        store_be32(out->v8 + 4 * c, word ^ load_be32(key.v8 + 4 * c));
    }
}

} // namespace

// When the top bit is shifted out, 0x1B reduces the product by the AES polynomial: 0x80 becomes
// 0x1B.
uint8_t aes_shift(uint8_t a) {
    return static_cast<uint8_t>(a << 1 ^ (a & 0x80 ? 0x1B : 0));
}

// Adds up the doublings of a that the bits of b select: 3 times 3 is 3 ^ 6 = 5, because addition
// here is XOR.
uint8_t aes_multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (; b; b >>= 1, a = aes_shift(a))
        if (b & 1) product ^= a;
    return product;
}

// Tries each candidate until the product is 1, as for 2 and 0x8D. The search is slow, but it is
// used just to fill the S-box. For 0 the loop does not start.
uint8_t aes_inverse(uint8_t a) {
    for (int candidate = 1; candidate < 256 && a; ++candidate)
        if (aes_multiply(a, static_cast<uint8_t>(candidate)) == 1) return static_cast<uint8_t>(candidate);
    return 0;
}

void aes_compute_tables() {
    aes_init_sbox();
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = sbox[i];
        // The bytes are 2, 1, 1 and 3 times s, the MixColumns factors for a column's first byte.
        // Entry 0 has s = 0x63 and gives 0xC66363A5; table 1 holds 0xA5C66363.
        const uint32_t word = uint32_t{aes_shift(s)} << 24 | uint32_t{s} << 16 | uint32_t{s} << 8 |
                              static_cast<uint8_t>(aes_shift(s) ^ s);
        for (int position = 0; position < 4; ++position)
            round_table[position][i] = rotate_right(word, 8 * position);
    }
    tables_ready = true;
}

const uint8_t* aes_sbox() {
    ensure_tables();
    return sbox;
}

void aes_cm_expand_key(const v128_t& key, v128_t (&round_keys)[11]) {
    ensure_tables();
    uint32_t words[44];
    for (int i = 0; i < 4; ++i) words[i] = load_be32(key.v8 + 4 * i);
    uint8_t round_constant = 1;
    for (int i = 4; i < 44; ++i) {
        uint32_t word = words[i - 1];
        if (i % 4 == 0) {
            // Rotates by one byte and substitutes in a single step: 0x01020304 becomes S(02) S(03)
            // S(04) S(01). The round constant then goes into the top byte; it doubles each time,
            // and after 0x80 comes 0x1B.
            word = uint32_t{sbox[word >> 16 & 0xFF]} << 24 | uint32_t{sbox[word >> 8 & 0xFF]} << 16 |
                   uint32_t{sbox[word & 0xFF]} << 8 | sbox[word >> 24];
            word ^= uint32_t{round_constant} << 24;
            round_constant = aes_shift(round_constant);
        }
        words[i] = words[i - 4] ^ word;
    }
    for (int i = 0; i < 44; ++i) store_be32(round_keys[i / 4].v8 + 4 * (i % 4), words[i]);
    std::memset(words, 0, sizeof words);
}

void aes_cm_encrypt(v128_t* block, const v128_t (&round_keys)[11]) {
    uint32_t state[4];
    for (int c = 0; c < 4; ++c) state[c] = load_be32(block->v8 + 4 * c);
    add_round_key(state, round_keys[0]);
    for (int round = 1; round < 10; ++round) aes_round(state, round_keys[round]);
    aes_final_round(state, round_keys[10], block);
}

void v128_copy_octet_string(v128_t* block, const str& bytes) {
    for (int i = 0; i < 16; ++i) block->v8[i] = bytes[i];
}

aes_cm_context::~aes_cm_context() {
    // volatile, so that the compiler keeps the stores to memory that is about to die
    volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(this);
    for (size_t i = 0; i < sizeof *this; ++i) bytes[i] = 0;
}

void aes_cm_init(aes_cm_context& context, const str& key, const str& salt) {
    v128_copy_octet_string(&context.salt, salt);
    // The salt is also kept unchanged, because the counter moves on and srtp_encrypt() starts from
    // the salt again for each packet.
    context.counter = context.salt;
    context.counter.v8[14] = context.counter.v8[15] = 0;
    v128_t key_block;
    v128_copy_octet_string(&key_block, key);
    aes_cm_expand_key(key_block, context.round_keys);
    std::memset(key_block.v8, 0, sizeof key_block.v8);
    context.bytes_in_buffer = 0;
}

void aes_cm_advance(aes_cm_context& context) {
    context.keystream = context.counter;
    aes_cm_encrypt(&context.keystream, context.round_keys);
    context.bytes_in_buffer = 16;
    // Bytes 14 and 15 form one big-endian number: 0x00FF becomes 0x0100. The counter is encrypted
    // before it is raised, so the first block uses the value as set.
    if (++context.counter.v8[15] == 0) ++context.counter.v8[14];
}

void aes_cm_encrypt_block(aes_cm_context& context, std::span<uint8_t> data) {
    const int block_index = context.counter.v8[14] << 8 | context.counter.v8[15];
    if (block_index + static_cast<int64_t>(data.size()) > 0xFFFF) return;

    size_t done = 0;
    // With 5 bytes left, reading resumes at byte 11 of the keystream block.
    for (; done < data.size() && context.bytes_in_buffer > 0; ++done, --context.bytes_in_buffer)
        data[done] ^= context.keystream.v8[16 - context.bytes_in_buffer];
    while (done < data.size()) {
        aes_cm_advance(context);
        const size_t count = std::min<size_t>(16, data.size() - done);
        for (size_t i = 0; i < count; ++i) data[done + i] ^= context.keystream.v8[i];
        done += count;
    }
    context.bytes_in_buffer = 0;
}

void aes_cm_prf_rtp(aes_cm_context& context, const str& master_salt) {
    enum label : uint8_t { label_encryption = 0, label_authentication = 1, label_salting = 2 };
    const auto derive = [&](label key_label, std::span<uint8_t> target) {
        // Cutting the salt to 14 bytes leaves the block count in bytes 14 and 15 at zero. The
        // label in byte 7 gives each key its own keystream, and XOR into a zeroed target leaves
        // that keystream itself. The 20-byte authentication key takes two blocks.
        v128_copy_octet_string(&context.counter, master_salt.leftstr(14));
        context.counter.v8[7] ^= key_label;
        context.bytes_in_buffer = 0;
        std::fill(target.begin(), target.end(), 0);
        aes_cm_encrypt_block(context, target);
    };
    derive(label_encryption, context.session_key);
    derive(label_salting, context.session_salt);
    derive(label_authentication, context.session_auth_key);

    str session_key(context.session_key, 16), session_salt(context.session_salt, 14);
    // Has to follow all three derivations, since it replaces the master round keys they depend on.
    aes_cm_init(context, session_key, session_salt);
    std::memset(session_key.buffer(), 0, 16);
}
