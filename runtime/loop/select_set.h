// One pass of a main loop: name the descriptors to watch, then wait_and_serve().
#pragma once

#include <sys/select.h>

class select_set {
public:
    select_set();

    // A negative descriptor is never watched and never ready, so callers need not test for it.
    void watch_read(int fd) { watch(fd, read_); }
    void watch_write(int fd) { watch(fd, write_); }
    bool readable(int fd) const { return is_set(fd, read_); }
    bool writable(int fd) const { return is_set(fd, write_); }

    // Waits for a descriptor or the earliest timer, calls `serve` when a descriptor is ready, and fires at
    // most one timer. A busy pass fires an overdue one too, so that no flood can stop the clock.
    void wait_and_serve(void (*serve)(const select_set& ready));

    // A descriptor that is closed during a pass is no longer ready: its number may go to a new socket at
    // once.
    static void forget(int fd);

private:
    static bool is_set(int fd, const fd_set& set);
    void watch(int fd, fd_set& set);

    fd_set read_;
    fd_set write_;
    int highest_ = -1;
};
