/*
 * Reads the system clock as nanosecond ticks and derives from it the corrected date in
 * milliseconds.
 */
#include "runtime/time/timestamp.h"

#include <sys/time.h>

namespace {

int64_t read_system_clock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return rtimestamp::s2ticks(now.tv_sec) + int64_t{now.tv_usec} * 1000;
}

} // namespace

int64_t (*rtimestamp::clock)() = read_system_clock;
int64_t (*atimestamp::offset_seconds)() = nullptr;
rtimestamp system_start;

atimestamp atimestamp::now() {
    // Until an offset source is set, the date is the uncorrected system time.
    const int64_t offset_ms = offset_seconds ? offset_seconds() * 1000 : 0;
    return {rtimestamp::now().ticks() / rtimestamp::ticks_per_ms + offset_ms};
}

void init_timestamps() {
    system_start = rtimestamp::now();
}
