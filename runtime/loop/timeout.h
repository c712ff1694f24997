// One-shot timers. Each process has one queue of them, which only its main loop runs: it waits at most
// delay() in select() and then calls next_if_due(), whether or not sockets were served in that pass, so
// that a socket that is always ready cannot stop the clock (select_set::wait_and_serve is such a pass).
// Timers with equal deadlines fire in the order in which they were armed, one in each pass.
//
// A timer is disarmed before its closure runs, and the closure runs from a copy, so it may re-arm the timer
// or destroy its owner. Destroying a timer disarms it.
#pragma once

#include <cstdint>

#include "runtime/loop/callback_argument.h"
#include "runtime/time/timestamp.h"

class timeout {
public:
    constexpr timeout() = default;
    // The copy of an armed timer is armed too, with the same deadline and closure, and fires after it.
    timeout(const timeout& other) { *this = other; }
    timeout& operator=(const timeout& other);
    ~timeout() { clear(); }

    // Arms the timer anew. The delay comes from rtimestamp::ms2ticks or s2ticks; 0 or less means now.
    void callback(int64_t delay_ticks, const callback_argument& closure);
    void clear(); // keeps the closure

    bool active() const { return slot_ >= 0; }
    int seconds() const; // until it fires, rounded; 0 when idle, and 0 or less once it is overdue

private:
    friend class timeout_queue;

    void arm(rtimestamp deadline, const callback_argument& closure);

    callback_argument closure_;
    int slot_ = -1; // in the queue's heap; -1 while idle
};

class timeout_queue {
public:
    // Usable from static constructors, and it outlives static destructors.
    static timeout_queue& global_queue;

    // Milliseconds until the earliest deadline, rounded, 0 when it has passed, and -1 when no timer is armed.
    // A deadline beyond INT_MAX milliseconds gives INT_MAX. The flag changes nothing.
    int delay(bool = true) const;
    void next();        // fires the earliest timer, due or not; nothing when none is armed
    void next_if_due(); // what a main loop calls after each pass
    int size() const { return count_; }

private:
    friend class timeout;

    // A binary heap, so that arming and disarming take O(log n) whatever the deadlines.
    struct entry {
        rtimestamp deadline;
        uint64_t order; // when it was armed, among all timers: equal deadlines fire in this order
        timeout* timer;

        bool operator<(const entry& other) const {
            return deadline == other.deadline ? order < other.order : deadline < other.deadline;
        }
    };

    rtimestamp deadline_of(const timeout& timer) const { return heap_[timer.slot_].deadline; }
    void insert(timeout* timer, rtimestamp deadline);
    void remove(timeout* timer);
    void put(int slot, const entry& armed);
    void sift_up(int slot);
    void sift_down(int slot);
    void grow();

    entry* heap_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    uint64_t armed_ = 0;
};
