// The two SERVICE requests of an OCS identity: its location profile, whose rules become the dial plan, and
// the credentials of the media relay with the relay's address, which its calls allocate TURN relays with.
// The credentials are asked for again when they run out.
#include <algorithm>

#include "callhub/identity/registration.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/net/address.h"
#include "runtime/text/encoding.h"
#include "runtime/text/xml_tree.h"

namespace {

const str c_internet = "internet";

str stripped_content(const xml_tree& element, const char* name) {
    str value;
    element.get_subelements(name, value);
    return value.strip(str::lws);
}

// The children of an element, one by one, the blanks between them skipped.
template <class Visit>
void each_child(const str& body, const Visit& visit) {
    for (str rest = body; !rest.strip(str::lws).empty();) {
        const xml_tree child(xml_tree::get_segment(rest).strip(str::lws));
        if (!child.get_name().empty()) visit(child);
    }
}

} // namespace

void registration::request_location_profile() {
    sip_message& request = ocs.location_profile.message;
    const sip_uri own(sip_uri::c_sip, user_name[identity], user_host[identity], str::null);
    begin_ocs_request(ocs.location_profile, m_service, own, ++ocs.service_cseq, false);
    request.request_uri = sip_uri(own.serialize() + ";gruu;opaque=app:locationprofile:get;default");
    request.content_type = c_location_profile_type;
    request.set_other_header("Accept", str::null, c_location_profile_type);
    request.body.clear();
    identity_send(request);
}

void registration::request_mras_credentials() {
    if (ocs.mras_uri.empty()) return;
    sip_message& request = ocs.mras.message;
    if (ocs.mras.call_id.empty()) request.clear();
    begin_ocs_request(ocs.mras, m_service, sip_uri(ocs.mras_uri), ++ocs.service_cseq, false);
    const str id = xml_tree::txt2xml(ocs.mras.call_id);
    const str from = xml_tree::txt2xml(request.from.uri.serialize());
    request.content_type = c_mras_type;
    request.body =
        str::sprintf("<request requestID=\"%s\" from=\"%s\" version=\"1.0\" to=\"%s\" route=\"directip\" "
                     "xmlns=\"http://schemas.microsoft.com/2006/09/sip/mrasp\" "
                     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><credentialsRequest "
                     "credentialsRequestID=\"%s\">"
                     "<identity>%s</identity><location>internet</location></credentialsRequest></request>",
                     id, from, xml_tree::txt2xml(ocs.mras_uri), id, from);
    identity_send(request);
}

void registration::refresh_mras_credentials(int index) {
    if (is_identity(index)) registrations[index].request_mras_credentials();
}

bool registration::handle_service_response(const sip_message& response) {
    ocs_state::request* kind = ocs_state::answered_by(response.call_id, {&ocs.mras, &ocs.location_profile});
    if (!kind || response.is_request) return false;

    kind->message.retransmit_timer.clear();
    if (response.status >= 200) kind->message.completed = true;
    if (response.status == 200) {
        const xml_tree root(response.body, true);
        if (root.get_name() == "response")
            take_credentials(root);
        else if (root.get_name() == "LocationProfileDescription")
            apply_dialplan(handle_localtion_profile(root));
    } else if (response.status >= 400) {
        log_line(LOG_SIP_OTHER, 9, "Unable to obtain MRAS credentials (%d %s)", response.status,
                 response.reason);
        ocs.mras_enabled = false;
    }
    return true;
}

void registration::take_credentials(const xml_tree& root) {
    str answer;
    root.get_subtree("credentialsResponse", answer);
    bool relay_found = false;
    each_child(answer, [&](const xml_tree& child) {
        if (child.get_name() == "credentials") {
            const str user_name64 = stripped_content(child, "username");
            ocs.mras_user_name = utils::decode64(user_name64);
            ocs.mras_password = utils::decode64(stripped_content(child, "password"));
            ocs.mras_duration_s = stripped_content(child, "duration").value();
        } else if (child.get_name() == "mediaRelayList") {
            each_child(child.get_body(), [&](const xml_tree& relay) {
                if (relay_found || !(relay.get_name() == "mediaRelay")) return;
                if (!(stripped_content(relay, "location") == c_internet)) return;
                const str address = stripped_content(relay, "directIPAddress");
                // A name here would become 0.0.0.0: such a relay is passed over.
                if (address.empty() || utils::need_dns(address)) return;
                relay_found = true;
                ocs.media_relay.address = utils::compact_ip(address);
                if (const str port = stripped_content(relay, "udpPort"); !port.empty())
                    ocs.media_relay.port = port.value();
            });
        }
    });
    log_line(LOG_SIP_OTHER, 9, "mras_username: %s", utils::encode64(ocs.mras_user_name));
    log_line(LOG_SIP_OTHER, 9, "mras_duration: %d", ocs.mras_duration_s);
    log_line(LOG_SIP_OTHER, 9, "mras_host: %s", utils::readable_ip(ocs.media_relay));
    // A duration of 0 or none would ask again at once, after every answer.
    ocs.mras_refresh_timer.callback(
        rtimestamp::s2ticks(std::max(ocs.mras_duration_s, ocs_state::min_refresh_s)),
        callback_argument(refresh_mras_credentials, identity));
}
