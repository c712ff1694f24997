/*
 * Checks the random pool, its saved state, the generators that draw from it, and reading the MAC
 * address from a file. seed() mixes its input into a pool that the whole process shares, so the
 * order of calls matters: the first test expects to be the first caller. The statistical tests use
 * bounds wide enough that chance alone practically never breaks them. The MAC tests write mac.txt
 * and read it back through get_mac_addr.
 */
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "runtime/crypto/digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/mac_address.h"
#include "tests/unit/support/support.h"

namespace {

const str seed_file = "random.txt"; // the tests run in their persistent directory

TEST(seed, keeps_the_pool_in_its_file_for_the_first_two_calls_only) {
    utils::seed("mac" + str("key") + str("old pool"));
    // The first call hashes its input alone; the second hashes the previous pool followed by the
    // new input, so each state depends on the one before.
    const str first = auth_md5_bin("mackeyold pool");
    EXPECT_EQ(str::read_file(seed_file), first);

    const str timestamp = from_hex("e9 5d 1a 2b 80 00 00 00");
    utils::seed(timestamp);
    const str second = auth_md5_bin(first + timestamp);
    EXPECT_EQ(str::read_file(seed_file), second);

    // A third call leaves the file as the second wrote it.
    utils::seed(timestamp);
    EXPECT_EQ(str::read_file(seed_file), second);
}

TEST(rand, draws_31_bits_that_neither_repeat_nor_follow_the_seed) {
    std::set<int> drawn;
    for (int i = 0; i < 1000; ++i) {
        const int value = utils::rand();
        ASSERT_GE(value, 0);
        drawn.insert(value);
    }
    // Among 2^31 values, 1000 draws hardly ever repeat, so 990 leaves ample room. A largest value
    // above 2^30 shows that the top bit is in use.
    EXPECT_GT(drawn.size(), 990u);
    EXPECT_GT(*drawn.rbegin(), 1 << 30);

    // Seeding mixes in; it does not make the values predictable.
    utils::seed("same");
    const str one = utils::generate_randstr(16);
    utils::seed("same");
    EXPECT_NE(utils::generate_randstr(16), one);
}

// Code that calls the system library's rand() itself must not draw what every start of every box draws.
TEST(seed, gives_the_system_generator_a_sequence_of_its_own) {
    const auto draw = [] {
        std::vector<int> values;
        for (int i = 0; i < 4; ++i) values.push_back(std::rand());
        return values;
    };
    // The C standard gives a program that never calls srand the sequence of srand(1), so this is
    // what an unseeded start would draw.
    std::srand(1);
    const std::vector<int> unseeded = draw();

    utils::seed("same");
    const std::vector<int> first = draw();
    utils::seed("same");
    EXPECT_NE(first, unseeded);
    EXPECT_NE(draw(), first);
}

TEST(generate_randpat, uses_every_letter_and_digit_evenly) {
    EXPECT_EQ(utils::generate_randpat(0), "");
    EXPECT_EQ(utils::generate_randpat(-3), "");
    EXPECT_EQ(utils::generate_randpat(8).length(), 8);

    std::map<char, int> counts;
    const str pattern = utils::generate_randpat(36000);
    for (const char c : pattern.view()) ++counts[c];
    ASSERT_EQ(counts.size(), 36u);
    EXPECT_EQ(counts.begin()->first, '0');
    EXPECT_EQ(counts.rbegin()->first, 'z');
    // 36000 characters over 36 symbols make 1000 of each on average, with a standard deviation of
    // about 31, so 200 is more than six of them.
    for (const auto& [c, count] : counts) EXPECT_NEAR(count, 1000, 200) << c;
}

TEST(generate_randstr, gives_bytes_of_every_value) {
    EXPECT_EQ(utils::generate_randstr(0), "");
    EXPECT_EQ(utils::generate_randstr(4).length(), 4);
    std::set<uint8_t> values;
    // Each value is expected about 39 times, so one that is missing points to the generator and
    // not to chance.
    const str bytes = utils::generate_randstr(10000);
    for (const uint8_t byte : bytes.bytes()) values.insert(byte);
    EXPECT_EQ(values.size(), 256u);
}

// The colons are optional and the result is in upper case. An address that starts with three zero
// bytes falls back although it is well formed. Extra digits or trailing text also cause the
// fallback; nothing is cut to fit.
TEST(get_mac_addr, reads_twelve_hex_digits_or_falls_back) {
    for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, str>>{
             {"00:0a:0b:0c:0d:0e\n", "000A0B0C0D0E"},
             {"000a0b0c0d0e", "000A0B0C0D0E"},
             {"02:56:4B:00:12:34\r\n", "02564B001234"},
             {"00:00:00:12:34:56", fallback_mac_addr},
             {"", fallback_mac_addr},
             {"00:0a:0b:0c:0d", fallback_mac_addr},
             {"00:0a:0b:0c:0d:0e:0f", fallback_mac_addr},
             {"00:0a:0b:0c:0d:0g", fallback_mac_addr},
             {"00a0b0c0d0e;reboot", fallback_mac_addr},
         }) {
        ASSERT_TRUE(str(text).write_file("mac.txt"));
        EXPECT_EQ(utils::get_mac_addr(), expected) << text;
    }
    // A missing file gives the same result as an unusable one.
    ASSERT_TRUE(str::remove_file("mac.txt"));
    EXPECT_EQ(utils::get_mac_addr(), fallback_mac_addr);
}

TEST(get_mac_addr, logs_what_it_read) {
    ASSERT_TRUE(str("00:0a:0b:0c:0d:0e\n").write_file("mac.txt"));
    log_clear();
    utils::get_mac_addr();
    ASSERT_EQ(log_len(), 1);
    // The log shows the digits with the colons removed but before they are turned to upper case.
    EXPECT_THAT(to_string(get_log_html(0)),
                testing::HasSubstr("[General:5]: Read MAC address 000a0b0c0d0e<"));
}

// The first three bytes identify the maker. The two prefixes differ in the third, 4B against 4C,
// so the fallback cannot equal an address from the maker's range.
TEST(fallback_mac_addr, lies_outside_the_makers_range) {
    EXPECT_EQ(maker_oui, "02564B");
    EXPECT_EQ(fallback_mac_addr, "02564C000001");
    EXPECT_FALSE(fallback_mac_addr.starts_with(maker_oui));
}

} // namespace
