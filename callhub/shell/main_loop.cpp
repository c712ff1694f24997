#include "callhub/shell/main_loop.h"

#include "callhub/directory/ldap.h"
#include "callhub/net/dhcp/dhcp.h"
#include "callhub/net/dhcp/dhcp6.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/net/lldp/lldp.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/download/tftpclient.h"
#include "callhub/shell/download/webclient.h"
#include "callhub/sip/transport/transport.h"
#include "callhub/web/http_request.h"
#include "callhub/web/packet_capture.h"
#include "runtime/loop/select_set.h"

namespace {

// One line for each owner, in this order: SIP UDP listeners, DNS sockets, NTP slots, web listeners, LDAP
// lookups, DHCPv4 and DHCPv6 clients, LLDP and EAPOL sockets, packet capture, SIP UDP client sockets, SIP
// TCP and TLS connections, web connections, HTTP client requests (first freeing those that finished in the
// pass before), TFTP client requests (the same), and the command link last.
void collect_sockets(select_set& sets) {
    collect_sip_listeners(sets);
    dns_resolver::collect_sockets(sets);
    ntp_client::collect_sockets(sets);
    collect_http_listeners(sets);
    ldap::collect_sockets(sets);
    dhcp::collect_sockets(sets);
    dhcp6::collect_sockets(sets);
    lldp::collect_sockets(sets);
    pcap_prepare_select(sets);
    collect_sip_connections(sets);
    collect_http_connections(sets);
    webclient::collect_sockets(sets);
    tftpclient::collect_sockets(sets);
    sets.watch_read(command_fd);
}

// One line for each owner, in an order of its own: the listeners and lookups first, then the download
// clients, the web listeners, the SIP connections, the web connections, packet capture and the command link.
void serve_sockets(const select_set& ready) {
    serve_sip_listeners(ready);
    dns_resolver::serve_sockets(ready);
    ntp_client::serve_sockets(ready);
    ldap::serve_sockets(ready);
    dhcp::serve_sockets(ready);
    dhcp6::serve_sockets(ready);
    lldp::serve_sockets(ready);
    webclient::serve_sockets(ready);
    tftpclient::serve_sockets(ready);
    serve_http_listeners(ready);
    serve_sip_connections(ready);
    serve_http_connections(ready);
    pcap_after_select(ready);
    if (ready.readable(command_fd)) process_command();
}

} // namespace

void main_loop_pass() {
    select_set sets;
    collect_sockets(sets);
    sets.wait_and_serve(serve_sockets);
}

void run_main_loop() {
    for (;;) main_loop_pass();
}
