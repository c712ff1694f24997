/*
 * Checks which block sizes the pool hands out, then how strings share and leave those blocks, and
 * runs tables of cutting, formatting and number cases. Expected capacities show which block a
 * string sits in, and one pool test rests on the order of malloc and free. Statements that should
 * end the process run under EXPECT_DEATH, in a child process, so the test itself goes on.
 */
#include <climits>
#include <random>

#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

using namespace std::string_view_literals;

namespace {

constexpr str constant = "constant";

TEST(pool, serves_each_size_from_its_bin_and_reuses_the_last_block) {
    // Each pair is a size and its expected capacity. 16 bytes fill a block of 16, while 17 need
    // one of 48; 458736 is served exactly, and one byte more takes 458752.
    for (const auto [size, capacity] :
         {std::array{1, 16}, {16, 16}, {17, 48}, {458736, 458736}, {458737, 458752}, {491521, 524288}})
        EXPECT_EQ(str('x', size).capacity(), capacity) << size;

    void* const first = str::malloc(100);
    str::free(first);
    // 60 and 100 bytes fall into the same bin, which hands out the block freed last first, so the
    // address comes back.
    void* const second = str::malloc(60);
    EXPECT_EQ(second, first);
    str::free(second);
}

TEST(pool, ends_the_process_rather_than_give_too_little) {
    EXPECT_DEATH(str::malloc(size_t{INT_MAX} + 2), "Out of memory");
    EXPECT_DEATH(str("x").writable(INT_MAX), "Out of memory");
}

#ifdef __SANITIZE_ADDRESS__
TEST(pool, lets_the_sanitizer_see_overruns_and_stale_pointers) {
    const auto read = [](const volatile unsigned char* at) { return *at; };
    EXPECT_DEATH(read(str("abc").cbuffer() + 3), "use-after-poison");
    // The temporary dies at the end of this statement, so its block is back in the pool when the
    // pointer is read.
    const unsigned char* const stale = str("abc").cbuffer();
    EXPECT_DEATH(read(stale), "use-after-poison");
}
#endif

TEST(str, behaves_like_a_standard_string_however_views_share_blocks) {
    // A fixed seed gives the same sequence in each run, so the step in a failure message leads
    // back to the same edits.
    std::mt19937 random(1);
    std::vector<str> ours(24);
    std::vector<std::string> model(ours.size());
    for (int step = 0; step < 60000; ++step) {
        const size_t a = random() % ours.size(), b = random() % ours.size();
        const int size = static_cast<int>(model[b].size());
        const int position = static_cast<int>(random() % (size + 1)),
                  count = static_cast<int>(random() % 300);
        const auto byte = static_cast<char>(random());
        switch (model[a].size() > 5000 ? 0 : random() % 10) {
        case 0: ours[a].clear(), model[a].clear(); break;
        case 1: ours[a] = ours[b], model[a] = model[b]; break;
        case 2: ours[a] = ours[b].substr(position, count), model[a] = model[b].substr(position, count); break;
        case 3: ours[a] += ours[b], model[a] += model[b]; break;
        case 4: ours[a] += str(byte, count), model[a].append(count, byte); break;
        case 5: ours[a] = ours[b] + constant, model[a] = model[b] + "constant"; break;
        case 6: ours[a] = constant, model[a] = "constant"; break;
        // With a == b the view points into the string that grows, so the old bytes must last until
        // they are copied.
        case 7: ours[a].append(ours[b].view().substr(position)), model[a] += model[b].substr(position); break;
        case 8: ASSERT_STREQ(ours[a].c_str(), model[a].c_str()); break;
        default:
            ours[a].set_character(count, byte);
            model[a].resize(std::max<size_t>(model[a].size(), count + 1));
            model[a][count] = byte;
        }
        for (const size_t checked : {a, b, size_t{random() % ours.size()}})
            ASSERT_TRUE(ours[checked].cmp(model[checked])) << "step " << step;
        ASSERT_EQ(ours[a] < ours[b], model[a] < model[b]);
    }
}

TEST(str, a_substring_shares_its_parents_bytes_and_does_not_keep_them_alive) {
    str parent('x', 4000);
    const str part = parent.substr(100, 10);
    EXPECT_EQ(part.capacity(), parent.capacity());
    parent.clear();
    EXPECT_EQ(part.capacity(), 16);

    parent = str('x', 4000);
    const str pinned = parent.substr(100, 10);
    const unsigned char* const bytes = pinned.cbuffer();
    EXPECT_EQ(bytes, parent.cbuffer() + 100);
    parent.clear();
    EXPECT_EQ(pinned.cbuffer(), bytes);
}

TEST(str, a_large_string_that_grows_in_pieces_is_seldom_moved) {
    str download;
    int moves = 0;
    // 16 MiB in pieces of 512 bytes takes 32768 appends, so fewer than 25 moves rules out growth
    // by a small fixed step.
    for (const str piece('x', 512); download.length() < 16 << 20;) {
        const int capacity = download.capacity();
        download += piece;
        moves += download.capacity() != capacity;
    }
    EXPECT_LT(moves, 25);
}

TEST(str, cuts_and_converts) {
    const str block = "Via: x\r\nContent-Length : 12\r\nSubject: a\r\n b\r\nl: 5\r\n";
    const std::pair<str, std::string_view> cases[] = {
        {str("abcdef").substr(-2, 5), "abc"},
        {str("abcdef").substr(4, -1), "ef"},
        {str("abcdef").substr(9, 2), ""},
        {str("abcdef").substr(2, INT_MAX), "cdef"},
        {str("abcdef").rightstr(2), "ef"},
        {str("abcdef").rightstr(-1), ""},
        {str("\r\nab").get_line(1), "ab"},
        {str("\r\ra").get_line(1), ""},
        {str("\r\ra").get_line(2), "a"},
        {str("a\n\rb").get_line(1), "b"},
        {str("a\r\n b\r\nc").get_line(0), "a\r\n b"},
        {str("a\n b").get_line(1), " b"},
        {str("a,, b ").get_field(1, " ,"), "b"},
        {str("a,, b ").get_field(2, " ,"), ""},
        {str("ab\r\n").get_field(0, ' '), "ab"},
        {str(" a  b c").get_rest(1, ' '), "b c"},
        {block.get_record("content-length", ':', str::lws), "Content-Length : 12"},
        {block.get_record_content("subject", ':', str::lws), "a\r\n b"},
        {block.get_record_content("Length", "L", ':', str::lws), "5"},
        {block.get_record_content("To", ':', str::lws), ""},
        {str(" \ta b\r\n").strip(str::lws), "a b"},
        {str("  ").strip(' '), ""},
        {str("aZ\xc4").toupper(), "AZ\xc4"},
        {str("a::b::").replace("::", ":"), "a:b:"},
        {from_hex("0f f0 55").l_xor(str::x_FF), "\xf0\0\0"sv},
        {str(-5, 3), "-05"},
        {str(7, 12), "7"},
        {str(INT_MIN), "-2147483648"},
        {str::sprintf("%05d|%5d|%u|%d", 42, 42, -1, int64_t{1} << 40),
         "00042|   42|4294967295|1099511627776"},
        {str::sprintf("%x|%h|%H|%c", 0x12345, str("\x01\xab"), "\xab", 0), "2345|01ab|AB|\0"sv},
        {str::sprintf("%q%s%%%S%d%", constant, static_cast<const char*>(nullptr)), "constant%"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, str(expected));
}

TEST(str, gives_up_its_lines_one_by_one) {
    str text = "ab\r\n\r\ncd\r\n";
    // The blank line comes out as an empty string, so an empty result alone does not mean the text
    // is used up.
    for (const char* line : {"ab", "", "cd"}) EXPECT_EQ(text.get_first_line(), line);
    EXPECT_TRUE(text.empty());
}

TEST(str, reads_numbers) {
    // Reading stops at the first byte that does not fit, while is_number judges the whole text, so
    // "12ab" gives 12 and false. 4294967297 is 2^32 + 1 and wraps to 1.
    const std::tuple<str, int, bool> cases[] = {
        {" -42", -42, true}, {"+-7", -7, false}, {"-+7", 0, false},  {"12ab", 12, false},
        {"", 0, false},      {" 12 ", 12, true}, {"- 12", 0, false}, {"4294967297", 1, true}};
    for (const auto& [text, value, is_number] : cases) {
        EXPECT_EQ(text.value(), value) << text;
        EXPECT_EQ(text.is_number(), is_number) << text;
    }
}

TEST(byte_reader, reads_what_was_written_and_nothing_beyond) {
    const str bytes = byte_writer().u8(1).u16(0x0203).u24(0x040506).le32(0x0a090807).bytes("xy").result();
    EXPECT_EQ(bytes, from_hex("01 0203 040506 0708090a 7879"));

    byte_reader in(bytes);
    EXPECT_EQ(in.u32(), 0x01020304u);
    byte_reader inner = in.nested(3);
    EXPECT_EQ(inner.le16(), 0x0605);
    EXPECT_EQ(inner.u16(), 0);
    EXPECT_FALSE(inner.ok());
    EXPECT_TRUE(in.ok());

    // Five bytes remain, but the failed take uses them all up: it gives nothing and the next u8()
    // finds no byte.
    EXPECT_EQ(in.take(UINT32_MAX), "");
    EXPECT_EQ(in.u8(), 0);
    EXPECT_FALSE(in.ok());
    EXPECT_TRUE(in.at_end());
}

} // namespace
