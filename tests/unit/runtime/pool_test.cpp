/*
 * Checks the block allocator behind str and the containers. Requests are served from bins of fixed
 * sizes, freed blocks are reused last in, first out, and requests beyond the largest bin are
 * counted apart and given back. The tests look at capacities, addresses and the live statistics,
 * then at use before main() and at sizes that must end the process. Counts taken here are mostly
 * compared with an earlier reading, since other objects hold blocks too.
 */
#include <climits>
#include <cstring>

#include "runtime/containers/smap.h"
#include "tests/unit/support/support.h"

namespace {

const str::pool_statistics& pool = str::statistics();

// Built before main(), and given back after it.
struct made_before_main {
    made_before_main() : text(str::sprintf("%s-%d", str("static"), 1)) { numbers[3] = text; }
    str text;
    smap<int, str> numbers;
} early;

// 65521 is one more than bin 11 holds and moves up to 131056. Past the last bin, at 458736, sizes
// round up to a multiple of 32768: 491521 becomes 16 of them, 524288. An empty str owns no block,
// while malloc(0) still hands out 16 bytes.
TEST(pool, serves_each_size_from_the_smallest_bin_that_holds_it) {
    const std::pair<int, int> cases[] = {{0, 16},          {1, 16},          {16, 16},
                                         {17, 48},         {4080, 4080},     {65521, 131056},
                                         {458736, 458736}, {458737, 458752}, {491521, 524288}};
    for (const auto& [size, capacity] : cases) {
        EXPECT_EQ(str('x', size).capacity(), size ? capacity : 0) << size;
        void* const block = str::malloc(size);
        // The bookkeeping record sits directly in front of the address that malloc returns.
        EXPECT_EQ(reinterpret_cast<str::reference*>(block)[-1].capacity, capacity) << size;
        str::free(block);
    }
    EXPECT_EQ(str::find_bin(-5), 0);
    EXPECT_EQ(str::find_bin(458737), str::bin_count);
    EXPECT_EQ(str::get_bin_size(11), 65520);
}

// 60, 100 and 112 bytes fall into the same bin, which is why the addresses can be compared. Reused
// blocks are not cleared, so whoever takes one must not expect zeros.
TEST(pool, hands_out_the_block_given_back_last_with_its_old_bytes) {
    char* const first = static_cast<char*>(str::malloc(100));
    char* const second = static_cast<char*>(str::malloc(100));
    std::strcpy(second, "left over");
    str::free(first);
    str::free(second);

    char* const again = static_cast<char*>(str::malloc(60));
    EXPECT_EQ(again, second);
    EXPECT_STREQ(again, "left over");
    EXPECT_EQ(str::malloc(112), first);
    str::free(again);
    str::free(first);
}

TEST(pool, keeps_bin_blocks_and_returns_large_ones_to_the_system) {
    // Puts at least one block into the bin, so that the ten rounds below have no reason to make
    // another.
    str::free(str::malloc(400));
    const int kept = pool.blocks_made[4];
    for (int i = 0; i < 10; ++i) str::free(str::malloc(400));
    EXPECT_EQ(pool.blocks_made[4], kept);

    void* const large = str::malloc(1'000'000);
    EXPECT_EQ(pool.large_blocks_in_use, 1);
    // The rounded capacity is counted: 31 times 32768.
    EXPECT_EQ(pool.large_bytes_in_use, 1'015'808);
    str::free(large);
    EXPECT_EQ(pool.large_blocks_in_use, 0);
}

TEST(pool, counts_container_nodes_apart_from_plain_buffers) {
    const int nodes = pool.nodes_in_use, buffers = pool.buffers_in_use;
    smap<int, int> map;
    map[1] = 1;
    map[2] = 2;
    void* const buffer = str::malloc(0);
    EXPECT_EQ(pool.nodes_in_use, nodes + 2);
    // Nodes count as buffers as well: two nodes and the plain block make three.
    EXPECT_EQ(pool.buffers_in_use, buffers + 3);
    str::free(buffer);
    map.clear();
    EXPECT_EQ(pool.nodes_in_use, nodes);
    EXPECT_EQ(pool.buffers_in_use, buffers);
}

// A block that str::malloc pinned is an ordinary one when a string takes it next.
TEST(pool, clears_the_flags_of_a_reused_block) {
    // Leaves the pinned block on top of its bin, where the parent string picks it up. The five
    // characters must then end up in the smallest block and not hold on to the parent's 4080
    // bytes.
    str::free(str::malloc(4000));
    str parent('x', 4000);
    const str part = parent.substr(10, 5);
    parent.clear();
    EXPECT_EQ(part.capacity(), 16);
}

TEST(pool, can_be_used_before_main) {
    EXPECT_EQ(early.text, "static-1");
    EXPECT_EQ(early.numbers[3], "static-1");
}

// These sizes would wrap or go negative if they were narrowed to int or rounded up first. Each
// statement dies in a child process, so the test itself goes on.
TEST(pool, ends_the_process_rather_than_hand_out_too_little) {
    EXPECT_DEATH(str::malloc(size_t{INT_MAX} + 2), "Out of memory");
    EXPECT_DEATH(str::malloc(SIZE_MAX), "Out of memory");
    EXPECT_DEATH(str("x").writable(INT_MAX), "Out of memory");
    EXPECT_DEATH(str(nullptr, INT_MAX), "Out of memory");
    EXPECT_DEATH(str('x', str::max_length + 1), "Out of memory");
    EXPECT_DEATH(str("x").set_character(INT_MAX - 1, 'y'), "Out of memory");
    EXPECT_DEATH(str("x").reserve(INT_MAX), "Out of memory");
}

#ifdef __SANITIZE_ADDRESS__
TEST(pool, lets_the_sanitizer_see_overruns_and_stale_pointers) {
    // The volatile read keeps the access from being optimized away.
    const auto read = [](const volatile unsigned char* at) { return *at; };
    EXPECT_DEATH(read(str("abc").cbuffer() + 3), "use-after-poison");
    const unsigned char* const stale = str("abc").cbuffer();
    EXPECT_DEATH(read(stale), "use-after-poison");
    auto* const buffer = static_cast<unsigned char*>(str::malloc(10));
    EXPECT_DEATH(read(buffer + 10), "heap-buffer-overflow|use-after-poison");
    str::free(buffer);
    EXPECT_DEATH(read(buffer), "use-after-poison");
}
#endif

} // namespace
