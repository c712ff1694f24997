/*
 * Forks a program with its input on a pipe and both output streams in one log file. Parent and
 * child share only that pipe and that file, so output() reads the log afresh on each call, and the
 * waiting methods poll until a deadline. pid_ stays positive while there is a child to reap, and
 * the destructor relies on this.
 */
#include "tests/unit/support/peer_process.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto deadline_span = std::chrono::seconds(10);
constexpr auto end_span = std::chrono::seconds(2); // for a peer asked to end, before it is killed
constexpr useconds_t poll_us = 20000;

} // namespace

peer_process::peer_process(std::vector<std::string> arguments, std::string log) : log_(std::move(log)) {
    int input[2];
    EXPECT_EQ(pipe(input), 0);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], 0);
        const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // An open copy of the write end in the child would keep it from seeing end of input once
        // the parent closes its own.
        close(input[1]);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit() skips the exit handlers and stream buffers copied from the test process.
        _exit(127);
    }
    EXPECT_GT(pid_, 0) << "cannot start " << arguments[0];
    close(input[0]);
    stdin_ = input[1];
}

// Only ever the one child: kill() of 0 or less would reach other processes.
peer_process::~peer_process() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (const auto end = clock_type::now() + end_span; clock_type::now() < end; usleep(poll_us))
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

void peer_process::write_input(const std::string& text) {
    // write() may take only part of the text, so the rest is offered again.
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(stdin_, text.data() + at, text.size() - at);
        ASSERT_GT(n, 0);
        at += n;
    }
}

std::string peer_process::output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool peer_process::wait_for_output(const std::string& text) const {
    for (const auto end = clock_type::now() + deadline_span; clock_type::now() < end; usleep(poll_us))
        if (output().find(text) != std::string::npos) return true;
    return false;
}

bool peer_process::wait_for_exit() {
    for (const auto end = clock_type::now() + deadline_span; clock_type::now() < end; usleep(poll_us))
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // The id may be reused once reaped; 0 keeps the destructor from signalling it.
            pid_ = 0;
            return true;
        }
    return false;
}
