// What is the same on the board and on a host.
#include <fcntl.h>
#include <paths.h>
#include <unistd.h>

#include "platform/platform.h"

void platform::detach_standard_streams() {
    const int null_device = open(_PATH_DEVNULL, O_RDWR);
    if (null_device < 0) return;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null_device, fd);
    if (null_device > STDERR_FILENO) close(null_device);
}
