// What is the same on the board and on a host.
#include <fcntl.h>
#include <paths.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

void platform::detach_standard_streams() {
    const int null_device = open(_PATH_DEVNULL, O_RDWR);
    if (null_device < 0) return;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null_device, fd);
    if (null_device > STDERR_FILENO) close(null_device);
}

// The board's UART and a host's pseudo-terminal take the same settings.
int platform::open_serial_line(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;

    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        cfsetispeed(&settings, B115200);
        cfsetospeed(&settings, B115200);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}
