// SIP from the network, through the receive path into registrations and calls. Each piece is one datagram;
// a second passes between them, and the timers that the dialog armed run at the end.
#include "callhub/call/call.h"
#include "callhub/sip/transport/transport.h"
#include "fuzz/support.h"
#include "runtime/net/socket.h"

namespace {

// Our To tag is random, and a request that names another one belongs to no dialog of ours. The seeds'
// requests within a dialog name it "our1", so each call takes that tag as its own.
void name_our_tags() {
    for (call& c : calls) {
        if (c.state() == call::state_free) continue;
        from_to_spec& ours = c.dialog_request().from;
        ours.parse();
        ours.tag = "our1";
        ours.changed = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const descriptor socket = utils::open_udp_socket(0, false);
    const ip_port caller{utils::compact_ip("192.0.2.20"), 5060};
    bool from_registrar = false;
    for (const str& datagram : fuzz_pieces(data, size)) {
        process_pdu(socket, datagram, from_registrar ? fuzz_peer() : caller, transport_type::udp);
        name_our_tags();
        from_registrar = !from_registrar;
        fuzz_advance_ms(1000);
    }
    fuzz_run_timers();
    fuzz_reset_calls();
    return 0;
}
