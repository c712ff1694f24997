// MD4 (RFC 1320), MD5 (RFC 1321) and SHA-1 (RFC 3174). Digests are raw bytes unless said otherwise.
#pragma once

#include <array>
#include <span>

#include "runtime/string/str.h"

// What the three have in common: 64-byte blocks and their padding. An object digests one message. It never
// allocates, and a copy goes on from where the original stands.
template <class Algorithm>
class block_digest {
public:
    static constexpr int block_size = 64;
    static constexpr int size = sizeof Algorithm::initial_state;
    using digest = std::array<uint8_t, size>;

    void update(std::span<const uint8_t> bytes);
    void update(const str& bytes) { update(bytes.bytes()); }

    digest finish();
    str final_bin() { return str(finish()); }
    str final() { return str::sprintf("%h", final_bin()); } // lower-case hex

private:
    std::array<uint32_t, size / 4> state_ = Algorithm::initial_state;
    std::array<uint8_t, block_size> pending_{};
    uint64_t length_ = 0;
};

struct md4_algorithm {
    static constexpr std::array<uint32_t, 4> initial_state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    static constexpr bool big_endian = false;
    static void transform(std::array<uint32_t, 4>& state, const uint8_t* block);
};

struct md5_algorithm : md4_algorithm {
    static void transform(std::array<uint32_t, 4>& state, const uint8_t* block);
};

struct sha1_algorithm {
    static constexpr std::array<uint32_t, 5> initial_state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                                              0xc3d2e1f0};
    static constexpr bool big_endian = true;
    static void transform(std::array<uint32_t, 5>& state, const uint8_t* block);
};

using md4 = block_digest<md4_algorithm>;
using md5 = block_digest<md5_algorithm>;
using sha1 = block_digest<sha1_algorithm>;

str auth_md4_bin(const str& bytes);
str auth_md5_bin(const str& bytes);
str auth_md5(const str& bytes); // lower-case hex
str auth_sha1(const str& bytes);
