// All that the programs need of the machine they run on. The backend is chosen at link time: board/ is the
// real device, host/ is any Linux machine beside the simulated board.
#pragma once

namespace platform {

// The folder that survives a restart, ready to be put before a file name: it is empty or ends in '/'.
const char* persistent_directory();

// Restarts the whole base station. Returns only when that failed.
void restart();

// The Ethernet interface that is ours to configure. Empty on a host that named none: then nothing is brought
// up, and the machine's own addresses and name servers are used.
const char* ethernet_interface();

// Makes IPv6 sockets IPv6-only throughout the system, where the system is ours to change.
void keep_ipv6_sockets_ipv6_only();

// Lets this process run ahead of ordinary ones, where the system is ours to change.
[[nodiscard]] bool raise_to_realtime_priority();

// Points descriptors 0 to 2 at the null device. Merely closed, their numbers would go to sockets.
void detach_standard_streams();

// Flash partitions, by a device's plain name such as "mtd3". A descriptor open for writing from the start of
// the partition, or -1. On a host they are files below flash/ in the persistent directory.
int open_flash(const char* device);

} // namespace platform

namespace platform {

// Voice slots: the voice driver's four TDM slots, each a node that carries 10 ms frames of 160 bytes both
// ways and takes the driver's requests. On the board a node is a character device; on a host it is a Unix
// socket that the simulated board serves. Descriptors are non-blocking and fit a select() set.

constexpr int voice_frame_bytes = 160;

int open_voice_slot(const char* node); // -1 when it can't be opened
// Whole frames, at most `size` bytes; -1 while nothing is there, 0 when the slot has hung up or failed for
// good.
int read_voice_slot(int fd, unsigned char* buffer, int size);
int write_voice_slot(int fd, const unsigned char* frame, int size);

// The driver's request _IO('0', number), with 0 as its argument, and the driver's result; -1 on failure.
enum voice_request {
    voice_reset_radio = 0,
    voice_led_on = 1,
    voice_led_off = 2,
    voice_reset_pin = 3,
    voice_drop_output = 5,
};
int voice_slot_request(int fd, int number);

// The serial line to the radio module, raw at 115200 baud, non-blocking. On a host it is the pseudo-terminal
// of the simulated board. -1 when it can't be opened.
int open_serial_line(const char* path);

} // namespace platform

namespace platform {

// The Ethernet interface: its addresses, routes and the packet socket that DHCP speaks through before it has
// an address. Only the interface that is ours is changed (see ethernet_interface(), or a VLAN sub-interface
// of it, "NAME.ID"); any other name is refused, and so is everything on a host that named none. Addresses are
// given in network byte order.

// Whether the name is that interface or one of its VLAN sub-interfaces.
bool interface_is_ours(const char* name);

// The interface's index, or 0 when it is unknown. 0 must never be bound to: it stands for every interface.
int interface_index(const char* name);

// A link-layer socket that takes every frame on the interface without its Ethernet header, or -1.
int open_ipv4_packet_socket(const char* name);
// An IPv4 datagram, sent to the Ethernet broadcast address; the kernel adds the Ethernet header.
bool send_ipv4_broadcast_frame(int fd, const char* name, const unsigned char* datagram, int length);

// Binds a socket to the interface, so that it sends and receives through that interface alone.
bool bind_socket_to_interface(int fd, const char* name);

bool set_ipv4_address(const char* name, const unsigned char address[4]);
bool set_ipv4_netmask(const char* name, const unsigned char netmask[4]);
bool set_ipv4_broadcast(const char* name, const unsigned char broadcast[4]);
// The host route to our own address through the loopback interface.
bool add_ipv4_loopback_route(const char* name, const unsigned char address[4]);
bool add_ipv4_default_route(const char* name, const unsigned char gateway[4]);

bool add_ipv6_address(const char* name, const unsigned char address[16], int prefix_length);

} // namespace platform

namespace platform {

// Link-layer frames of one EtherType (LLDP, EAPOL) and the VLAN sub-interfaces of the Ethernet interface.
// Only that interface ("NAME") and its sub-interfaces ("NAME.ID") are used; any other name is refused, and so
// is a name that the system does not know, since index 0 would stand for every interface.

// A raw packet socket bound to the interface and the EtherType, a member of the multicast group,
// non-blocking. Frames come and go whole, Ethernet header included. -1 when it can't be opened.
int open_link_socket(const char* name, int ethertype, const unsigned char group[6]);
// Sends a whole frame to the destination in its first six bytes.
bool send_link_frame(int fd, const char* name, int ethertype, const unsigned char* frame, int length);

// Creates the 802.1Q sub-interface NAME.ID with socket priority 0 mapped to `priority` both ways, sets it up
// and its MTU to 1496. On a host whose kernel has no 802.1Q, an existing interface of that name serves.
bool create_vlan_interface(const char* name, int vlan_id, int priority);

// The link state as the driver reports it, one line per port: "eth1: port 0: UP phy,Speed=100,Duplex=Full".
// On a host the line is made from the interface's flags. The number of bytes written, at most size - 1 and
// NUL-terminated; 0 when nothing is known.
int read_link_state(char* buffer, int size);

} // namespace platform

namespace platform {

// The health monitor and the packet capture. The monitor reads the link through read_link_state() above.

// The kernel's memory report, in the layout of /proc/meminfo.
const char* memory_info_path();

// A packet socket (AF_PACKET, all protocols) bound to the interface in use: the one of `interface_index`;
// on a host, while that is still 0, the one that VELK_INTERFACE names, or loopback when none is named. -1
// when it can't be opened or bound.
int open_packet_capture(int interface_index);

} // namespace platform
