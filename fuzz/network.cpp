// What the network bring-up reads from the wire, through the clients that read it: DHCPv4 and DHCPv6 answers
// (carrying the client's own transaction id, so that they get past it), LLDP frames, EAPOL frames and NTP
// answers. The first byte chooses the reader and the state its client is in; each piece is one packet.
#include "callhub/net/dhcp/dhcp.h"
#include "callhub/net/dhcp/dhcp6.h"
#include "callhub/net/dns/dns_message.h"
#include "callhub/net/eapol/eapol_frame.h"
#include "callhub/net/lldp/lldp.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/net/ntp/ntp_packet.h"
#include "fuzz/support.h"

namespace {

const str interface = str("fuzz0");

// The packet with `id` written over its bytes from `at`, when it is long enough to have them.
str with_id(const str& packet, int at, const str& id) {
    if (packet.length() < at + id.length()) return packet;
    return packet.substr(0, at) + id + packet.substr(at + id.length());
}

void dhcp_answers(int state, const std::vector<str>& packets) {
    dhcp& client = dhcp::clients[interface];
    client.interface_name = interface;
    client.state = static_cast<dhcp::state_type>(state % 6);
    client.xid = str("\x11\x22\x33\x44");
    for (const str& packet : packets) {
        (void)dhcp_packet(packet);
        client.process_data(with_id(packet, 4, client.xid));
        fuzz_advance_ms(1000);
    }
    client.stop();
    dhcp::clients.clear();
}

void dhcp6_answers(int state, const std::vector<str>& packets) {
    dhcp6& client = dhcp6::clients[interface];
    client.interface_name = interface;
    client.state = static_cast<dhcp6::state_t>(state % 8);
    client.transaction_id = str("\x0a\x0b\x0c");
    client.client_duid = str("\x00\x03\x00\x01\x02\x00\x00\x00\x00\x01");
    for (const str& packet : packets) {
        (void)dhcp6_packet(packet);
        client.process_message(with_id(packet, 1, client.transaction_id));
        fuzz_advance_ms(1000);
    }
    client.stop();
    dhcp6::clients.clear();
}

void bring_up_frames(int state, bool eapol, const std::vector<str>& frames) {
    lldp& client = lldp::clients[interface];
    client.interface_name = interface;
    client.state = state % 4;
    for (const str& frame : frames) {
        if (eapol) {
            (void)parse_eapol_packet(frame);
            client.process_eap(frame);
        } else {
            (void)lldp_packet(frame);
            client.process_lldp(frame);
        }
        fuzz_advance_ms(1000);
    }
    client.stop();
    lldp::clients.clear();
}

void ntp_answers(const std::vector<str>& packets) {
    static ntp_client client;
    const ip_port server{utils::compact_ip("192.0.2.30"), 123};
    for (const str& packet : packets) {
        (void)parse_ntp_answer(packet);
        client.process_packet(packet, server);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::vector<str> packets = fuzz_pieces(data + 2, size - 2);
    switch (data[0] % 6) {
    case 0: dhcp_answers(data[1], packets); break;
    case 1: dhcp6_answers(data[1], packets); break;
    case 2: bring_up_frames(data[1], false, packets); break;
    case 3: bring_up_frames(data[1], true, packets); break;
    case 4: ntp_answers(packets); break;
    case 5:
        for (const str& packet : packets) (void)parse_dns_answer(packet);
        break;
    }
    fuzz_run_timers();
    return 0;
}
