// The two clocks. Both read the system clock (gettimeofday), which the programs never set; neither is
// monotonic, so a jump of the system time moves every deadline with it.
#pragma once

#include <cstdint>

// Nanoseconds since 1970 by the system clock: for deadlines and durations.
class rtimestamp {
public:
    static constexpr int64_t ticks_per_ms = 1'000'000;
    static constexpr int64_t ticks_per_second = 1'000'000'000;

    static constexpr int64_t ms2ticks(int64_t ms) { return ms * ticks_per_ms; }
    static constexpr int64_t s2ticks(int64_t seconds) { return seconds * ticks_per_second; }
    static constexpr int64_t ticks2ms(int64_t ticks) { return (ticks + ticks_per_ms / 2) / ticks_per_ms; }
    static constexpr int64_t ticks2s(int64_t ticks) {
        return (ticks + ticks_per_second / 2) / ticks_per_second;
    }

    static rtimestamp now() { return rtimestamp(clock()); }
    static int64_t (*clock)(); // the system's, unless a test supplies one that it advances

    constexpr rtimestamp() = default;
    constexpr explicit rtimestamp(int64_t ticks) : ticks_(ticks) {}

    bool operator==(const rtimestamp&) const = default;
    bool operator<(const rtimestamp& other) const { return ticks_ < other.ticks_; }
    rtimestamp& operator+=(int64_t ticks) {
        ticks_ += ticks;
        return *this;
    }

    void clear() { ticks_ = 0; }
    bool empty() const { return ticks_ == 0; }
    int64_t ticks() const { return ticks_; }
    int64_t diff_ticks(rtimestamp earlier) const { return ticks_ - earlier.ticks_; }
    int64_t diff_ms(rtimestamp earlier) const { return ticks2ms(diff_ticks(earlier)); }
    int64_t diff_s(rtimestamp earlier) const { return ticks2s(diff_ticks(earlier)); }
    int64_t get_seconds() const { return ticks_ / ticks_per_second; }
    int get_milliseconds() const { return static_cast<int>(ticks_ % ticks_per_second / ticks_per_ms); }
    uint32_t get_rtp_timestamp() const { return static_cast<uint32_t>(ticks_ / (ticks_per_second / 8000)); }

private:
    int64_t ticks_ = 0;
};

// Milliseconds since 1970 UTC, corrected by network time: for whatever is shown or sent as a date.
struct atimestamp {
    static atimestamp now();
    static int64_t (*offset_seconds)(); // the whole seconds that network time adds; null until it is known

    uint32_t get_seconds() const { return static_cast<uint32_t>(milliseconds / 1000); }

    int64_t milliseconds = 0;
};

extern rtimestamp system_start;

void init_timestamps();
