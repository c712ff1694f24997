#include "runtime/loop/timeout.h"

#include <algorithm>
#include <climits>

namespace {

// Never destroyed, as static timers still disarm themselves while the process exits.
constinit union immortal_queue {
    constexpr immortal_queue() : queue() {}
    ~immortal_queue() {}

    timeout_queue queue;
} storage;

int saturate(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

} // namespace

constinit timeout_queue& timeout_queue::global_queue = storage.queue;

timeout& timeout::operator=(const timeout& other) {
    if (this == &other) return *this;
    if (other.active())
        arm(other.node_->key, other.closure_);
    else
        clear();
    return *this;
}

void timeout::callback(int64_t delay_ticks, const callback_argument& closure) {
    rtimestamp deadline = rtimestamp::now();
    deadline += std::clamp<int64_t>(delay_ticks, 0, INT64_MAX - deadline.ticks());
    arm(deadline, closure);
}

void timeout::arm(rtimestamp deadline, const callback_argument& closure) {
    clear();
    node_ = timeout_queue::global_queue.timers_.insert(deadline, this);
    closure_ = closure;
}

void timeout::clear() {
    timeout_queue::global_queue.timers_.erase(std::exchange(node_, {}));
}

int timeout::seconds() const {
    return active() ? saturate(node_->key.diff_s(rtimestamp::now())) : 0;
}

int timeout_queue::delay() const {
    if (timers_.empty()) return -1;
    return std::max(saturate(timers_.begin()->key.diff_ms(rtimestamp::now())), 0);
}

void timeout_queue::next() {
    if (timers_.empty()) return;
    timeout& timer = *timers_.begin()->value;
    // The closure runs from a copy: it may re-arm this timer or destroy its owner.
    const callback_argument closure = timer.closure_;
    timer.clear();
    closure.call();
}

void timeout_queue::next_if_due() {
    if (delay() == 0) next();
}
