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
