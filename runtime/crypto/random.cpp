/*
 * Hands out random bytes from a stock that the kernel fills 256 at a time, each refill XORed with
 * a stream hashed from the seed pool. Seeding changes the pool and drops the stock, so the next
 * value already depends on the new seed.
 */
#include "runtime/crypto/random.h"

#include <cerrno>
#include <cstdlib>

#include <sys/random.h>

#include "runtime/crypto/digest.h"
#include "runtime/fatal.h"
#include "runtime/string/bytes.h"

namespace {

// One write at start and one when the time is known. Any more would only wear the flash.
constexpr int saved_seeds = 2;

str pool;
int seed_count = 0;
uint32_t blocks_mixed = 0;

// The kernel never cuts a request of this size short.
std::array<uint8_t, 256> stock;
size_t stock_left = 0;

// Sixteen MD5 blocks of pool plus counter cover the stock. The counter runs on between refills, so
// that an unchanged pool does not give the same blocks again. XOR keeps what the kernel supplied.
void mix_pool_into_stock() {
    for (size_t at = 0; at < stock.size(); at += md5::size) {
        const str block = auth_md5_bin(byte_writer().bytes(pool).u32(++blocks_mixed).result());
        for (int i = 0; i < md5::size; ++i) stock[at + i] ^= block[i];
    }
}

void refill_stock() {
    while (getrandom(stock.data(), stock.size(), 0) < 0)
        if (errno != EINTR) fatal("The kernel gives no random numbers");
    if (!pool.empty()) mix_pool_into_stock();
    stock_left = stock.size();
}

// Takes from the end and zeroes each byte handed out, so that no used value lingers in memory.
uint8_t random_byte() {
    if (stock_left == 0) refill_stock();
    return std::exchange(stock[--stock_left], 0);
}

} // namespace

void utils::seed(const str& bytes) {
    pool = auth_md5_bin(pool + bytes);
    // Must come before the rand() below, which would otherwise draw from bytes made with the old
    // pool.
    stock_left = 0;
    std::srand(static_cast<unsigned>(utils::rand()));
    if (seed_count == saved_seeds) return;
    ++seed_count;
    pool.write_file(str::persistent_path("random.txt"), str::private_mode);
}

// The shift keeps the result from being negative: four bytes of 0xff give 0x7fffffff.
int utils::rand() {
    const uint8_t bytes[] = {random_byte(), random_byte(), random_byte(), random_byte()};
    return static_cast<int>(load_be32(bytes) >> 1);
}

str utils::generate_randpat(int count) {
    constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    str pattern;
    // 2^31 leaves 20 when divided by 36, so the first 20 characters are likelier by only one part
    // in some 60 million.
    for (int i = 0; i < count; ++i) pattern += alphabet[rand() % alphabet.size()];
    return pattern;
}

str utils::generate_randstr(int count) {
    str bytes;
    for (int i = 0; i < count; ++i) bytes += random_byte();
    return bytes;
}
