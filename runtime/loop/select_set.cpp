/*
 * Runs one select() with the earliest timer as its limit, serves the ready descriptors and then
 * lets one due timer fire. select() overwrites the sets with its results, so each pass needs its
 * descriptors named afresh.
 */
#include "runtime/loop/select_set.h"

#include <algorithm>

#include "runtime/loop/timeout.h"

namespace {

constexpr int ms_per_second = 1000;
constexpr int us_per_ms = 1000;

// Set only while `serve` runs, so that forget() can reach the sets of the current pass.
select_set* being_served = nullptr;

// FD_SET and FD_ISSET on a number outside this range would touch memory beyond the set.
bool fits_in_set(int fd) {
    return fd >= 0 && fd < FD_SETSIZE;
}

} // namespace

select_set::select_set() {
    FD_ZERO(&read_);
    FD_ZERO(&write_);
}

bool select_set::is_set(int fd, const fd_set& set) {
    return fits_in_set(fd) && FD_ISSET(fd, &set);
}

void select_set::watch(int fd, fd_set& set) {
    if (!fits_in_set(fd)) return;
    FD_SET(fd, &set);
    highest_ = std::max(highest_, fd);
}

void select_set::wait_and_serve(void (*serve)(const select_set& ready)) {
    timeout_queue& timers = timeout_queue::global_queue;
    const int delay_ms = timers.delay();
    // 2500 ms become 2 s and 500000 us. A delay of -1 means no timer, and select() then gets no
    // limit at all.
    timeval limit{delay_ms / ms_per_second, delay_ms % ms_per_second * us_per_ms};

    // On failure, such as an interrupting signal, the sets mean nothing, so neither descriptors
    // nor timers are handled in this pass.
    const int ready = select(highest_ + 1, &read_, &write_, nullptr, delay_ms < 0 ? nullptr : &limit);
    if (ready > 0) {
        being_served = this;
        serve(*this);
        being_served = nullptr;
    }
    // The clock is asked even after a time-out, since the delay of a far deadline is cut short.
    if (ready >= 0) timers.next_if_due();
}

void select_set::forget(int fd) {
    if (!being_served || !fits_in_set(fd)) return;
    FD_CLR(fd, &being_served->read_);
    FD_CLR(fd, &being_served->write_);
}
