/*
 * Compares the string type with std::string by value, and checks how it shares memory by looking
 * at capacity(), cbuffer() and the pool's count of blocks taken. Views of one block show the same
 * capacity, so a drop from 4080 to 16 tells that a view has moved to a small block of its own. One
 * test makes seeded random edits; the rest build small cases by hand, in which the order of the
 * clear() calls matters.
 */
#include <climits>
#include <random>

#include "tests/unit/support/support.h"

using namespace std::string_view_literals;

namespace {

constexpr str constant = "constant";

const str::pool_statistics& pool = str::statistics();

// Random edits of views that share blocks, checked against std::string after every step.
TEST(str, behaves_like_a_standard_string_however_views_share_blocks) {
    std::mt19937 random(1);
    std::vector<str> ours(24);
    std::vector<std::string> model(ours.size());
    for (int step = 0; step < 60000; ++step) {
        const size_t a = random() % ours.size(), b = random() % ours.size();
        const int size = static_cast<int>(model[b].size());
        // The + 1 avoids a division by zero for an empty string and lets position equal the size,
        // the largest value std::string::substr takes without throwing.
        const int position = static_cast<int>(random() % (size + 1)),
                  count = static_cast<int>(random() % 300);
        const auto byte = static_cast<char>(random());
        // Strings over 5000 bytes are cleared, as appending one string to another could otherwise
        // double lengths over and over.
        switch (model[a].size() > 5000 ? 0 : random() % 13) {
        case 0: ours[a].clear(), model[a].clear(); break;
        case 1: ours[a] = ours[b], model[a] = model[b]; break;
        case 2: ours[a] = ours[b].substr(position, count), model[a] = model[b].substr(position, count); break;
        case 3: ours[a] += ours[b], model[a] += model[b]; break;
        case 4: ours[a] += str(byte, count), model[a].append(count, byte); break;
        case 5: ours[a] = ours[b] + constant, model[a] = model[b] + "constant"; break;
        case 6: ours[a] = constant, model[a] = "constant"; break;
        case 7: ours[a].append(ours[b].view().substr(position)), model[a] += model[b].substr(position); break;
        case 8: ASSERT_STREQ(ours[a].c_str(), model[a].c_str()); break;
        case 9:
            ours[a] = ours[b].rightstr(count), model[a] = model[b].substr(size - std::min(size, count));
            break;
        case 10: {
            // For a == b the last assignment would put the unedited copy back into ours while the
            // model kept the edit.
            if (a == b) break;
            str copy = ours[b];
            ours[b].set_character(position, byte);
            ours[a] = copy;
            model[a] = model[b];
            model[b].resize(std::max(model[b].size(), size_t(position) + 1));
            model[b][position] = byte;
            break;
        }
        case 11: {
            const std::string key = model[b].substr(position, count % 4);
            const size_t found = model[a].find(key);
            // An empty string finds nothing, not even an empty key, where std::string::find would
            // give 0.
            ASSERT_EQ(ours[a].find(key), model[a].empty()             ? -1
                                         : found == std::string::npos ? -1
                                                                      : int(found));
            break;
        }
        default:
            ours[a].set_character(count, byte);
            model[a].resize(std::max<size_t>(model[a].size(), count + 1));
            model[a][count] = byte;
        }
        // The random third string catches an edit that leaks into an uninvolved view of the same
        // block.
        for (const size_t checked : {a, b, size_t{random() % ours.size()}})
            ASSERT_TRUE(ours[checked].cmp(model[checked])) << "step " << step;
        ASSERT_EQ(ours[a] < ours[b], model[a] < model[b]);
        ASSERT_EQ(ours[a] == ours[b], model[a] == model[b]);
    }
}

TEST(str, copies_and_substrings_allocate_nothing) {
    const str message('x', 1000);
    const int64_t before = pool.blocks_taken;
    str copy = message;
    const str part = message.substr(10, 20);
    copy = part;
    const str moved = std::move(copy);
    EXPECT_EQ(pool.blocks_taken, before);
    EXPECT_EQ(moved.capacity(), message.capacity());
}

TEST(str, a_changed_copy_leaves_the_original_alone) {
    const str original = "abc";
    str copy = original;
    copy.set_character(1, 'X');
    copy += 'd';
    EXPECT_EQ(original, "abc");
    EXPECT_EQ(copy, "aXcd");

    str self = "ab";
    self += self;
    // The argument views the very bytes being extended: substr(1, 2) of "abab" is "ba", which
    // makes "ababba".
    self += self.substr(1, 2);
    EXPECT_EQ(self, "ababba");
}

TEST(str, a_substring_shares_its_parents_bytes_and_does_not_keep_them_alive) {
    str parent('x', 4000);
    const str part = parent.substr(100, 10);
    EXPECT_EQ(part.capacity(), parent.capacity());
    parent.clear();
    // part is now the block's only view, so its 10 bytes move to a block of 16.
    EXPECT_EQ(part.capacity(), 16);
    EXPECT_EQ(part, str('x', 10));

    parent = str('x', 4000);
    const str pinned = parent.substr(100, 10);
    // Asking for cbuffer() pins the bytes: the caller holds a raw pointer, so the later clear()
    // must not move them to a smaller block.
    const unsigned char* const bytes = pinned.cbuffer();
    EXPECT_EQ(bytes, parent.cbuffer() + 100);
    parent.clear();
    EXPECT_EQ(pinned.cbuffer(), bytes);
}

// Leaving a ring costs a visit to each view, so a crowded ring is not compacted.
TEST(str, compacts_a_ring_of_up_to_seventeen_views) {
    for (const int remaining : {17, 18}) {
        str parent('x', 4000);
        // The temporary substring is gone after this statement, so clear() leaves exactly 17 or 18
        // views: 17 move to a 16-byte block, 18 stay.
        std::vector<str> views(remaining, parent.substr(0, 10));
        parent.clear();
        EXPECT_EQ(views.back().capacity(), remaining == 17 ? 16 : 4080) << remaining;
    }
}

// Small views come and go while a view of the whole block lives; wherever that view stands in the ring, it
// keeps the block, and once it goes the small views move to a smaller block.
TEST(str, compacts_once_the_last_large_view_leaves_wherever_it_stands_in_the_ring) {
    for (int large = 0; large < 4; ++large) {
        str message('x', 4000);
        std::vector<str> views;
        // Without the reserve a growing vector would relocate its elements and so disturb which
        // views the ring holds and in what order.
        views.reserve(4);
        for (int i = 0; i < 4; ++i) views.push_back(i == large ? message : message.substr(i * 10, 10));
        str whole = views[large];
        for (int i = 0; i < 4; ++i) {
            if (i == large) continue;
            str passing = views[i].substr(2, 3);
            passing.clear();
            EXPECT_EQ(views[i].capacity(), 4080) << large;
        }
        // Just one small view is kept, the one after large; for large = 3 that is views[0]. Three
        // whole views remain, message, whole and views[large], and the block must stay until the
        // third has gone.
        for (int i = 0; i < 4; ++i)
            if (i != large && i != (large + 1) % 4) views[i].clear();
        message.clear();
        EXPECT_EQ(views[(large + 1) % 4].capacity(), 4080) << large;
        whole.clear();
        EXPECT_EQ(views[(large + 1) % 4].capacity(), 4080) << large;
        views[large].clear();
        EXPECT_EQ(views[(large + 1) % 4].capacity(), 16) << large;
        EXPECT_EQ(views[(large + 1) % 4], str('x', 10)) << large;
    }
}

TEST(str, grows_in_place_while_its_block_has_room) {
    str text('x', 100);
    // text is left as the only view, starting 50 bytes into its block, so the four new bytes can
    // go behind it without a move.
    text = text.substr(50);
    const unsigned char* const start = text.cbuffer();
    text += "more";
    EXPECT_EQ(text.cbuffer(), start);
    EXPECT_EQ(text, str('x', 50) + "more");
}

TEST(str, a_large_string_that_grows_in_pieces_is_seldom_moved) {
    str download;
    int moves = 0;
    for (const str piece('x', 512); download.length() < 16 << 20;) {
        const int capacity = download.capacity();
        download += piece;
        moves += download.capacity() != capacity;
    }
    EXPECT_LT(moves, 25);

    str reserved;
    reserved.reserve(1 << 20);
    const int64_t before = pool.blocks_taken;
    while (reserved.length() < 1 << 20) reserved += str::crlf;
    EXPECT_EQ(pool.blocks_taken, before);
}

TEST(str, gives_raw_bytes_that_stay_put) {
    str empty;
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty.capacity(), 0);

    str abc = "abc";
    EXPECT_STREQ(abc.c_str(), "abc");
    EXPECT_EQ(abc.length(), 3);

    str shared = abc;
    // Writing through buffer() requires a block of its own, or abc would change as well.
    shared.buffer()[0] = 'x';
    EXPECT_EQ(abc, "abc");
    EXPECT_EQ(shared, "xbc");
    EXPECT_EQ(constant.cbuffer()[0], 'c');
}

TEST(str, sets_bytes_and_fills_gaps_with_zeros) {
    str text = "ab";
    text.set_character(5, 'z');
    EXPECT_EQ(text, from_hex("6162 000000 7a"));
    // A negative position is ignored on writing, and reading outside the text gives 0.
    text.set_character(-1, 'z');
    EXPECT_EQ(text.length(), 6);
    EXPECT_EQ(text[5], 'z');
    EXPECT_EQ(text[6], 0);
    EXPECT_EQ(text[-1], 0);
}

TEST(str, compares_bytes_as_unsigned_and_a_prefix_first) {
    // With signed char 0x80 would be -128 and sort before 0x7f, so bytes must compare as unsigned.
    const std::tuple<str, str, bool> less[] = {
        {"ab", "abc", true},   {"abc", "abd", true}, {"\x7f", "\x80", true},
        {"abc", "abc", false}, {"", "a", true},
    };
    for (const auto& [left, right, is_less] : less) {
        EXPECT_EQ(left < right, is_less) << left << " < " << right;
        EXPECT_FALSE(right < left) << right << " < " << left;
        EXPECT_EQ(right > left, is_less);
    }

    EXPECT_TRUE(str("Content-Length").icmp("content-length"));
    EXPECT_FALSE(str("ab").icmp("abc"));
    EXPECT_FALSE(str("a\0x"sv) == "a");
    EXPECT_TRUE(str() == nullptr);
    EXPECT_TRUE(str::null == str("x").substr(1));
    const unsigned char bytes[] = {'A', 'b'};
    EXPECT_TRUE(str("ab").compare_insensitiv(bytes, 2));
    EXPECT_FALSE(str("ab").compare_sensitiv(bytes, 2));
}

TEST(str, cuts_views_within_its_bounds) {
    const str text = "abcdef";
    // Ranges are clipped, not refused: substr(-2, 5) covers -2 to 2, of which 0 to 2 exist, giving
    // "abc". A negative count means up to the end for substr and leftstr but nothing for rightstr.
    const std::pair<str, std::string_view> cases[] = {
        {text.substr(-2, 5), "abc"},       {text.substr(4, -1), "ef"},       {text.substr(9, 2), ""},
        {text.substr(2, INT_MAX), "cdef"}, {text.substr(INT_MIN), "abcdef"}, {text.leftstr(-1), "abcdef"},
        {text.leftstr(2), "ab"},           {text.rightstr(2), "ef"},         {text.rightstr(9), "abcdef"},
        {text.rightstr(-1), ""},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, str(expected));
    EXPECT_EQ(text.substr(6).capacity(), 0);

    EXPECT_EQ(str("abcabc").find("ca"), 2);
    EXPECT_EQ(str("abc").find(""), 0);
    EXPECT_EQ(str().find(""), -1);
    EXPECT_EQ(str("abc").find("x"), -1);
    EXPECT_TRUE(str("a\0b"sv).contains_char(0));
}

TEST(str, writes_decimal_numbers_with_leading_zeros) {
    // The width counts the sign, so -5 in 3 places is "-05", and a longer number is not cut. Width
    // 10 pads but width 12 does not.
    const std::pair<str, std::string_view> cases[] = {
        {str(5, 3), "005"},
        {str(-5, 3), "-05"},
        {str(123, 2), "123"},
        {str(0, 0), "0"},
        {str(7, 12), "7"},
        {str(7, 10), "0000000007"},
        {str(INT_MIN), "-2147483648"},
        {str(4294967295u, 0), "4294967295"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, str(expected));
    EXPECT_EQ(str(uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}), from_hex("01020304"));
    EXPECT_EQ(str('-', 3), "---");
    EXPECT_EQ(str('-', -3).capacity(), 0);
}

} // namespace
