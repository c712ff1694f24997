// Starts the DHCP clients on the Ethernet interface: DHCPv4 and, beside it, DHCPv6. Nothing is started on a
// host that named no interface of ours.
#pragma once

void start_dhcp_clients();
