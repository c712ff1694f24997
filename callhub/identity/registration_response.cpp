#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/identity/registration.h"
#include "runtime/log/log.h"

namespace {

const str c_min_expires = "Min-Expires";
const str c_require = "Require";
const str c_outbound = "outbound";

bool keeps_challenge_count(const str& pbx_type) {
    return pbx_type == pbxtype_ocs;
}

} // namespace

// Only the answer to the request in flight counts: a duplicate of an earlier one has another CSeq.
bool registration::handle_response(const sip_message& response) {
    if (response.call_id != reg.call_id || reg.call_id.empty()) return false;
    if (response.cseq != reg.cseq || !response.cseq_method.icmp(m_register)) return true;

    const int status = response.status;
    if (status >= 200) reg.completed = true;
    if (status == 200) {
        if (uses_gruu(user_pbxtype[identity])) learn_gruu(response);
        if (!keeps_challenge_count(user_pbxtype[identity])) reg.challenge_count = 0;
    }
    reg.retransmit_timer.clear();
    if (status < 200) return true;

    if (status == 423 && follow_min_expires(response)) return true;
    if (status >= 400 && status <= 499) {
        unsigned scratch = 0;
        if (handle_challenge(reg, response, challenge, scratch)) return true;
    }
    set_next_registration(retry_registration);
    learn_flow(response);
    if (status >= 300) {
        log_line(LOG_SIP_REG, 5, "Registration on identity %d failed. Retry in %d seconds", identity + 1,
                 retry_registration);
        set_registered_until(0, status, response.reason);
        return true;
    }
    // Whatever bindings the registrar still lists, ours is gone.
    if (reg.expires == "0") {
        keep_alive_timer.clear();
        set_registered_until(0);
        return true;
    }
    renew_after_success(response);
    return true;
}

// RFC 3261, 10.2.8: a registrar asks for more time than we offered. Less would only loop.
bool registration::follow_min_expires(const sip_message& response) {
    constexpr int shortest_min_expires_s = 60;
    const str minimum = response.get_other_header(c_min_expires, str::null).strip(" \t\r\n");
    if (minimum.empty() || minimum.value() < shortest_min_expires_s || minimum.value() <= reg.expires.value())
        return false;
    next_expires = minimum;
    send_registration();
    return true;
}

void registration::learn_flow(const sip_message& response) {
    if (response.status < 300) {
        flow_transport = response.source_transport;
        flow_address = response.source;
        return;
    }
    if (flow_transport == transport_type::none && flow_address.empty()) return;
    log_line(LOG_SIP_REG, 5, "Clearing outbound proxy for registration %d", identity + 1);
    flow_transport = transport_type::none;
    flow_address = {};
}

void registration::renew_after_success(const sip_message& response) {
    const int granted = binding_expires(response, line);
    if (granted <= 0) return;
    set_next_registration(granted / 2);
    set_registered_until(granted, response.status, response.reason);

    const bool outbound = response.get_header_set(c_require, str::null, true, ',', true).contains(c_outbound);
    if (outbound)
        arm_keep_alive();
    else
        keep_alive_timer.clear();

    if (user_pbxtype[identity] != pbxtype_ocs && !mwi_subscriptions[identity].is_active())
        mwi_subscriptions[identity].setting_changed();
    if (user_pbxtype[identity] == pbxtype_ocs && ocs.mras_uri.empty()) request_inband_provisioning();
}
