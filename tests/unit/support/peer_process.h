// A peer program for the tests that meet one: its standard input on a pipe, its output in a file, and ended
// by its own id when the test is done.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

class peer_process {
public:
    explicit peer_process(std::vector<std::string> arguments, std::string log = "peer.log");
    // A daemon that has workers ends them when it is asked to end, so it is asked first.
    ~peer_process();
    peer_process(const peer_process&) = delete;
    peer_process& operator=(const peer_process&) = delete;

    void write_input(const std::string& text);
    std::string output() const;

    // Waits until its output holds `text`; false when it still doesn't at the deadline.
    bool wait_for_output(const std::string& text) const;
    // Waits for its own end; false when it is still running at the deadline.
    bool wait_for_exit();

private:
    std::string log_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};
