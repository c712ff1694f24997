#include "runtime/loop/select_set.h"
#include "runtime/net/listener.h"
#include "runtime/net/socket.h"
#include "tests/unit/support/support.h"

namespace {

// Before a pass waits, a set reports as readable what it watches.
TEST(listener, a_failing_accept_rests_the_listeners) {
    test_clock clock;
    const descriptor listener = utils::open_tcp_socket(0, false);
    ASSERT_TRUE(listener.is_open());
    select_set before;
    watch_listener(before, listener);
    EXPECT_TRUE(before.readable(listener));

    // Nobody is connecting, so accept fails, much as it does when the descriptors have run out.
    EXPECT_FALSE(accept_connection(listener).is_open());
    select_set resting;
    watch_listener(resting, listener);
    EXPECT_FALSE(resting.readable(listener));

    clock.advance_ms(250);
    select_set after;
    watch_listener(after, listener);
    EXPECT_TRUE(after.readable(listener));
}

} // namespace
