#include "runtime/crypto/digest.h"

#include <algorithm>
#include <bit>

#include "runtime/string/bytes.h"

namespace {

using words = std::array<uint32_t, 16>;

words load_words(const uint8_t* block, uint32_t (*load)(const uint8_t*)) {
    words result;
    for (size_t i = 0; i < result.size(); ++i) result[i] = load(block + 4 * i);
    return result;
}

constexpr uint32_t choose(uint32_t selector, uint32_t one, uint32_t zero) {
    return zero ^ (selector & (one ^ zero));
}

constexpr uint32_t majority(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (z & (x | y));
}

template <size_t size>
void add_to(std::array<uint32_t, size>& state, const std::array<uint32_t, size>& addend) {
    for (size_t i = 0; i < size; ++i) state[i] += addend[i];
}

// floor(2^32 * |sin(i + 1)|)
constexpr uint32_t md5_sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

template <class Digest>
str digest_of(const str& bytes) {
    Digest digest;
    digest.update(bytes);
    return digest.final_bin();
}

} // namespace

void md4_algorithm::transform(std::array<uint32_t, 4>& state, const uint8_t* block) {
    constexpr int shifts[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
    constexpr int last_round_order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

    const words x = load_words(block, load_le32);
    auto [a, b, c, d] = state;
    for (int step = 0; step < 48; ++step) {
        const int round = step / 16, i = step % 16;
        switch (round) {
        case 0: a += choose(b, c, d) + x[i]; break;
        case 1: a += majority(b, c, d) + x[i % 4 * 4 + i / 4] + 0x5a827999; break;
        default: a += (b ^ c ^ d) + x[last_round_order[i]] + 0x6ed9eba1;
        }
        a = std::exchange(d, std::exchange(c, std::exchange(b, std::rotl(a, shifts[round][i % 4]))));
    }
    add_to(state, {a, b, c, d});
}

void md5_algorithm::transform(std::array<uint32_t, 4>& state, const uint8_t* block) {
    constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

    const words x = load_words(block, load_le32);
    auto [a, b, c, d] = state;
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        switch (round) {
        case 0: a += choose(b, c, d) + x[i]; break;
        case 1: a += choose(d, b, c) + x[(5 * i + 1) % 16]; break;
        case 2: a += (b ^ c ^ d) + x[(3 * i + 5) % 16]; break;
        default: a += (c ^ (b | ~d)) + x[7 * i % 16];
        }
        const uint32_t next = b + std::rotl(a + md5_sines[i], shifts[round][i % 4]);
        a = std::exchange(d, std::exchange(c, std::exchange(b, next)));
    }
    add_to(state, {a, b, c, d});
}

// Every SRTP packet passes through here, hence the unrolling.
void sha1_algorithm::transform(std::array<uint32_t, 5>& state, const uint8_t* block) {
    words w = load_words(block, load_be32);
    auto [a, b, c, d, e] = state;
#pragma GCC unroll 80
    for (int i = 0; i < 80; ++i) {
        if (i >= 16)
            w[i % 16] = std::rotl(w[(i - 3) % 16] ^ w[(i - 8) % 16] ^ w[(i - 14) % 16] ^ w[i % 16], 1);
        uint32_t next = e + w[i % 16];
        switch (i / 20) {
        case 0: next += choose(b, c, d) + 0x5a827999; break;
        case 1: next += (b ^ c ^ d) + 0x6ed9eba1; break;
        case 2: next += majority(b, c, d) + 0x8f1bbcdc; break;
        default: next += (b ^ c ^ d) + 0xca62c1d6;
        }
        e = std::exchange(d, std::exchange(c, std::rotl(b, 30)));
        b = std::exchange(a, next + std::rotl(a, 5));
    }
    add_to(state, {a, b, c, d, e});
}

template <class Algorithm>
void block_digest<Algorithm>::update(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const size_t filled = length_ % block_size;
        const size_t count = std::min(block_size - filled, bytes.size());
        if (count == block_size) {
            Algorithm::transform(state_, bytes.data());
        } else {
            std::copy_n(bytes.begin(), count, pending_.begin() + filled);
            if (filled + count == block_size) Algorithm::transform(state_, pending_.data());
        }
        length_ += count;
        bytes = bytes.subspan(count);
    }
}

template <class Algorithm>
auto block_digest<Algorithm>::finish() -> digest {
    static constexpr std::array<uint8_t, block_size> padding = {0x80};
    constexpr auto store = Algorithm::big_endian ? store_be32 : store_le32;

    std::array<uint8_t, 8> bit_count;
    store(&bit_count[Algorithm::big_endian ? 0 : 4], static_cast<uint32_t>(length_ >> 29));
    store(&bit_count[Algorithm::big_endian ? 4 : 0], static_cast<uint32_t>(length_ << 3));
    update(std::span(padding).first(block_size - (length_ + bit_count.size()) % block_size));
    update(bit_count);

    digest result;
    for (size_t i = 0; i < state_.size(); ++i) store(&result[4 * i], state_[i]);
    return result;
}

template class block_digest<md4_algorithm>;
template class block_digest<md5_algorithm>;
template class block_digest<sha1_algorithm>;

str auth_md4_bin(const str& bytes) {
    return digest_of<md4>(bytes);
}

str auth_md5_bin(const str& bytes) {
    return digest_of<md5>(bytes);
}

str auth_md5(const str& bytes) {
    return str::sprintf("%h", auth_md5_bin(bytes));
}

str auth_sha1(const str& bytes) {
    return digest_of<sha1>(bytes);
}
