#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

const char* capture_interface() {
    const char* name = ethernet_interface();
    return name[0] ? name : "lo";
}

} // namespace

const char* memory_info_path() {
    return "/proc/meminfo";
}

// Until the bring-up has chosen an interface (a VLAN of it, say), the one that VELK_INTERFACE names.
int open_packet_capture(int interface_index) {
    const unsigned index =
        interface_index > 0 ? static_cast<unsigned>(interface_index) : if_nametoindex(capture_interface());
    if (index == 0) return -1;
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) return -1;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace platform
