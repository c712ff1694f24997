#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

// The Ethernet driver keeps the state of its ports in this file.
int read_link_state(char* buffer, int size) {
    if (size <= 0) return 0;
    const int fd = open("/proc/velk/link", O_RDONLY | O_CLOEXEC);
    int length = 0;
    if (fd >= 0) {
        for (ssize_t got; length < size - 1 && (got = read(fd, buffer + length, size - 1 - length)) > 0;)
            length += static_cast<int>(got);
        close(fd);
    }
    buffer[length] = '\0';
    return length;
}

} // namespace platform
