#include "callhub/identity/check_sync_hook.h"
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/identity/registration.h"
#include "runtime/net/socket.h"

check_sync_hook provisioning_check_sync;

namespace {

const str c_summary_type = "application/simple-message-summary";

str media_type(const sip_message& message) {
    return message.content_type.get_field(0, ";").strip(" \t\r\n");
}

// The address by which the device reaches a host given as a literal; empty for a name.
str own_address_toward(const str& host) {
    const str literal = host.strip("[]");
    if (literal.empty() || utils::need_dns(literal)) return {};
    const str local = utils::get_ip_adr(utils::compact_ip(literal), default_interface_index);
    return local.empty() ? str::null : utils::readable_ip(local, true);
}

bool matches_by_user(int identity, const str& user, const str& host) {
    if (!user_active[identity] || user_name[identity] != user) return false;
    if (user_pbxtype[identity] == pbxtype_tahi) return true;
    return user_pbxtype[identity] == pbxtype_asterisk && own_address_toward(host) == host;
}

// Provisioning's decision, when start-up has connected it.
std::optional<check_sync_decision> check_sync_of(int identity, const sip_message& notify) {
    if (!provisioning_check_sync.decide) return std::nullopt;
    return provisioning_check_sync.decide(identity, notify.get_other_header(c_event, "o"));
}

} // namespace

int registration::find(const sip_message& request) {
    request.request_uri.parse();
    const str line = request.request_uri.get_parameter(sip_uri::c_line);
    if (!line.empty()) {
        for (int i = 0; i < identity_count; ++i)
            if (registrations[i].line == line) return i;
        return -1;
    }
    const str host = request.request_uri.host.tolower();
    for (int i = 0; i < identity_count; ++i)
        if (matches_by_user(i, request.request_uri.user, host)) return i;
    return -1;
}

// Any port of those addresses: a server's requests need not leave from the port that ours went to. The
// line and the user name are in every INVITE we send, so they prove nothing.
bool registration::is_server_address(const str& address) const {
    if (address.empty()) return false;
    if (address == flow_address.address) return true;
    if (address == reg.destination.address) return true;
    return is_identity(identity) && address == mwi_subscriptions[identity].subscribe.destination.address;
}

// A check-sync event is answered before its action runs, so that the answer leaves before a restart.
bool registration::process_notify(const sip_message& notify) {
    if (!is_from_server(notify)) {
        answer(notify_answer, 403, "Forbidden", notify);
        return false;
    }
    if (const auto check_sync = check_sync_of(identity, notify)) {
        answer(notify_answer, check_sync->status, check_sync->reason, notify);
        if (provisioning_check_sync.carry_out) provisioning_check_sync.carry_out(check_sync->action);
        return true;
    }
    if (media_type(notify).icmp(c_roaming_self_type)) {
        handle_prov_response(notify);
        answer(notify_answer, 200, "Ok", notify);
        return true;
    }
    if (!media_type(notify).icmp(c_summary_type)) {
        answer(notify_answer, 415, "Unsupported Media Type", notify);
        return false;
    }
    mwi_subscriptions[identity].set_body(notify.body);
    answer(notify_answer, 200, "Ok", notify);
    return true;
}

void registration::answer(sip_message& slot, int status, const str& reason, const sip_message& request) {
    slot.clear();
    slot.initialize(status, reason, request);
    slot.identity = identity;
    identity_send(slot);
}

int find_logged_in_hs(const str& ipui) {
    if (ipui.empty()) return -1;
    for (int i = 0; i < identity_count; ++i)
        if (user_ipui[i] == ipui) return i;
    return -1;
}

int registration::get_first_logged_in() {
    for (const registered_handset& handset : reg_handsets)
        if (handset.logged) return find_logged_in_hs(handset.ipui);
    return -1;
}

int registration::find_first_registration(const str& ipui) {
    if (ipui.empty()) return -1;
    for (int i = 0; i < identity_count; ++i)
        if (user_ipui[i] == ipui && registrations[i].is_registered() && user_active[i]) return i;
    return -1;
}

int registration::find_identity_data(const str& ipui) {
    if (ipui.empty()) return -1;
    const int registered = find_first_registration(ipui);
    if (registered >= 0) return registered;
    for (int i = 0; i < identity_count; ++i)
        if (user_ipui[i] == ipui && user_active[i]) return i;
    return -1;
}
