// The SIP switchboard: every received message, and every answer that the transport makes for itself, comes
// through process_pdu() and goes to exactly one owner.
#include "callhub/call/call.h"
#include "callhub/call/quality_report.h"
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/identity/registration.h"
#include "callhub/net/stun_message.h"
#include "callhub/security/ntlm.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/invite_answers.h"
#include "callhub/sip/transport/refusals.h"
#include "callhub/sip/transport/routing.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/net/socket.h"
#include "runtime/text/encoding.h"
#include "runtime/text/header_values.h"

namespace {

constexpr int min_message_bytes = 5;
constexpr int to_tag_length = 6;

// The one message that every local answer is built in.
sip_message local_answer;

// The Binding request last sent to each outbound flow, and the address that each flow last reported.
smap<str, str> stun_requests;    // readable flow: transaction id
smap<str, str> mapped_addresses; // readable flow: raw MAPPED-ADDRESS

bool is_stun(const str& bytes) {
    return bytes[0] < 2 && bytes[1] == 1;
}

void on_udp_stun(const str& bytes, const ip_port& source) {
    stun_packet packet;
    if (!packet.parse(bytes) || packet.type != stun::binding_response) return;
    const str flow = utils::readable_ip(source);
    const str* expected = stun_requests.lookup(flow);
    if (!expected || *expected != packet.transaction_id) return;
    stun_requests.erase(flow);

    const str mapped = packet.attribute(stun::mapped_address);
    if (mapped.empty()) return;
    str& last = mapped_addresses[flow];
    if (!last.empty() && last != mapped) {
        log_line(LOG_GENERAL, 4, "Mapped address for outbound registration changed");
        for (registration& identity : registrations) identity.setting_changed();
    }
    last = mapped;
}

// Every answer from here carries a To tag, as a UAS owes one (RFC 3261, 8.2.6.2): `to_tag` when given, else a
// new one; a request within a dialog brings its own.
void answer_locally(const sip_message& request, int status, const str& reason, const header& extra = {},
                    const str& to_tag = {}) {
    local_answer.clear();
    local_answer.initialize(status, reason, request);
    local_answer.source = request.source;
    local_answer.source_transport = request.source_transport;
    local_answer.to.parse();
    if (local_answer.to.tag.empty() && !local_answer.to.text.strip(str::lws).empty()) {
        local_answer.to.tag = to_tag.empty() ? utils::generate_randpat(to_tag_length) : to_tag;
        local_answer.to.changed = true;
    }
    if (request.method == m_options) {
        local_answer.set_other_header("Allow", str(), c_allowed_methods);
        local_answer.set_other_header("Supported", "k", supported_options());
    }
    if (!extra.name.empty()) local_answer.set_other_header(extra.name, str(), extra.value);
    if (request.method == m_invite && status >= 300)
        send_kept_invite_answer(local_answer, send_packet);
    else
        send_packet(local_answer);
}

void refuse(const sip_message& request, const refusal& answer) {
    log_line(LOG_SIP_OTHER, 4, "Refused %s with %d %s", request.method, answer.status, answer.reason);
    answer_locally(request, answer.status, answer.reason, answer.extra);
}

// A new call for the identity, when the table has a free record.
void offer_call(sip_message& invite, int identity) {
    const int index = call::find_free_call();
    if (index == no_call) {
        answer_locally(invite, 503, "Service Unavailable");
        return;
    }
    calls[index].setup_call(invite, identity);
}

void dispatch_invite(sip_message& invite) {
    invite.to.parse();
    invite.to.tag = utils::generate_randpat(to_tag_length);
    invite.to.changed = true;
    const int identity = registration::find(invite);
    if (is_identity(identity)) {
        offer_call(invite, identity);
        return;
    }
    invite.request_uri.parse();
    const str& user = invite.request_uri.user;
    log_line(LOG_GENERAL, 4, "call with user:%s", user);
    if (user.empty() || user.find('.') > 0) {
        log_line(LOG_GENERAL, 4, "call with ip: trying first registered handset");
        const int logged_in = registration::get_first_logged_in();
        if (is_identity(logged_in)) {
            offer_call(invite, logged_in);
            return;
        }
    }
    answer_locally(invite, 404, "Not Found");
}

// A request of a dialog or transaction that no call holds (RFC 3261, 9.2 and 12.2.2).
bool for_unknown_dialog(const sip_message& request) {
    const str& method = request.method;
    if (method == m_bye || method == m_info || method == m_prack || method == m_update || method == m_notify)
        return true;
    request.to.parse();
    return !request.to.tag.empty();
}

// A request that no call took and that no identity owns.
void dispatch_outside_calls(sip_message& request) {
    const str& method = request.method;
    if (method == m_ack) return;
    if (method == m_cancel) {
        // The INVITE was answered already; RFC 3261, 9.2 still owes the CANCEL its 200, with that answer's
        // To tag.
        if (const sip_message* answer = kept_invite_answer_for(request)) {
            answer->to.parse();
            answer_locally(request, 200, "Ok", {}, answer->to.tag);
        } else {
            refuse(request, no_such_dialog());
        }
    } else if (for_unknown_dialog(request)) {
        refuse(request, no_such_dialog());
    } else if (method == m_invite) {
        dispatch_invite(request);
    } else if (method == m_options) {
        answer_locally(request, 200, "Ok");
    } else if (method == m_message) {
        answer_locally(request, 404, "Not Found");
    } else {
        refuse(request, method_not_allowed());
    }
}

void dispatch_request(sip_message& request) {
    mark_via(request);
    // A repeated INVITE that we refused gets that answer again, and its ACK ends the repeats.
    if (kept_invite_answer_takes(request)) return;
    // What the transport made itself (the CANCEL of an unacknowledged 2xx) is for a call alone: nobody
    // outside is answered for it. An ACK is never answered (RFC 3261, 17.2.1).
    if (!request.local) {
        refusal answer = malformed(request);
        if (!answer) answer = unserved(request);
        if (answer) {
            if (request.method != m_ack) refuse(request, answer);
            return;
        }
    }
    // Requests within a call go to it first.
    const int index = call::find_for_message(request);
    if (index != no_call) {
        log_line(LOG_SIP_CALL, 7, "Received request for channel %d", index + 1);
        calls[index].process_request(request);
        return;
    }
    if (request.local) return;
    const str& method = request.method;
    if (method == m_notify || method == m_message) {
        const int identity = registration::find(request);
        if (is_identity(identity)) {
            // Each answers the request itself, whether it obeys it or not.
            if (method == m_notify)
                registrations[identity].process_notify(request);
            else
                registrations[identity].process_message(request);
            return;
        }
    }
    dispatch_outside_calls(request);
}

bool identity_takes(const sip_message& response) {
    for (int i = 0; i < identity_count; ++i) {
        if (registrations[i].handle_response(response)) return true;
        if (user_pbxtype[i] == pbxtype_ocs && (registrations[i].handle_prov_response(response) ||
                                               registrations[i].handle_service_response(response)))
            return true;
        if (mwi_subscriptions[i].handle_response(response)) return true;
    }
    return false;
}

void dispatch_response(const sip_message& response) {
    if (identity_takes(response) || qos_report_takes(response) || call::other_fork_takes(response)) return;
    const int index = call::find_for_message(response);
    if (index != no_call) {
        log_line(LOG_SIP_CALL, 7, "Received response for channel %d", index + 1);
        calls[index].process_response(response);
        return;
    }
    log_line(LOG_GENERAL, 3, "No request found for response with Call-ID %s", response.call_id);
}

bool names_loopback(const str& host) {
    return host.icmp("localhost") || (!utils::need_dns(host) && utils::is_loopback(utils::compact_ip(host)));
}

// Parameters at ';' outside double quotes, each stripped, empty ones left out.
slist<str> split_parameters(const str& text) {
    slist<str> items;
    bool quoted = false;
    int start = 0;
    for (int at = 0; at <= text.length(); ++at) {
        if (at < text.length() && text[at] == '"') quoted = !quoted;
        if (at < text.length() && (quoted || text[at] != ';')) continue;
        const str item = text.substr(start, at - start).strip(str::lws);
        if (!item.empty()) items.push_back(item);
        start = at + 1;
    }
    return items;
}

} // namespace

void process_pdu(int socket, const str& bytes, const ip_port& source, transport_type transport) {
    if (bytes.length() < min_message_bytes) return;
    if (is_stun(bytes)) {
        if (transport == transport_type::udp) on_udp_stun(bytes, source);
        return;
    }
    sip_message message(bytes);
    message.source = source;
    message.source_transport = transport;
    message.socket = socket;
    message.local = source.address.empty();
    // Without a Via there is nowhere to answer (RFC 3261, 18.2.2), and a response that we cannot match is
    // nobody's (RFC 3261, 18.1.2). What the transport made itself is whole, and may carry the Via of a
    // request that never found a transport.
    if (message.local ? message.call_id.empty() || message.via.empty()
                      : !via_readable(message) || (!message.is_request && !response_readable(message)))
        return;
    if (!message.local) add_trace(message.cseq_method, utils::readable_ip(transport, source), "Rx", bytes);
    if (message.is_request)
        dispatch_request(message);
    else
        dispatch_response(message);
}

void mark_via(sip_message& request) {
    if (request.via.empty() || request.local) return;
    const str source = utils::readable_ip(request.source.address, false);
    const str port(request.source.port);
    const via_parts via = split_via(request.via.front());
    const bool differs = !get_via_adr(via.sent_by).icmp(source);
    const bool from_loopback = utils::is_loopback(request.source.address);

    // A received parameter is ours to write (RFC 3261, 18.2.1), and a peer elsewhere cannot send our answer
    // to our own loopback through maddr.
    str parameters;
    bool rport = false, rebuilt = false;
    for (const str& item : split_parameters(via.parameters)) {
        const int equals = item.find('=');
        const str name = (equals < 0 ? item : item.substr(0, equals)).strip(str::lws);
        str kept = item;
        if (name.icmp("rport")) {
            kept = "rport=" + port;
            rport = true;
        } else if (name.icmp("received") || (name.icmp("maddr") && !from_loopback &&
                                             names_loopback(item.substr(equals + 1).strip(str::lws)))) {
            rebuilt = true;
            continue;
        }
        parameters += (parameters.empty() ? "" : ";") + kept;
    }
    if (!rport && !rebuilt && !differs) return;

    str value = rport || rebuilt
                    ? via.protocol + " " + via.sent_by + (parameters.empty() ? str() : ";" + parameters)
                    : request.via.front();
    if (differs) {
        if (!rport) value += ";rport=" + port;
        value += ";received=" + source;
    }
    request.via.front() = value;
}

void send_stun_binding(const ip_port& flow) {
    const int socket = utils::ipv6(flow.address) ? int(fd_sip_udp6) : int(fd_sip_udp4);
    if (!utils::valid_socket(socket) || flow.empty()) return;
    stun_packet request(stun::binding_request, str());
    utils::send_udp_packet(socket, flow, request.serialize());
    stun_requests[utils::readable_ip(flow)] = request.transaction_id;
}

void process_icmp(int, const ip_port& peer) {
    log_line(LOG_NETWORK, 5, "Received ICMP from %s", utils::readable_ip(peer));
    // The messages of calls take no part.
    for (const registration& identity : registrations) {
        utils::check_icmp(identity.reg, peer);
        for (const sip_message* request : identity.ocs.messages()) utils::check_icmp(*request, peer);
    }
}

void utils::check_icmp(const sip_message& request, const ip_port& peer) {
    if (!request.transaction_timer.active() || request.completed ||
        request.destination_transport != transport_type::udp || request.destination != peer)
        return;
    const sip_message answer(503, "Service Unavailable", request);
    process_pdu(request.socket, answer.serialize(peer.address, transport_type::udp), peer,
                transport_type::udp);
}

void on_transaction_timeout(sip_message& request) {
    if (request.completed) return;
    request.retransmit_timer.clear();
    stop_route(request);
    sip_message answer(408, "Request Timeout", request);
    answer.local = true;
    const str text = answer.serialize(request.destination.address, request.destination_transport);
    process_pdu(request.socket, text, ip_port(), request.destination_transport);
}

void on_ack_timeout(sip_message& response) {
    if (response.completed || response.contact.empty()) return;
    log_line(LOG_SIP_CALL, 3, "Did not receive ACK, disconnecting the call");
    response.retransmit_timer.clear();
    sip_message cancel(m_cancel, response.from, response.to, response.call_id, m_cancel);
    cancel.cseq = static_cast<uint32_t>(utils::rand() & first_cseq_mask);
    response.contact.front().parse();
    cancel.request_uri = response.contact.front().uri;
    cancel.via = response.via;
    const str text = cancel.serialize(response.destination.address, response.destination_transport);
    process_pdu(response.socket, text, ip_port(), response.destination_transport);
}

void sign_ntlm(sip_message& message) {
    if (!is_identity(message.identity)) return;
    ntlm_data& association = registrations[message.identity].ntlm;
    if (association.state < ntlm_data::authenticate_sent) return;
    if (association.state == ntlm_data::authenticate_sent) {
        // The message that carried the AUTHENTICATE goes unsigned; the association lives so long.
        association.state = 0;
        association.reset_timer.callback(rtimestamp::s2ticks(ntlm_data::reset_after_s),
                                         {registration::reset_ntlm_state, message.identity});
        return;
    }
    if (++association.state < 0) {
        association.reset();
        return;
    }
    str random_bytes;
    for (int i = 0; i < 2; ++i) {
        const int value = utils::rand();
        random_bytes += static_cast<char>(value & 0xff);
        random_bytes += static_cast<char>((value >> 8) & 0xff);
    }
    const str crand = utils::bin2hex(random_bytes);
    const str buffer = message.ntlm_buffer(crand, static_cast<unsigned>(association.state), association.realm,
                                           association.targetname, association.version);
    const str response = ntlm_type2_msg::signature(buffer, association.signing_key);
    message.remove_other_header("Authorization", str::null);
    message.add_other_header(
        "Authorization", str::null,
        str::sprintf("NTLM qop=%s, realm=%s, opaque=%s, targetname=%s, crand=%s, cnum=%s, response=%s",
                     quoted_string("auth"), quoted_string(association.realm),
                     quoted_string(association.opaque), quoted_string(association.targetname),
                     quoted_string(crand), quoted_string(str(association.state)), quoted_string(response)));
}

bool identity_is_ocs(int identity) {
    return is_identity(identity) && user_pbxtype[identity] == pbxtype_ocs;
}

void notify_stream_closed(int socket, bool after_alert) {
    // After an alert the identities on that connection try again at once rather than after a minute.
    const int usual = retry_registration;
    if (after_alert) retry_registration = quick_retry_s;
    registration::notify_tcp_close(socket);
    retry_registration = usual;
}

namespace {

// The identities send through the transport unless a test holds their sender.
[[maybe_unused]] const bool identities_send = (identity_sender = send_packet, true);

} // namespace
