/*
 * Checks which descriptors the main loop registers for reading and writing while a line is opened,
 * given more output than it can take, and hung up. Each check fills a fresh set through
 * watched_now, so it sees the present state alone. The reading taken before the line was opened is
 * also the state expected after the hang-up.
 */
#include <fcntl.h>
#include <stdlib.h>

#include "runtime/loop/select_set.h"
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/shell/command_capture.h"
#include "voxpipe/shell/main_loop.h"
#include "voxpipe/tunnel/sigchan.h"

namespace {

struct watched {
    std::vector<int> read, write;
};

watched watched_now() {
    select_set set;
    watch_descriptors(set);
    watched result;
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        if (set.readable(fd)) result.read.push_back(fd);
        if (set.writable(fd)) result.write.push_back(fd);
    }
    return result;
}

TEST(main_loop, watches_only_what_is_open_and_writes_only_what_waits) {
    command_capture callhub;
    const watched idle = watched_now();
    EXPECT_THAT(idle.read, testing::ElementsAre(static_cast<int>(command_fd)));
    EXPECT_TRUE(idle.write.empty());

    const int module = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(module);
    unlockpt(module);
    sigchan_open(ptsname(module));
    EXPECT_THAT(watched_now().read, testing::Contains(static_cast<int>(sigchan_fd)));
    EXPECT_TRUE(watched_now().write.empty());

    sigchan_send(str(std::string(60000, 'x'))); // more than the line takes at once
    EXPECT_THAT(watched_now().write, testing::ElementsAre(static_cast<int>(sigchan_fd)));

    close(module); // the module hangs up: the line is served once more, then no longer watched
    // This pass is what notices the hang-up. Output still queued from the 60000 bytes must not
    // keep the line watched for writing.
    sigchan_process();
    EXPECT_EQ(watched_now().read, idle.read);
    EXPECT_TRUE(watched_now().write.empty());
}

} // namespace
