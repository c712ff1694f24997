// The voice driver's character devices. A read returns whole frames, as many as are queued up to the size
// asked for.
#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

int open_voice_slot(const char* node) {
    return open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int read_voice_slot(int fd, unsigned char* buffer, int size) {
    const ssize_t count = read(fd, buffer, static_cast<size_t>(size));
    if (count < 0 && errno != EAGAIN && errno != EINTR) return 0; // the driver is gone
    return static_cast<int>(count);
}

int write_voice_slot(int fd, const unsigned char* frame, int size) {
    return static_cast<int>(write(fd, frame, static_cast<size_t>(size)));
}

int voice_slot_request(int fd, int number) {
    return ioctl(fd, _IO('0', number), 0);
}

} // namespace platform
