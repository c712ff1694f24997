#include "callhub/identity/registration.h"

#include <algorithm>

#include "callhub/identity/device_ids.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/pbx_types.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"

registration registrations[identity_count];
int retry_registration = usual_retry_s;
int refresh_outbound_udp = 20;
int refresh_outbound_tcp = 100;
bool registration_led = false;

const str c_event = "Event";
const str c_mailbox = "M";

namespace {

const str c_supported = "Supported";
const str c_authorization = "Authorization";
const str c_proxy_authorization = "Proxy-Authorization";
const str c_unregister = "0";

str supported_for(const str& pbx_type) {
    if (pbx_type == pbxtype_quenzo) return "outbound, path, buttons";
    if (pbx_type == pbxtype_ocs) return "path, gruu-10";
    return "path, outbound, gruu";
}

// On when every active identity is registered, and at least one is active.
void update_registration_led() {
    bool any_active = false, all_registered = true;
    for (int i = 0; i < identity_count; ++i) {
        if (!user_active[i]) continue;
        any_active = true;
        all_registered = all_registered && registrations[i].is_registered();
    }
    const bool on = any_active && all_registered;
    if (on == registration_led) return;
    registration_led = on;
    if (notices_to_handsets.led) notices_to_handsets.led(on);
}

} // namespace

void registration::init() {
    for (int i = 0; i < identity_count; ++i) registrations[i].identity = i;
    start_resend_settings_every_hour();
}

void init_identities() {
    registered_handset::init();
    registration::init();
    mwi_subscription::init();
}

void register_all_identities() {
    for (registration& entry : registrations) entry.setting_changed();
}

void ntlm_data::reset() {
    realm.clear();
    targetname.clear();
    opaque.clear();
    signing_key.clear();
    state = no_association;
    reset_timer.clear();
    version = 0;
}

str registration::get_name() const {
    return user_realname[identity].empty() ? user_name[identity] : user_realname[identity];
}

void registration::set_from(from_to_spec& value) const {
    value.parse();
    value.display_name = user_realname[identity];
    value.uri.parse();
    value.uri.scheme = sip_uri::c_sip;
    value.uri.user = user_name[identity];
    value.uri.host = user_host[identity];
    value.uri.changed = true;
    value.changed = true;
}

void route_through_outbound(sip_message& request, int identity) {
    request.route.clear();
    if (user_outbound[identity].empty()) {
        request.next_hop = sip_uri("sip:" + user_host[identity]);
        return;
    }
    request.next_hop = sip_uri(user_outbound[identity]);
    if (request.next_hop.has_parameter(c_lr)) request.route.push_back(from_to_spec(request.next_hop));
}

void registration::setting_changed() {
    set_next_registration(retry_registration);
    const int i = identity;
    if (user_active[i] && !user_name[i].empty() && !user_host[i].empty()) {
        build_register();
        identity_send(reg);
        return;
    }
    if (is_registered()) send_unregistration();
    set_registered_until(0);
}

// The stored message is not emptied: what is not set here keeps its earlier value.
void begin_identity_request(sip_message& request, const str& method, int identity, str& line) {
    from_to_spec address;
    registrations[identity].set_from(address);
    request.is_request = true;
    request.method = method;
    request.call_id = utils::generate_randpat(identity_callid_length) + "@velk";
    line = utils::generate_randpat(identity_tag_length);
    request.from = address;
    request.to = address;
    request.cseq = static_cast<uint32_t>(utils::rand() & first_cseq_mask);
    request.cseq_method = method;
    request.identity = identity;
    request.expires = str(user_expiry[identity]);
    request.from.tag = utils::generate_randpat(identity_tag_length);
    if (user_pbxtype[identity] == pbxtype_ocs) request.from.epid = get_epid(identity);
}

void end_identity_request(sip_message& request, int identity) {
    request.add_user_agent();
    registrations[identity].set_contact(request);
    route_through_outbound(request, identity);
    request.remove_other_header(c_authorization, str::null);
    request.remove_other_header(c_proxy_authorization, str::null);
    request.challenge_count = 0;
    request.completed = false;
}

void registration::build_register() {
    const int i = identity;
    flow_transport = transport_type::none;
    flow_address = {};
    server_realms.clear();
    gruu.clear();
    ntlm.init();
    ocs.init();

    begin_identity_request(reg, m_register, i, line);
    reg.request_uri = sip_uri(sip_uri::c_sip, str::null, user_host[i], str::null);
    reg.set_other_header(c_supported, str::null, supported_for(user_pbxtype[i]));
    end_identity_request(reg, i);
}

void registration::send_unregistration() {
    reg.from.tag = utils::generate_randpat(identity_tag_length);
    ++reg.cseq;
    reg.expires = c_unregister;
    reg.completed = false;
    identity_send(reg);
}

// A new From tag at each refresh, as servers have long seen from us.
void registration::send_registration() {
    reg.from.tag = utils::generate_randpat(identity_tag_length);
    ++reg.cseq;
    if (!next_expires.empty()) reg.expires = next_expires;
    reg.completed = false;
    identity_send(reg);
    set_next_registration(retry_registration);
}

void registration::renew_registration(int identity) {
    if (!is_identity(identity)) return;
    registration& entry = registrations[identity];
    if (entry.is_registered())
        entry.send_registration();
    else
        entry.setting_changed();
}

// A refresh asks for twice the period and goes out after it, half-way through what was granted.
void registration::set_next_registration(int period_s) {
    const int period = std::max(period_s, 1);
    next_expires = str(2 * period);
    renewal_timer.callback(rtimestamp::s2ticks(period), callback_argument(renew_registration, identity));
}

void registration::set_registered_until(int seconds, int code, const str& reason) {
    if (seconds < 1)
        registered_until.clear();
    else
        registered_until.callback(rtimestamp::s2ticks(seconds),
                                  callback_argument(registered_until_expired, identity));
    status_text = str::sprintf("%d %s", code, reason);
    update_registration_led();
}

void registration::set_registered_until(int) {
    registered_until.clear();
    status_text.clear();
    update_registration_led();
}

void registration::registered_until_expired(int identity) {
    if (is_identity(identity)) registrations[identity].set_registered_until(0);
}

str registration::status() const {
    if (!renewal_timer.active()) return status_text;
    return status_text + (status_text.empty() ? "" : " ") + str::sprintf("(%d s)", renewal_timer.seconds());
}

void registration::link_loss() {
    for (registration& entry : registrations) {
        entry.set_next_registration(retry_registration);
        entry.set_registered_until(0);
    }
}

// Descriptor numbers are reused, so only a REGISTER that went out on a stream can have lost its connection.
void registration::notify_tcp_close(int socket) {
    for (registration& entry : registrations) {
        if (!entry.is_registered() || entry.reg.socket != socket) continue;
        if (!is_stream(entry.reg.destination_transport)) continue;
        log_line(LOG_GENERAL, 5, "Connection for identity %d closed", entry.identity + 1);
        entry.set_next_registration(retry_registration);
        entry.set_registered_until(0);
    }
}
