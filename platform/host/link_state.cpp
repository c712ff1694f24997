#include <cstdio>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

// The line that the board's driver writes, made from the interface's flags. A host's interface says nothing
// of its speed that would mean the same, so it reads as the board's port does.
int read_link_state(char* buffer, int size) {
    if (size <= 0) return 0;
    buffer[0] = '\0';
    const char* name = ethernet_interface();
    if (!*name) return 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    const bool known = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    close(fd);
    if (!known) return 0;
    const bool up = (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
    const int length = std::snprintf(buffer, static_cast<size_t>(size),
                                     "%s: port 0: %s phy,Speed=100,Duplex=Full\n", name, up ? "UP" : "DOWN");
    return length < 0 ? 0 : (length < size ? length : size - 1);
}

} // namespace platform
