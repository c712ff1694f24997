/*
 * Runs the tunnel's serial line against a pseudo-terminal: the fixture holds the module's end, and
 * sigchan_open gets the path of the other. No main loop runs here, so the tests do its part,
 * waiting with poll and then calling sigchan_process or sigchan_write_pending themselves. What the
 * tunnel reports is read back from callhub, as commands and log lines.
 */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/shell/command_capture.h"
#include "voxpipe/tunnel/sigchan.h"

namespace {

// The radio module's end of a pseudo-terminal, whose other end is the tunnel's line.
class radio_module : public testing::Test {
protected:
    radio_module() {
        module = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The other end can't be opened before unlockpt, so sigchan_open comes last.
        grantpt(module);
        unlockpt(module);
        sigchan_open(ptsname(module));
    }
    ~radio_module() override {
        sigchan_close();
        if (module >= 0) close(module);
    }

    std::string read_module(size_t count) {
        std::string bytes;
        while (bytes.size() < count) {
            // POLLOUT is asked for only while output is pending, since a line with room would end
            // each poll at once. A timeout leaves the result short, so the caller's comparison
            // fails instead of hanging.
            pollfd waiting[2] = {{module, POLLIN, 0},
                                 {sigchan_fd, static_cast<short>(sigchan_output_pending() ? POLLOUT : 0), 0}};
            if (poll(waiting, 2, 2000) <= 0) break;
            if (waiting[1].revents & POLLOUT) sigchan_write_pending();
            char buffer[4096];
            // When only the line was ready, this non-blocking read fails and adds nothing.
            const ssize_t got = read(module, buffer, sizeof buffer);
            if (got > 0) bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

    command_capture callhub;
    int module = -1;
};

TEST_F(radio_module, passes_what_the_module_sends_in_commands_of_at_most_1024_bytes) {
    ASSERT_GE(sigchan_fd, 0);
    EXPECT_TRUE(callhub.logged("Opened /dev/pts/"));
    const std::string bytes(1500, 'm');
    ASSERT_EQ(write(module, bytes.data(), bytes.size()), 1500);

    std::string passed;
    std::vector<int> sizes;
    // Counts bytes, not commands, as one read of the line may yield less than the limit.
    while (passed.size() < bytes.size()) {
        pollfd waiting{sigchan_fd, POLLIN, 0};
        ASSERT_GT(poll(&waiting, 1, 2000), 0);
        sigchan_process();
        const auto command = callhub.next();
        ASSERT_TRUE(command);
        ASSERT_EQ(command->code, CMD_TUNNEL);
        sizes.push_back(command->find(TLV_DATA).length());
        passed += std::string(command->find(TLV_DATA).view());
    }
    EXPECT_EQ(passed, bytes);
    EXPECT_LE(std::ranges::max(sizes), sigchan_read_bytes);
}

TEST_F(radio_module, queues_what_the_line_does_not_take_and_writes_it_in_order) {
    std::string sent;
    for (int frame = 0; frame < 40; ++frame) {
        const std::string bytes(1000, static_cast<char>('a' + frame % 26));
        sigchan_send(str(bytes));
        sent += bytes;
    }
    EXPECT_TRUE(sigchan_output_pending()); // the module has not read yet, so the line is full
    EXPECT_EQ(read_module(sent.size()), sent);
    EXPECT_FALSE(sigchan_output_pending());
    EXPECT_FALSE(callhub.logged("Could not write"));
}

TEST_F(radio_module, refuses_what_would_overfill_the_queue) {
    const std::string bytes(sigchan_queue_limit, 'x');
    // Nobody reads the module's end here, so what the line doesn't take stays queued; a single
    // byte left over is enough to leave no room for the second string.
    sigchan_send(str(bytes));
    sigchan_send(str(bytes));
    EXPECT_TRUE(callhub.logged(str::sprintf("Could not write %d bytes", sigchan_queue_limit).c_str()));
}

TEST_F(radio_module, closes_a_line_that_hung_up) {
    close(module);
    // Keeps the destructor from closing the same number twice.
    module = -1;
    sigchan_process();
    EXPECT_EQ(sigchan_fd, -1);
    EXPECT_TRUE(callhub.logged("The serial line hung up"));
    sigchan_send("x");
    EXPECT_TRUE(callhub.logged("Could not write 1 bytes"));
}

TEST(sigchan, reports_a_line_that_cannot_be_opened) {
    command_capture callhub;
    sigchan_open("no-such-line");
    EXPECT_EQ(sigchan_fd, -1);
    EXPECT_TRUE(callhub.logged("Could not open no-such-line"));
}

} // namespace
