// The bring-up's hand-over to the DHCPv4 and DHCPv6 clients of an interface, each made when first asked for.
#include "callhub/net/dhcp/dhcp.h"
#include "callhub/net/dhcp/dhcp6.h"
#include "callhub/net/lldp/lldp.h"

namespace {

void start_dhcp(const str& interface) {
    dhcp::clients[interface].start(interface);
}

void stop_dhcp(const str& interface) {
    dhcp::clients[interface].stop();
}

void set_static(const str& interface, const str& address, const str& netmask, const str& gateway) {
    dhcp& client = dhcp::clients[interface];
    client.stop();
    client.interface_name = interface;
    client.set(address, netmask, str(), gateway);
}

void start_dhcp6(const str& interface) {
    dhcp6::clients[interface].start(interface);
}

void stop_dhcp6(const str& interface) {
    dhcp6::clients[interface].stop();
}

} // namespace

bring_up_dhcp_calls lldp_dhcp_calls = {start_dhcp, stop_dhcp, set_static, start_dhcp6, stop_dhcp6};
