// Arming and firing with n timers armed. Deadlines that only grow, as those of equal delays do, are what
// would turn an unbalanced tree into a list; the heap takes O(log n) for them as for any others.
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/loop/timeout.h"

namespace {

void do_nothing() {}

void BM_timer_rearm_among_n(benchmark::State& state) {
    std::vector<timeout> timers(state.range(0));
    int64_t delay = 0;
    for (timeout& timer : timers) timer.callback(++delay, do_nothing);
    size_t next = 0;
    for (auto _ : state) {
        timers[next].callback(++delay, do_nothing); // moves from the front of the queue to its end
        next = (next + 1) % timers.size();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_timer_rearm_among_n)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

std::vector<timeout>* periodic = nullptr;

void rearm(int index) {
    (*periodic)[index].callback(0, {rearm, index});
}

void BM_timer_fire_among_n(benchmark::State& state) {
    std::vector<timeout> timers(state.range(0));
    periodic = &timers;
    for (int i = 0; i < static_cast<int>(timers.size()); ++i) rearm(i);
    for (auto _ : state) timeout_queue::global_queue.next(); // the earliest fires and goes to the end
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_timer_fire_among_n)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

} // namespace
