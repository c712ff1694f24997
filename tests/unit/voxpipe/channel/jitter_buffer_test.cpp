/*
 * Drives a jitter_buffer by itself, with insert() putting packets in under their sequence numbers
 * and take() giving them back. Each payload carries a number, so a test can tell which copy came
 * out. set_base() names the first number awaited, and depth() is how many packets must wait before
 * a gap is skipped.
 */
#include <vector>

#include "tests/unit/support/support.h"
#include "voxpipe/channel/jitter_buffer.h"

namespace {

jitter_buffer::packet payload(int seq) {
    return {1, str(seq, 0)};
}

// The sequence numbers that come out, one take() per arrival and then until nothing more is playable.
std::vector<uint32_t> play(jitter_buffer& buffer, std::initializer_list<uint32_t> arrivals) {
    std::vector<uint32_t> played;
    for (const uint32_t seq : arrivals) {
        buffer.insert(seq, payload(static_cast<int>(seq)));
        if (auto next = buffer.take()) played.push_back(next->seq);
    }
    while (auto next = buffer.take()) played.push_back(next->seq);
    return played;
}

TEST(jitter_buffer, plays_in_sequence_and_puts_reordered_packets_back_in_place) {
    jitter_buffer buffer;
    buffer.set_base(10);
    for (const uint32_t seq : {10u, 12u, 11u, 13u}) buffer.insert(seq, payload(static_cast<int>(seq)));
    // Without arrivals play() just drains what was inserted above.
    EXPECT_EQ(play(buffer, {}), (std::vector<uint32_t>{10, 11, 12, 13}));
    EXPECT_EQ(buffer.depth(), 1);
}

TEST(jitter_buffer, keeps_one_copy_of_a_duplicate_and_refuses_what_was_played) {
    jitter_buffer buffer;
    buffer.set_base(1);
    EXPECT_EQ(buffer.insert(2, payload(2)), jitter_buffer::arrival::queued);
    EXPECT_EQ(buffer.insert(2, payload(99)), jitter_buffer::arrival::duplicate);
    EXPECT_EQ(buffer.size(), 1);
    // The payload is 2 and not 99, so the first copy is the one kept.
    EXPECT_EQ(buffer.take()->content.payload, str(2, 0));
    EXPECT_EQ(buffer.insert(2, payload(2)), jitter_buffer::arrival::late);
}

TEST(jitter_buffer, waits_for_a_gap_only_as_deep_as_it_is_and_deepens_for_each_skip_or_late_packet) {
    jitter_buffer buffer;
    buffer.set_base(100);
    // At depth 1 the waiting 102 is enough by itself to give up on 101.
    EXPECT_EQ(play(buffer, {100, 102}), (std::vector<uint32_t>{100, 102})); // 101 skipped at depth 1
    EXPECT_EQ(buffer.depth(), 2);
    EXPECT_EQ(buffer.insert(101, payload(101)), jitter_buffer::arrival::late);
    EXPECT_EQ(buffer.depth(), 3);

    // Now a gap waits for three packets.
    buffer.insert(104, payload(104));
    buffer.insert(105, payload(105));
    // 102 was the last played and 103 is missing; two waiting packets are fewer than the depth of
    // 3.
    EXPECT_FALSE(buffer.playable());
    buffer.insert(106, payload(106));
    ASSERT_TRUE(buffer.playable());
    EXPECT_EQ(buffer.take()->seq, 104u);
}

TEST(jitter_buffer, grows_shallower_after_a_long_run_in_sequence_but_never_below_one) {
    jitter_buffer buffer;
    buffer.set_base(0);
    buffer.insert(1, payload(1));
    buffer.take(); // skips 0: depth 2
    ASSERT_EQ(buffer.depth(), 2);
    // Twice the run needed to shrink: the first half can bring the depth from 2 to 1, and the
    // second would show it going below.
    for (uint32_t seq = 2; seq < 2 + 2 * jitter_buffer::run_to_shrink; ++seq) {
        buffer.insert(seq, payload(static_cast<int>(seq)));
        ASSERT_TRUE(buffer.take());
    }
    EXPECT_EQ(buffer.depth(), 1);
}

TEST(jitter_buffer, never_holds_more_than_its_bound_and_drops_the_oldest) {
    jitter_buffer buffer;
    buffer.set_base(0);
    for (uint32_t seq = 1; seq <= 100; ++seq) buffer.insert(seq, payload(static_cast<int>(seq)));
    EXPECT_EQ(buffer.size(), jitter_buffer::max_packets);
    // The newest max_packets numbers remain, so with a bound of 32 the first one out is 69.
    EXPECT_EQ(buffer.take()->seq, 100u - jitter_buffer::max_packets + 1);
}

TEST(jitter_buffer, foresees_what_take_gives) {
    jitter_buffer buffer;
    buffer.set_base(0);
    for (const uint32_t seq : {0u, 1u, 3u, 4u}) buffer.insert(seq, payload(static_cast<int>(seq)));
    std::vector<int> foreseen;
    // foresee() has to step over the missing 2 as take() does, and leave the packets in place for
    // the loop below.
    buffer.foresee([&](const jitter_buffer::packet& packet) {
        foreseen.push_back(packet.payload.value());
        return true;
    });
    std::vector<int> taken;
    while (auto next = buffer.take()) taken.push_back(next->content.payload.value());
    EXPECT_EQ(foreseen, taken);
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 3, 4}));
}

} // namespace
