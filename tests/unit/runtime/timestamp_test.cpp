/*
 * Checks the two clocks: rtimestamp, which counts nanosecond ticks, and atimestamp, which counts
 * milliseconds and adds a correction from a hook. Conversions, differences and the RTP value are
 * checked on fixed numbers. Tests that need a known present create a test clock, which stands
 * still until advanced.
 */
#include <sys/time.h>

#include "runtime/time/timestamp.h"
#include "tests/unit/support/support.h"

namespace {

TEST(rtimestamp, converts_units_rounding_halves_up_and_truncating_toward_zero) {
    struct conversion {
        int64_t ticks, ms, seconds;
    };
    // Half a unit is added, then the division cuts toward zero. For -1,700,000 ticks that is
    // -1,200,000 / 1,000,000 = -1, and for -700,000 it is -200,000 / 1,000,000 = 0.
    for (const auto [ticks, ms, seconds] : {
             conversion{1'499'999, 1, 0},
             {1'500'000, 2, 0},
             {-700'000, 0, 0},
             {-1'700'000, -1, 0},
             {499'999'999, 500, 0},
             {500'000'000, 500, 1},
             {-1'700'000'000, -1699, -1},
         }) {
        EXPECT_EQ(rtimestamp::ticks2ms(ticks), ms) << ticks;
        EXPECT_EQ(rtimestamp::ticks2s(ticks), seconds) << ticks;
    }
    EXPECT_EQ(rtimestamp::ms2ticks(-3), -3'000'000);
    // The product has to be formed in 64 bits; in 32 bits it would overflow.
    EXPECT_EQ(rtimestamp::s2ticks(INT32_MAX), int64_t{INT32_MAX} * 1'000'000'000);
}

TEST(rtimestamp, splits_into_seconds_milliseconds_and_rtp_units) {
    const rtimestamp t(1'234'500'000);
    EXPECT_EQ(t.get_seconds(), 1);
    // The parts are cut off, not rounded: 1.2345 s gives 1 and 234. The differences below do
    // round, so 1.5 s counts as 2.
    EXPECT_EQ(t.get_milliseconds(), 234);
    // The RTP clock runs at 8000 units a second, so one unit lasts 125,000 ticks.
    EXPECT_EQ(rtimestamp(rtimestamp::s2ticks(1)).get_rtp_timestamp(), 8000u);
    // 2^32 sample periods later the RTP clock has wrapped.
    EXPECT_EQ(rtimestamp(125'000 * ((int64_t{1} << 32) + 5)).get_rtp_timestamp(), 5u);

    rtimestamp later = t;
    later += rtimestamp::ms2ticks(1500);
    EXPECT_EQ(later.diff_ticks(t), 1'500'000'000);
    EXPECT_EQ(later.diff_ms(t), 1500);
    EXPECT_EQ(later.diff_s(t), 2);
    EXPECT_LT(t, later);
    later.clear();
    EXPECT_TRUE(later.empty());
}

TEST(rtimestamp, reads_the_system_clock_in_microseconds) {
    timeval before{};
    gettimeofday(&before, nullptr);
    const rtimestamp now = rtimestamp::now();
    EXPECT_EQ(now.ticks() % 1000, 0);
    EXPECT_GE(now.get_seconds(), before.tv_sec);
    // The second may turn between the two readings, hence the tolerance of one.
    EXPECT_LE(now.get_seconds(), before.tv_sec + 1);
}

TEST(system_start, is_zero_until_the_timestamps_are_initialised) {
    // Holds only as long as nothing in the same process has called init_timestamps() before.
    EXPECT_TRUE(system_start.empty());
    test_clock clock;
    const rtimestamp start = rtimestamp::now();
    init_timestamps();
    EXPECT_EQ(system_start, start);
    clock.advance_s(90);
    EXPECT_EQ(rtimestamp::now().diff_s(system_start), 90);
}

TEST(atimestamp, is_the_system_time_in_milliseconds_plus_the_learnt_offset) {
    test_clock clock;
    const int64_t system_ms = rtimestamp::now().ticks() / 1'000'000;
    EXPECT_EQ(atimestamp::now().milliseconds, system_ms);

    // The hook gives whole seconds, so -42 becomes -42,000 ms. It is a static member and is
    // cleared at the end, or later tests would read a shifted time.
    atimestamp::offset_seconds = [] { return int64_t{-42}; };
    EXPECT_EQ(atimestamp::now().milliseconds, system_ms - 42'000);
    EXPECT_EQ(atimestamp::now().get_seconds(), static_cast<uint32_t>(system_ms / 1000 - 42));
    atimestamp::offset_seconds = nullptr;
}

} // namespace
