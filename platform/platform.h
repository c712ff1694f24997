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

// The health monitor and the packet capture.

// The kernel's memory report, in the layout of /proc/meminfo.
const char* memory_info_path();

// The Ethernet link as text, each line "<interface>:link:<state> ...", the link being up when a state reads
// "up". Fills `buffer` (terminated) and returns the length; 0 when unknown.
int read_link_state(char* buffer, int size);

// A packet socket (AF_PACKET, all protocols) bound to the interface in use: on the board the one of
// `interface_index`; on a host the one that VELK_INTERFACE names, or loopback when none is named. -1 when
// it can't be opened or bound.
int open_packet_capture(int interface_index);

} // namespace platform
