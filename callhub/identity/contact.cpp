/*
 * Builds the Contact a registration sends, reads the registrar's answer and keeps the flow open.
 * set_contact marks the address with `line`; binding_expires and learn_gruu look for that mark in
 * the returned Contacts, and for PBX types that use a GRUU, the one found replaces the address
 * from then on. Separately, arm_keep_alive starts a timer whose callback, refresh_procedure, sends
 * a keep-alive and arms it again.
 */
#include "callhub/identity/device_ids.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/identity/registration.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/log/log.h"
#include "runtime/text/header_values.h"

namespace {

const str c_placeholder_address = "{x-pre-adr}";
const str c_placeholder_port = "{x-pre-port}";
const str c_placeholder_transport = "{x-pre-trans}";
const str c_expires = "expires";
const str c_gruu = "gruu";

// The Contact's own parameter wins over the Expires header: expires=120 in the Contact and 3600 in
// the header give 120.
int expires_of(const from_to_spec& contact, const sip_message& response) {
    const str parameter = contact.extract_parameter(c_expires);
    return (parameter.empty() ? response.expires : parameter).value();
}

// RFC 5626, 4.4.1: a double CRLF on the connection of the flow, when it is still open.
void send_keep_alive_on_stream(const ip_port& flow) {
    static const str double_crlf = "\r\n\r\n";
    // No connection is opened here: when none is found nothing is sent, and refresh_procedure
    // still arms the next period.
    sip_tcp_connection* connection = sip_tcp_connections.lookup(utils::readable_ip(flow));
    if (connection) connection->send(double_crlf);
}

} // namespace

// RFC 5626, 4.2 and RFC 5627, 4: one Contact with our line, reg-id and instance, or the GRUU once known.
void registration::set_contact(sip_message& message) {
    const int i = identity;
    if (is_identity(i) && uses_gruu(user_pbxtype[i]) && !gruu.empty()) {
        from_to_spec value(gruu);
        value.gruu = gruu;
        message.contact.clear();
        message.contact.push_back(value);
        return;
    }
    sip_uri address(sip_uri::c_sip, user_name[i], c_placeholder_address, c_placeholder_port);
    address.set_parameter(sip_uri::c_transport, c_placeholder_transport);
    address.set_parameter(sip_uri::c_line, line);
    from_to_spec value(address);
    if (user_pbxtype[i] != pbxtype_ocs) {
        // A reg-id means something to a registrar only together with an instance, so without a
        // user_uid both are left out.
        if (!user_uid[i].empty()) {
            value.add_parm("reg-id", "1");
            value.add_parm(sip_uri::c_sip_instance, "<" + user_uid[i] + ">");
        }
    } else {
        value.add_parm("reg-id", "1");
        value.add_parm("proxy", "replace");
        value.add_parm("q", "1.0");
        value.add_parm(sip_uri::c_sip_instance, "<" + make_instance_uuid(i) + ">");
        message.set_other_header("Allow-Events", str::null, "dialog");
        message.set_other_header("X-Real-IP", str::null, c_placeholder_address);
        message.set_other_header("ms-keep-alive", str::null, "UAC;hop-hop=yes");
    }
    message.contact.clear();
    message.contact.push_back(value);
}

// A bare host is a loose router (RFC 3261, 16.12.1.1); a URI with a scheme is taken as written.
sip_uri registration::get_outbound_proxy() const {
    if (!is_identity(identity)) return {};
    sip_uri proxy(user_outbound[identity]);
    proxy.parse();
    // A proxy entered with a scheme gets no lr added, so it is a loose route only if the setting
    // says so itself.
    if (!proxy.scheme.empty()) return proxy;
    proxy.scheme = sip_uri::c_sip;
    proxy.set_parameter(c_lr, str::null);
    proxy.changed = true;
    return proxy;
}

// Gives 0 when no binding is ours. A single Contact counts as ours without a look at its line;
// among several only an equal line does, as the others may belong to other devices on the account.
int binding_expires(const sip_message& response, const str& line) {
    const int count = response.contact.size();
    if (count == 0) return 0;
    if (count == 1) return expires_of(response.contact.front(), response);
    if (!line.empty()) {
        for (const from_to_spec& contact : response.contact) {
            contact.parse();
            if (contact.uri.get_parameter(sip_uri::c_line) == line) return expires_of(contact, response);
        }
    }
    log_line(LOG_SIP_REG, 4, "Registrar returned %d bindings, but no \"line\" parameter matches", count);
    return 0;
}

// The first Contact with our line decides: if it has no gruu parameter, a GRUU learned earlier is
// emptied. If no Contact matches, the earlier one stays.
void registration::learn_gruu(const sip_message& response) {
    for (const from_to_spec& contact : response.contact) {
        contact.parse();
        if (get_list_element(contact.uri.serialize(), sip_uri::c_line, ';') != line) continue;
        gruu = contact.extract_parameter(c_gruu).strip('"');
        break;
    }
    if (gruu.empty()) log_line(LOG_GENERAL, 1, "GRUU not set");
}

void registration::refresh_procedure(int identity) {
    if (!is_identity(identity)) return;
    registration& entry = registrations[identity];
    log_line(LOG_SIP_REG, 9, "Outbound keepalive");
    if (is_stream(entry.flow_transport))
        send_keep_alive_on_stream(entry.flow_address);
    else
        send_stun_binding(entry.flow_address);
    entry.arm_keep_alive();
}

void registration::arm_keep_alive() {
    const int period = is_stream(flow_transport) ? refresh_outbound_tcp : refresh_outbound_udp;
    keep_alive_timer.callback(rtimestamp::s2ticks(period), callback_argument(refresh_procedure, identity));
}
