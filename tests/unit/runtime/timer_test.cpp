/*
 * Checks the timer queue and the select loop that drives it. Timers enter one global queue when
 * armed, and their closures write an id to a shared list, so a test reads the firing order from
 * that list. In the fixture a test clock replaces real time: it moves when told to and fires what
 * falls due on the way. The last groups use real loopback sockets to show that waiting for
 * descriptors and firing timers do not hold each other up.
 */
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>

#include "runtime/loop/select_set.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/socket.h"
#include "tests/unit/support/support.h"

namespace {

std::vector<int> fired;

void record(int id) {
    fired.push_back(id);
}

timeout_queue& queue() {
    return timeout_queue::global_queue;
}

class timers : public testing::Test {
protected:
    // The list is shared by the whole file, so it has to be emptied before each test.
    timers() { fired.clear(); }

    // Fires what is due, one timer at a time, as the main loop does.
    std::vector<int> fire_due() {
        // The loop ends on a positive delay or on the -1 of an empty queue. With a standing clock,
        // a closure that keeps arming itself with delay 0 would never let it end.
        fired.clear();
        while (queue().delay() == 0) queue().next();
        return fired;
    }

    test_clock clock;
};

// Timers 1 and 3 share the deadline of 30 ms, 2 and 4 that of 10 ms, so the order is 2, 4, 1, 3.
TEST_F(timers, fire_in_the_order_of_their_deadlines_and_equal_ones_in_the_order_armed) {
    timeout a, b, c, d;
    a.callback(rtimestamp::ms2ticks(30), {record, 1});
    b.callback(rtimestamp::ms2ticks(10), {record, 2});
    c.callback(rtimestamp::ms2ticks(30), {record, 3});
    d.callback(rtimestamp::ms2ticks(10), {record, 4});
    EXPECT_EQ(queue().size(), 4);
    EXPECT_EQ(queue().delay(true), 10);

    clock.advance_ms(9);
    EXPECT_THAT(fired, testing::IsEmpty());
    clock.advance_ms(1);
    EXPECT_THAT(fired, testing::ElementsAre(2, 4));
    clock.advance_ms(20);
    EXPECT_THAT(fired, testing::ElementsAre(2, 4, 1, 3));
    EXPECT_FALSE(a.active());
    EXPECT_EQ(queue().delay(), -1);
}

TEST_F(timers, agree_with_a_sorted_model_through_random_arming_and_clearing) {
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<timeout> pool(200);
    std::map<int, std::pair<int, int>> model; // id: deadline in ms, arming order
    for (int step = 0; step < 5000; ++step) {
        const int id = static_cast<int>(random() % pool.size());
        if (random() % 3 == 0) {
            pool[id].clear();
            model.erase(id);
        } else {
            const int delay_ms = static_cast<int>(random() % 50);
            // Arming a timer that is already armed replaces its deadline and puts it behind others
            // with the same one. The model does likewise by overwriting the entry with the new
            // step.
            pool[id].callback(rtimestamp::ms2ticks(delay_ms), {record, id});
            model[id] = {delay_ms, step};
        }
    }
    std::vector<std::pair<std::pair<int, int>, int>> expected;
    for (const auto& [id, key] : model) expected.push_back({key, id});
    // Sorts by deadline and then by step. A step occurs once at most, so the id never decides.
    std::ranges::sort(expected);

    ASSERT_EQ(queue().size(), static_cast<int>(model.size()));
    // Delays run from 0 to 49 ms, so this empties the queue.
    clock.advance_ms(50);
    std::vector<int> expected_ids;
    for (const auto& entry : expected) expected_ids.push_back(entry.second);
    EXPECT_EQ(fired, expected_ids);
}

// Half a millisecond rounds up: 1,500,000 ticks give 2 ms, one tick less gives 1. A deadline in
// the past counts as due now. The exact values hold because the clock stands still between arming
// and asking.
TEST_F(timers, round_the_delay_to_the_nearest_millisecond_and_never_below_zero) {
    timeout timer;
    timer.callback(1'500'000, {record, 1});
    EXPECT_EQ(queue().delay(), 2);
    timer.callback(1'499'999, {record, 1});
    EXPECT_EQ(queue().delay(), 1);
    timer.callback(0, {record, 1});
    EXPECT_EQ(queue().delay(), 0);
    timer.callback(rtimestamp::ms2ticks(-5000), {record, 1});
    EXPECT_EQ(queue().delay(), 0);
    EXPECT_EQ(timer.seconds(), 0);
}

TEST_F(timers, saturate_far_deadlines_instead_of_wrapping) {
    timeout far, farther;
    // Thirty days are 2,592,000,000 ms, more than an int holds, so delay() stops at INT_MAX, while
    // the same span in seconds still fits.
    far.callback(rtimestamp::s2ticks(30 * 24 * 3600), {record, 1});
    EXPECT_EQ(queue().delay(), INT_MAX);
    EXPECT_EQ(far.seconds(), 30 * 24 * 3600);

    // Adding this delay to the present time would overflow 64 bits. A wrapped deadline would lie
    // in the past and be due at once.
    farther.callback(INT64_MAX, {record, 2});
    EXPECT_TRUE(farther.active());
    // Takes away the nearer timer so that the delay now tells of the second one.
    far.clear();
    EXPECT_EQ(queue().delay(), INT_MAX);
    EXPECT_EQ(farther.seconds(), INT_MAX);
}

TEST_F(timers, driven_by_the_test_clock_fire_at_their_deadline_however_long) {
    timeout dns_entry, refresh;
    dns_entry.callback(rtimestamp::s2ticks(40 * 24 * 3600), {record, 1});
    refresh.callback(rtimestamp::s2ticks(3600), {record, 2});

    clock.advance_s(3599);
    EXPECT_THAT(fired, testing::IsEmpty());
    EXPECT_EQ(refresh.seconds(), 1);
    clock.advance_s(1);
    EXPECT_THAT(fired, testing::ElementsAre(2));

    // The step itself is longer than INT_MAX milliseconds. It leaves one second, so a timer whose
    // delay was capped must not fire when the cap runs out.
    clock.advance_s(40 * 24 * 3600 - 3601);
    EXPECT_THAT(fired, testing::ElementsAre(2));
    EXPECT_EQ(dns_entry.seconds(), 1);
    clock.advance_s(1);
    EXPECT_THAT(fired, testing::ElementsAre(2, 1));
}

// The closure takes no argument and therefore finds its timer and counter through these globals.
timeout periodic;
int periodic_runs = 0;

void run_periodically() {
    ++periodic_runs;
    EXPECT_FALSE(periodic.active()); // idle while its closure runs
    if (periodic_runs < 3) periodic.callback(rtimestamp::s2ticks(60), run_periodically);
}

TEST_F(timers, may_rearm_themselves_from_their_closure) {
    periodic_runs = 0;
    periodic.callback(rtimestamp::s2ticks(60), run_periodically);
    // One advance must give runs at 60, 120 and 180 s. If closures ran only at the end of the
    // step, the second deadline would be 241 s and the count would stay at 1.
    clock.advance_s(3 * 60 + 1);
    EXPECT_EQ(periodic_runs, 3);
    EXPECT_FALSE(periodic.active());
}

std::unique_ptr<timeout> doomed;

// Frees the timer whose closure is running, so the queue may not touch that timer after the call.
// The second timer in the test shows that the queue still works afterwards.
void destroy_own_timer(int id) {
    record(id);
    doomed.reset();
}

TEST_F(timers, may_destroy_their_owner_from_their_closure) {
    doomed = std::make_unique<timeout>();
    doomed->callback(0, {destroy_own_timer, 1});
    timeout other;
    other.callback(0, {record, 2});
    EXPECT_THAT(fire_due(), testing::ElementsAre(1, 2));
    EXPECT_EQ(doomed, nullptr);
}

// Copying or assigning an armed timer adds an entry of its own with the same deadline and closure.
// With the copy cleared, the source and the assigned timer remain, and id 1 comes twice.
TEST_F(timers, copied_when_armed_fire_after_their_source_and_clear_apart) {
    timeout source;
    source.callback(rtimestamp::ms2ticks(5), {record, 1});
    timeout copy(source);
    EXPECT_TRUE(copy.active());
    timeout assigned;
    assigned = source;
    EXPECT_EQ(queue().size(), 3);

    copy.clear();
    EXPECT_TRUE(source.active());
    clock.advance_ms(5);
    EXPECT_THAT(fired, testing::ElementsAre(1, 1));

    timeout idle;
    source.callback(rtimestamp::ms2ticks(5), {record, 3});
    // Assigning an idle timer disarms the target. Assigning it to itself afterwards must leave it
    // idle too.
    source = idle;
    EXPECT_FALSE(source.active());
    source = source;
    EXPECT_EQ(queue().size(), 0);
}

TEST_F(timers, disarm_when_destroyed_and_ignore_clearing_when_idle) {
    {
        // Leaving the scope takes the timer out of the queue, which would otherwise hold an entry
        // for a destroyed object.
        timeout gone;
        gone.callback(0, {record, 1});
    }
    timeout idle;
    idle.clear();
    queue().next(); // on an empty queue
    EXPECT_EQ(queue().size(), 0);
    EXPECT_THAT(fired, testing::IsEmpty());
}

// A socket that has a datagram which nobody reads stays ready for every select().
class busy_loop : public timers {
protected:
    busy_loop() {
        EXPECT_TRUE(socket_.is_open());
        // The socket was opened with port 0, so the system chose the port, and getsockname() has
        // to tell which one before the socket can send to itself.
        const ip_port self{utils::compact_ip("127.0.0.1"), utils::get_sockname(socket_).port};
        EXPECT_EQ(utils::send_udp_packet(socket_, self, "never read"), 10);
    }

    void pass() {
        select_set pass;
        pass.watch_read(socket_);
        pass.wait_and_serve([](const select_set&) { ++served; });
    }

    // Static so that the lambda without captures can count in it. It survives from test to test,
    // and a test that reads it must reset it first.
    static inline int served = 0;
    descriptor socket_ = utils::open_loopback_socket(0);
};

TEST_F(busy_loop, a_ready_socket_stops_no_timer) {
    served = 0;
    timeout a, b, later;
    a.callback(0, {record, 1});
    b.callback(0, {record, 2});
    later.callback(rtimestamp::ms2ticks(50), {record, 3});

    pass();
    EXPECT_THAT(fired, testing::ElementsAre(1)); // one overdue timer for each busy pass
    pass();
    // The third pass serves the socket but finds no timer due, because the last one is still 50 ms
    // away.
    pass();
    EXPECT_THAT(fired, testing::ElementsAre(1, 2));
    EXPECT_EQ(served, 3);

    clock.advance_ms(50);
    pass();
    EXPECT_THAT(fired, testing::ElementsAre(1, 2, 3));
}

descriptor* closed_while_serving = nullptr;

TEST_F(busy_loop, a_socket_closed_while_serving_is_no_longer_ready) {
    descriptor other = utils::open_loopback_socket(0);
    ASSERT_EQ(utils::send_udp_packet(socket_,
                                     {utils::compact_ip("127.0.0.1"), utils::get_sockname(other).port}, "x"),
              1);
    closed_while_serving = &other;
    // Keeps the number, since the descriptor gives it up when it is closed.
    const int number = other;
    select_set pass;
    pass.watch_read(socket_);
    pass.watch_read(other);
    pass.wait_and_serve([](const select_set& ready) {
        // Copied before the reset for the same reason. The set must forget a closed number, or a
        // new socket that gets it would seem ready without having been waited for.
        const int fd = *closed_while_serving;
        EXPECT_TRUE(ready.readable(fd));
        closed_while_serving->reset(); // its number may go to a new socket at once
        EXPECT_FALSE(ready.readable(fd));
    });
    EXPECT_FALSE(pass.readable(number));
}

// Runs without the fixture and so on real time, which is why it empties the list itself.
TEST(select_loop, sleeps_until_the_earliest_timer_when_no_socket_is_ready) {
    fired.clear();
    timeout timer;
    timer.callback(rtimestamp::ms2ticks(20), {record, 1});
    const rtimestamp start = rtimestamp::now();
    while (fired.empty()) select_set().wait_and_serve([](const select_set&) { FAIL(); });
    // Allows one millisecond less than armed, as the delay is rounded to whole milliseconds.
    EXPECT_GE(rtimestamp::now().diff_ms(start), 19);
}

} // namespace
