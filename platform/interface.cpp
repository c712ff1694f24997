// The Ethernet interface's requests, which the board and a host share: only the interface that each names as
// ours is touched.
#include <cstring>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr int loopback_metric = 1;
constexpr int default_route_metric = 1;

bool fits_request(const char* name) {
    return name && *name && std::strlen(name) < IFNAMSIZ;
}

// An interface request on a short-lived IPv4 socket, for an interface that is ours alone. The request names
// the interface; its answer, if any, is left in it.
bool ask(unsigned long number, const char* name, ifreq& request) {
    if (!interface_is_ours(name)) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const bool done = ioctl(fd, number, &request) == 0;
    close(fd);
    return done;
}

void put_ipv4(sockaddr& target, const unsigned char address[4]) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, address, sizeof in.sin_addr);
    std::memcpy(&target, &in, sizeof in);
}

bool set_ipv4(unsigned long number, const char* name, const unsigned char address[4]) {
    ifreq request{};
    // Each request reads its own member, and all of them overlay the same union.
    put_ipv4(request.ifr_addr, address);
    return ask(number, name, request);
}

bool add_route(const char* device, const unsigned char destination[4], const unsigned char gateway[4],
               const unsigned char genmask[4], unsigned short flags, short metric) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    char device_name[IFNAMSIZ] = {};
    std::strncpy(device_name, device, IFNAMSIZ - 1);
    rtentry route{};
    put_ipv4(route.rt_dst, destination);
    put_ipv4(route.rt_gateway, gateway);
    put_ipv4(route.rt_genmask, genmask);
    route.rt_flags = flags;
    route.rt_metric = metric; // the kernel takes one less
    route.rt_dev = device_name;
    const bool done = ioctl(fd, SIOCADDRT, &route) == 0;
    close(fd);
    return done;
}

const unsigned char no_address[4] = {0, 0, 0, 0};
const unsigned char host_mask[4] = {255, 255, 255, 255};

} // namespace

bool interface_is_ours(const char* name) {
    const char* ours = ethernet_interface();
    const size_t length = std::strlen(ours);
    if (length == 0 || !fits_request(name) || std::strncmp(name, ours, length) != 0) return false;
    if (name[length] == '\0') return true;
    if (name[length] != '.' || name[length + 1] == '\0') return false;
    for (const char* digit = name + length + 1; *digit; ++digit)
        if (*digit < '0' || *digit > '9') return false;
    return true;
}

int interface_index(const char* name) {
    ifreq request{};
    return ask(SIOCGIFINDEX, name, request) ? request.ifr_ifindex : 0;
}

int open_ipv4_packet_socket(const char* name) {
    const int index = interface_index(name);
    if (index <= 0) return -1;
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) return -1;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = index;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_ipv4_broadcast_frame(int fd, const char* name, const unsigned char* datagram, int length) {
    const int index = interface_index(name);
    if (fd < 0 || index <= 0 || length <= 0) return false;
    sockaddr_ll destination{};
    destination.sll_family = AF_PACKET;
    destination.sll_protocol = htons(ETH_P_IP);
    destination.sll_ifindex = index;
    destination.sll_halen = ETH_ALEN;
    std::memset(destination.sll_addr, 0xFF, ETH_ALEN);
    return sendto(fd, datagram, static_cast<size_t>(length), MSG_DONTWAIT,
                  reinterpret_cast<sockaddr*>(&destination), sizeof destination) == length;
}

bool bind_socket_to_interface(int fd, const char* name) {
    if (!interface_is_ours(name)) return false;
    char device[IFNAMSIZ] = {};
    std::strncpy(device, name, IFNAMSIZ - 1);
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device) == 0;
}

bool set_ipv4_address(const char* name, const unsigned char address[4]) {
    return set_ipv4(SIOCSIFADDR, name, address);
}

bool set_ipv4_netmask(const char* name, const unsigned char netmask[4]) {
    return set_ipv4(SIOCSIFNETMASK, name, netmask);
}

bool set_ipv4_broadcast(const char* name, const unsigned char broadcast[4]) {
    return set_ipv4(SIOCSIFBRDADDR, name, broadcast);
}

bool add_ipv4_loopback_route(const char* name, const unsigned char address[4]) {
    if (!interface_is_ours(name)) return false;
    return add_route("lo", address, no_address, host_mask, RTF_UP, loopback_metric);
}

bool add_ipv4_default_route(const char* name, const unsigned char gateway[4]) {
    if (!interface_is_ours(name)) return false;
    return add_route(name, no_address, gateway, no_address, RTF_UP | RTF_GATEWAY, default_route_metric);
}

bool add_ipv6_address(const char* name, const unsigned char address[16], int prefix_length) {
    const int index = interface_index(name);
    if (index <= 0) return false;
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    in6_ifreq request{};
    std::memcpy(&request.ifr6_addr, address, sizeof request.ifr6_addr);
    request.ifr6_prefixlen = static_cast<unsigned>(prefix_length);
    request.ifr6_ifindex = index;
    const bool done = ioctl(fd, SIOCSIFADDR, &request) == 0;
    close(fd);
    return done;
}

} // namespace platform
