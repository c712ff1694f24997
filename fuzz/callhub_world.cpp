/*
 * Sets up callhub for the fuzz targets with one active user and a matching handset, and replaces
 * the call sender with a function that transmits nothing. fuzz_start_callhub runs first;
 * fuzz_reset_calls then clears the way between inputs by running call::init again.
 */
#include <cstdlib>

#include "callhub/call/call.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/provisioning/check_sync.h"
#include "callhub/shell/settings/setting_table.h"
#include "fuzz/support.h"
#include "runtime/net/socket.h"

namespace {

void drop_message(sip_message& message) {
    if (message.is_request) {
        message.destination = fuzz_peer();
        message.destination_transport = transport_type::udp;
    }
}

} // namespace

ip_port fuzz_peer() {
    return {utils::compact_ip("192.0.2.10"), 5060};
}

void fuzz_start_callhub() {
    apply_setting_defaults();
    init_identities();
    user_active[0] = true;
    user_name[0] = "alice";
    user_host[0] = "192.0.2.10";
    user_ipui[0] = "0123456789";
    reg_handsets[0].ipui = "0123456789";
    // Static, so the socket stays open after the return and the port in media_adr remains taken.
    static descriptor media = utils::open_loopback_socket(0);
    media_adr = utils::get_sockname(media);
    if (!open_command_link(0)) std::abort();
    call_sender = drop_message;
    provisioning_check_sync = {decide_check_sync, carry_out_check_sync};
    call::init();
}

void fuzz_reset_calls() {
    call::init();
}
