// What both backends share of link-layer frames and VLANs: the system calls are the same everywhere.
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr int vlan_mtu = 1496;
// IEEE 802.1Q: 0 means no VLAN and 4095 is reserved.
constexpr int first_vlan_id = 1;
constexpr int last_vlan_id = 4094;

// 0 for a name that is not ours or not there.
int index_of(const char* name) {
    return interface_index(name);
}

void copy_name(char (&field)[IFNAMSIZ], const char* name) {
    std::snprintf(field, sizeof field, "%s", name);
}

void vlan_request(int fd, int command, const char* name, int argument) {
    vlan_ioctl_args request{};
    request.cmd = command;
    std::snprintf(request.device1, sizeof request.device1, "%s", name);
    if (command == ADD_VLAN_CMD)
        request.u.VID = argument;
    else {
        request.u.skb_priority = 0;
        request.vlan_qos = static_cast<short>(argument);
    }
    ioctl(fd, SIOCSIFVLAN, &request);
}

} // namespace

int open_link_socket(const char* name, int ethertype, const unsigned char group[6]) {
    const int index = index_of(name);
    if (index == 0) return -1;
    const int fd =
        socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(static_cast<uint16_t>(ethertype)));
    if (fd < 0) return -1;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(static_cast<uint16_t>(ethertype));
    local.sll_ifindex = index;
    packet_mreq membership{};
    membership.mr_ifindex = index;
    membership.mr_type = PACKET_MR_MULTICAST;
    membership.mr_alen = ETH_ALEN;
    std::memcpy(membership.mr_address, group, ETH_ALEN);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_link_frame(int fd, const char* name, int ethertype, const unsigned char* frame, int length) {
    const int index = index_of(name);
    if (fd < 0 || index == 0 || length < ETH_ALEN) return false;
    sockaddr_ll destination{};
    destination.sll_family = AF_PACKET;
    destination.sll_protocol = htons(static_cast<uint16_t>(ethertype));
    destination.sll_ifindex = index;
    destination.sll_halen = ETH_ALEN;
    std::memcpy(destination.sll_addr, frame, ETH_ALEN);
    return sendto(fd, frame, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<sockaddr*>(&destination), sizeof destination) == length;
}

bool create_vlan_interface(const char* name, int vlan_id, int priority) {
    if (index_of(name) == 0 || vlan_id < first_vlan_id || vlan_id > last_vlan_id) return false;
    char sub[IFNAMSIZ];
    if (std::snprintf(sub, sizeof sub, "%s.%d", name, vlan_id) >= static_cast<int>(sizeof sub)) return false;
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return false;
    vlan_request(handle, ADD_VLAN_CMD, name, vlan_id);
    vlan_request(handle, SET_VLAN_EGRESS_PRIORITY_CMD, sub, priority);
    vlan_request(handle, SET_VLAN_INGRESS_PRIORITY_CMD, sub, priority);
    close(handle);
    if (index_of(sub) == 0) return false; // no 802.1Q, and no interface of that name either

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    copy_name(request.ifr_name, sub);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ifreq mtu{};
    copy_name(mtu.ifr_name, sub);
    mtu.ifr_mtu = vlan_mtu;
    const bool sized = ioctl(fd, SIOCSIFMTU, &mtu) == 0;
    close(fd);
    return up && sized;
}

} // namespace platform
