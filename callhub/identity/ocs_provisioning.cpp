// In-band provisioning of an OCS identity: after each registration, until the server has named its relay
// service, a SUBSCRIBE with Expires 0 whose 200 answer carries the server's configuration; then the two
// service requests (ocs_services.cpp) and the roaming-self subscription, which stays subscribed.
#include <algorithm>

#include "callhub/identity/device_ids.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/text/xml_tree.h"

namespace {

const str c_provisioning_body =
    "<provisioningGroupList xmlns=\"http://schemas.microsoft.com/2006/09/sip/provisioninggrouplist\">"
    "<provisioningGroup name=\"ServerConfiguration\"/><provisioningGroup name=\"meetingPolicy\"/>"
    "<provisioningGroup name=\"ucPolicy\"/></provisioningGroupList>";
const str c_roaming_self_body =
    "<roamingList xmlns=\"http://schemas.microsoft.com/2006/09/sip/roaming-self\">"
    "<roaming type=\"categories\"/><roaming type=\"containers\"/>"
    "<roaming type=\"subscribers\"/></roamingList>";

// A value from the server: stripped, and absent when a blank or a control character is left inside it, so
// that nothing it holds can reach a request line or a header.
str server_value(const xml_tree& group, const char* name) {
    str value;
    group.get_subelements(name, value);
    value = value.strip(str::lws);
    for (int at = 0; at < value.length(); ++at)
        if (value[at] <= ' ' || value[at] == 0x7f) return str();
    return value;
}

} // namespace

void ocs_state::init() {
    for (request* kind : {&provisioning, &roaming_self, &location_profile, &mras}) {
        kind->call_id.clear();
        kind->cseq = 0;
        kind->message.clear();
    }
    service_cseq = 0;
    for (str* value : {&internal_server_url, &external_server_url, &mras_uri, &conference_factory_uri,
                       &location_profile_uri, &voice_mail_uri, &mras_user_name, &mras_password})
        value->clear();
    mras_enabled = true;
    mras_refresh_timer.clear();
    roaming_self_refresh_timer.clear();
    mras_duration_s = 0;
    media_relay = {};
}

ocs_state::request* ocs_state::answered_by(const str& call_id, std::initializer_list<request*> requests) {
    for (request* kind : requests)
        if (!kind->call_id.empty() && call_id == kind->call_id) return kind;
    return nullptr;
}

// What every OCS request of the identity shares: its own Call-ID, From with tag and endpoint id, the
// identity (so that the transport signs it) and the outbound proxy, or the request-URI, as next hop.
void registration::begin_ocs_request(ocs_state::request& kind, const str& method, const sip_uri& target,
                                     unsigned cseq, bool tagged) {
    sip_message& request = kind.message;
    request.is_request = true;
    request.method = method;
    if (kind.call_id.empty()) kind.call_id = utils::generate_randpat(identity_callid_length) + "@velk";
    request.call_id = kind.call_id;
    request.from = from_to_spec();
    set_from(request.from);
    if (tagged) {
        request.from.tag = utils::generate_randpat(identity_tag_length);
        request.from.epid = get_epid(identity);
    }
    request.to = from_to_spec(target);
    request.request_uri = target;
    request.cseq = cseq;
    request.cseq_method = method;
    request.identity = identity;
    request.add_user_agent();
    set_contact(request);
    request.route.clear();
    request.next_hop = user_outbound[identity].empty() ? target : sip_uri(user_outbound[identity]);
    request.challenge_count = 0;
    request.completed = false;
}

void registration::subscribe_ocs(ocs_state::request& kind, const str& event, const str& type, int expires_s,
                                 const str& body) {
    kind.message.clear();
    const sip_uri own(sip_uri::c_sip, user_name[identity], user_host[identity], str::null);
    begin_ocs_request(kind, m_subscribe, own, ++kind.cseq, true);
    sip_message& request = kind.message;
    request.expires = str(expires_s);
    request.set_other_header(c_event, "o", event);
    request.set_other_header("Accept", str::null, type);
    request.set_other_header("Supported", "k", c_piggyback_support);
    request.content_type = type;
    request.body = body;
    identity_send(request);
}

void registration::request_inband_provisioning() {
    subscribe_ocs(ocs.provisioning, c_inband_prov_event, c_inband_prov_type, 0, c_provisioning_body);
}

void registration::request_roaming_self() {
    subscribe_ocs(ocs.roaming_self, c_roaming_self_event, c_roaming_self_type,
                  ocs_state::roaming_self_expires_s, c_roaming_self_body);
}

void registration::refresh_roaming_self(int index) {
    if (is_identity(index)) registrations[index].request_roaming_self();
}

bool registration::handle_prov_response(const sip_message& message) {
    ocs_state::request* kind =
        ocs_state::answered_by(message.call_id, {&ocs.provisioning, &ocs.roaming_self});
    if (!kind) return false;

    if (!message.is_request) {
        // Any answer ends the retransmission; a final one the transaction.
        kind->message.retransmit_timer.clear();
        if (message.status >= 200) kind->message.completed = true;
    }
    if (message.is_request ? message.method == m_notify : message.status == 200) {
        const xml_tree root(message.body, true);
        if (root.get_name() == "provisionGroupList")
            take_server_configuration(root);
        else if (root.get_name() == "roamingData")
            arm_roaming_self_refresh(message);
    } else if (!message.is_request && message.status >= 400) {
        log_line(LOG_SIP_OTHER, 9, "Unable to retrieve inband provisioning data (%d %s)", message.status,
                 message.reason);
    }
    return true;
}

void registration::take_server_configuration(const xml_tree& root) {
    for (const xml_tree& group : root.children()) {
        if (!(group.get_name() == "provisionGroup") ||
            !(group.get_attribute("name") == "ServerConfiguration"))
            continue;
        ocs.internal_server_url = server_value(group, "absInternalServerUrl");
        ocs.external_server_url = server_value(group, "absExternalServerUrl");
        ocs.mras_uri = server_value(group, "mrasUri");
        ocs.conference_factory_uri = server_value(group, "focusFactoryUri");
        ocs.location_profile_uri = server_value(group, "ucLocationProfile");
        ocs.voice_mail_uri = server_value(group, "voiceMailUri");
        // Only what the server names replaces a setting: an answer without it keeps the configured one.
        if (!ocs.conference_factory_uri.empty()) user_conference_uri[identity] = ocs.conference_factory_uri;
        if (!ocs.voice_mail_uri.empty()) user_mailbox[identity] = ocs.voice_mail_uri;
    }
    log_line(LOG_SIP_OTHER, 9, "absInternalServerUrl: %s", ocs.internal_server_url);
    log_line(LOG_SIP_OTHER, 9, "absExternalServerUrl: %s", ocs.external_server_url);
    log_line(LOG_SIP_OTHER, 9, "mrasUri: %s", ocs.mras_uri);
    log_line(LOG_SIP_OTHER, 9, "focusFactoryUri: %s", ocs.conference_factory_uri);
    log_line(LOG_SIP_OTHER, 9, "ucLocationProfile: %s", ocs.location_profile_uri);
    log_line(LOG_SIP_OTHER, 9, "voiceMailUri: %s", ocs.voice_mail_uri);

    if (!ocs.mras_uri.empty() && ocs.mras_enabled && !ocs.mras_refresh_timer.active())
        request_mras_credentials();
    if (!ocs.location_profile_uri.empty()) request_location_profile();
    request_roaming_self();
}

void registration::arm_roaming_self_refresh(const sip_message& message) {
    if (ocs.roaming_self_refresh_timer.active()) return;
    const int granted = message.expires.empty() ? ocs_state::roaming_self_expires_s : message.expires.value();
    ocs.roaming_self_refresh_timer.callback(rtimestamp::s2ticks(std::max(granted, ocs_state::min_refresh_s)),
                                            callback_argument(refresh_roaming_self, identity));
}
