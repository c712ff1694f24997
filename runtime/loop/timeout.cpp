/*
 * Keeps the armed timers in a binary heap with the earliest at slot 0. Heap entries point to their
 * timers and each timer knows its slot, so one can be disarmed without a search. Every move of an
 * entry must therefore go through put(), which keeps both sides in step. A timer's address must
 * not change while it is armed.
 */
#include "runtime/loop/timeout.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// Never destroyed, as static timers still disarm themselves while the process exits.
constinit union immortal_queue {
    constexpr immortal_queue() : queue() {}
    ~immortal_queue() {}

    timeout_queue queue;
} storage;

constexpr int first_capacity = 16;

int saturate(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

int parent_of(int slot) {
    return (slot - 1) / 2;
}

} // namespace

constinit timeout_queue& timeout_queue::global_queue = storage.queue;

timeout& timeout::operator=(const timeout& other) {
    if (this == &other) return *this;
    // Copying an idle timer only disarms this one; its own closure stays.
    if (other.active())
        arm(timeout_queue::global_queue.deadline_of(other), other.closure_);
    else
        clear();
    return *this;
}

void timeout::callback(int64_t delay_ticks, const callback_argument& closure) {
    // The largest delay added is what is left up to INT64_MAX. A clock reading below zero counts
    // as 0 here, so that the subtraction itself cannot overflow.
    rtimestamp deadline = rtimestamp::now();
    // Saturates: a deadline beyond the end of time is never reached, rather than wrapped into the past.
    deadline += std::clamp<int64_t>(delay_ticks, 0, INT64_MAX - std::max<int64_t>(deadline.ticks(), 0));
    arm(deadline, closure);
}

// Disarms first, because insert() makes no check and a second entry for the same timer would
// corrupt the heap.
void timeout::arm(rtimestamp deadline, const callback_argument& closure) {
    clear();
    closure_ = closure;
    timeout_queue::global_queue.insert(this, deadline);
}

void timeout::clear() {
    if (active()) timeout_queue::global_queue.remove(this);
}

int timeout::seconds() const {
    return active() ? saturate(timeout_queue::global_queue.deadline_of(*this).diff_s(rtimestamp::now())) : 0;
}

int timeout_queue::delay(bool) const {
    if (count_ == 0) return -1;
    return std::max(saturate(heap_[0].deadline.diff_ms(rtimestamp::now())), 0);
}

void timeout_queue::next() {
    if (count_ == 0) return;
    timeout& timer = *heap_[0].timer;
    // The closure runs from a copy: it may re-arm this timer or destroy its owner.
    const callback_argument closure = timer.closure_;
    // Has to precede the call: afterwards it would cancel a re-arming by the closure, or touch a
    // timer that no longer exists.
    timer.clear();
    closure.call();
}

// An empty queue reads -1, not 0, so nothing fires then.
void timeout_queue::next_if_due() {
    if (delay() == 0) next();
}

void timeout_queue::insert(timeout* timer, rtimestamp deadline) {
    if (count_ == capacity_) grow();
    put(count_, {deadline, ++armed_, timer});
    sift_up(count_++);
}

// The last entry fills the gap. It may come from another branch and be earlier than its new
// parent: in 1, 8, 3, 9, 10, 4, 5, removing the 9 puts the 5 below the 8, so it must rise. In
// other cases it must sink, hence both sifts.
void timeout_queue::remove(timeout* timer) {
    const int slot = std::exchange(timer->slot_, -1);
    const entry last = heap_[--count_];
    if (last.timer == timer) return;
    put(slot, last);
    sift_up(slot);
    // Reads the slot again, as sift_up may have moved the entry.
    sift_down(last.timer->slot_);
}

void timeout_queue::put(int slot, const entry& armed) {
    heap_[slot] = armed;
    armed.timer->slot_ = slot;
}

// Parents slide down into the gap, and the moving entry is written once, where it comes to rest.
void timeout_queue::sift_up(int slot) {
    const entry moving = heap_[slot];
    for (; slot > 0 && moving < heap_[parent_of(slot)]; slot = parent_of(slot))
        put(slot, heap_[parent_of(slot)]);
    put(slot, moving);
}

void timeout_queue::sift_down(int slot) {
    const entry moving = heap_[slot];
    for (;;) {
        int child = 2 * slot + 1;
        if (child >= count_) break;
        // The earlier child moves up, or it would end below a later one.
        if (child + 1 < count_ && heap_[child + 1] < heap_[child]) ++child;
        if (!(heap_[child] < moving)) break;
        put(slot, heap_[child]);
        slot = child;
    }
    put(slot, moving);
}

// The heap only grows: a process that once had many timers armed is likely to have them again.
void timeout_queue::grow() {
    const int capacity = std::max(first_capacity, 2 * capacity_);
    auto* const heap = static_cast<entry*>(str::malloc(sizeof(entry) * capacity));
    std::copy_n(heap_, count_, heap);
    if (heap_) str::free(heap_);
    heap_ = heap;
    capacity_ = capacity;
}
