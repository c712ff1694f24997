#include "callhub/net/dhcp/bring_up.h"

#include "callhub/net/dhcp/dhcp.h"
#include "callhub/net/dhcp/dhcp6.h"
#include "callhub/shell/startup.h"
#include "platform/platform.h"
#include "runtime/log/log.h"

// 802.1X, LLDP-MED and the VLAN that a switch may name come before this once they are there; until then the
// clients start on the plain interface at once.
void start_dhcp_clients() {
    const str name = platform::ethernet_interface();
    if (name.empty()) return;
    log_line(LOG_NETWORK, 5, "Starting DHCP on %s", name);
    if (system_ipv4) dhcp::clients[name].start(name);
    if (system_ipv6) dhcp6::clients[name].start(name);
}
