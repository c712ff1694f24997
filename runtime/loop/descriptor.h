// Owns a file or socket descriptor and closes it. It reads as a plain int, negative while it holds none.
// Only a held one does: `int fd = utils::open_udp_socket(...)` would close the socket at once, so it does not
// compile. Keep the descriptor, or release() it into an owner that closes it.
#pragma once

#include <utility>

#include <unistd.h>

#include "runtime/loop/select_set.h"

class descriptor {
public:
    constexpr descriptor() = default;
    explicit descriptor(int fd) : fd_(fd) {}
    descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
    ~descriptor() { reset(); }

    descriptor& operator=(descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }

    operator int() const& { return fd_; }
    operator int() const&& = delete;
    explicit operator bool() const = delete; // -1 would be true
    bool is_open() const { return fd_ >= 0; }

    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        const int old = std::exchange(fd_, fd);
        if (old < 0) return;
        select_set::forget(old);
        ::close(old);
    }

private:
    int fd_ = -1;
};
