// One-shot timers. They fire from the main loop, one in a pass, and those with equal deadlines in the order
// in which they were armed. A timer is disarmed before it fires, and when it is destroyed.
#pragma once

#include "runtime/containers/smap.h"
#include "runtime/loop/callback_argument.h"
#include "runtime/time/timestamp.h"

class timeout {
public:
    constexpr timeout() = default;
    // The copy of an armed timer is armed too, with the same deadline and closure.
    timeout(const timeout& other) { *this = other; }
    timeout& operator=(const timeout& other);
    ~timeout() { clear(); }

    // Arms the timer anew. The delay comes from rtimestamp::ms2ticks or s2ticks; 0 or less means now.
    void callback(int64_t delay_ticks, const callback_argument& closure);
    void clear();

    bool active() const { return node_ != queue_node(); }
    int seconds() const; // until it fires, rounded; 0 when idle

private:
    friend class timeout_queue;
    using queue_node = smultimap<rtimestamp, timeout*>::iterator;

    void arm(rtimestamp deadline, const callback_argument& closure);

    callback_argument closure_;
    queue_node node_;
};

class timeout_queue {
public:
    // Usable from static constructors and destructors alike.
    static timeout_queue& global_queue;

    int delay() const; // milliseconds until the earliest deadline; -1 when no timer is armed
    void next();       // fires the earliest timer, due or not
    void next_if_due();

private:
    friend class timeout;

    smultimap<rtimestamp, timeout*> timers_;
};
