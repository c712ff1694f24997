// Requests and responses within a call's dialog (RFC 3261, 12-15): the response template, the request
// template of an incoming dialog, routing along the route list, CANCEL, ACK and BYE, and the hang-up.
#include "callhub/call/call.h"
#include "callhub/dect/call_messages.h"
#include "callhub/dect/handset_info.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/invite_answers.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/text/header_values.h"

namespace {

// What Allow names where a call refuses a method with 405: MESSAGE is taken outside calls only.
const str c_methods_in_call =
    "INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, INFO, UPDATE";

// A Route URI as a Request-URI: without the headers and the method parameter that it may not carry there
// (RFC 3261, 19.1.1).
sip_uri as_request_uri(const sip_uri& route) {
    sip_uri uri = route;
    uri.parse();
    if (uri.headers.empty() && !uri.has_parameter("method")) return uri;
    uri.headers.clear();
    for (auto it = uri.parameters.begin(); it != uri.parameters.end();) {
        if (it->name.icmp("method"))
            it = uri.parameters.erase(it);
        else
            ++it;
    }
    uri.changed = true;
    return uri;
}

void remove_reliability_headers(sip_message& response) {
    response.remove_other_header("RSeq", str::null);
    response.remove_other_header("Require", str::null);
}

} // namespace

void call::prepare_response(sip_message& response, const sip_message& request) {
    response.clear();
    response.is_request = false;
    response.method = sip_message::c_version;
    response.call_id = request.call_id;
    response.from = request.from;
    response.to = request.to;
    response.cseq = request.cseq;
    response.cseq_method = request.cseq_method;
    response.via = request.via;
    response.set_other_header("Supported", "k", "100rel, replaces, norefersub");
    // Where the identity has a GRUU its PBX routes by it; otherwise our Contact echoes the request-URI.
    if (is_identity(identity) && uses_gruu(user_pbxtype[identity]) && !registrations[identity].gruu.empty()) {
        registrations[identity].set_contact(response);
    } else {
        response.contact.clear();
        response.contact.push_back(from_to_spec(request.request_uri));
    }
    response.socket = request.socket;
    response.source = request.source;
    response.source_transport = request.source_transport;
    response.record_route = request.record_route;
    response.identity = request.identity;
    for (const str& value : request.get_other_headers("History-Info", str::null, true, ','))
        response.add_other_header("History-Info", str::null, value);
}

// The in-dialog slot made afresh from the dialog request, with the From and To that the dialog has now.
sip_message& call::new_in_dialog_request() {
    sip_message& request = slots[slot_in_dialog];
    init_dialog_request(request, dialog_request());
    request.from = dialog_request().from;
    request.to = dialog_request().to;
    return request;
}

// The dialog as we see it: From and To exchanged, the peer's Contact as target (RFC 3261, 12.1.1).
void call::init_dialog_request(sip_message& request, const sip_message& invite) {
    request = sip_message(m_invite, invite.to, invite.from, invite.call_id, m_invite);
    request.identity = identity;
    request.set_other_header("Supported", "k", "100rel, replaces, norefersub");
    // The Contact of our responses in this dialog, so that the peer's target for us stays the same.
    request.contact.clear();
    request.contact.push_back(from_to_spec(invite.request_uri));
    request.socket = invite.socket;
}

void call::process_headers(const sip_message& request) {
    for (const str& value : request.get_other_headers("Supported", "k", true, ','))
        if (value.get_field(0, ';').strip(str::lws).tolower() == "100rel") flags.reliable_provisional = true;
    for (const str& value : request.get_other_headers("Require", str::null, true, ','))
        if (value.get_field(0, ';').strip(str::lws).tolower() == "100rel") flags.reliable_provisional = true;
    if (request.get_other_header(c_alert_info, str::null) == c_alert_info_mode_intercom) {
        // An intercom call opens the handset's microphone unasked: a stranger's just rings.
        if (flags.through_server)
            flags.intercom = true;
        else
            log_line(LOG_SIP_CALL, 4, "CALL:%d intercom from %s ignored: not our server", index,
                     utils::readable_ip(request.source));
    }
    const str expires = request.get_other_header("Session-Expires", "x").get_field(0, ';').strip(str::lws);
    if (expires.is_number()) {
        // value() wraps at 32 bits, so a long text counts as the longest interval.
        const int seconds = expires.length() > 9 ? max_session_interval_s : expires.value();
        if (seconds > 0)
            session_interval_s = seconds < max_session_interval_s ? seconds : max_session_interval_s;
    }
    // A new Contact is the new remote target (RFC 3261, 12.2.2); after a Record-Route it ends the new list.
    const bool route_set = !request.record_route.empty();
    if (route_set) {
        pd.set_route(request.record_route);
        flags.route_from_peer = true;
    }
    if (!request.contact.empty()) {
        if (route_set)
            pd.push_back_route(request.contact.front());
        else
            pd.set_remote_target(request.contact.front());
    }
}

void call::send_request(sip_message& request) {
    if (request.method != m_ack) {
        ++local_cseq;
        request.cseq = local_cseq;
        request.cseq_method = request.method;
    }
    if (request.method != m_prack) request.remove_other_header("RAck", str::null);
    request.identity = identity;
    request.challenge_count = 0;
    // An OCS server routes the dialog itself until the media path is settled.
    const bool route_headers = !is_ocs() || ice.ice_active;
    if (route_request(request, pd.route, flags.route_from_peer, route_headers)) call_sender(request);
}

// The request-URI, Route headers and next hop that a route list gives a request: straight to a lone entry,
// through a loose router with the rest as Route headers, or to a strict router with the target in the
// request-URI (RFC 3261, 12.2.1.1). False for an empty list, which sends nothing.
bool call::route_request(sip_message& request, const slist<from_to_spec>& route, bool route_from_peer,
                         bool route_headers) {
    if (route.empty()) return false;
    request.route.clear();
    auto it = route.begin();
    const from_to_spec& first = *it;
    first.parse();
    if (route.size() == 1) {
        request.request_uri = first.uri;
        request.next_hop = first.uri;
    } else if (first.uri.has_parameter(c_lr)) {
        request.next_hop = first.uri;
        int position = 0;
        for (const from_to_spec& entry : route) {
            entry.parse();
            if (++position == route.size())
                request.request_uri = entry.uri;
            else
                request.route.push_back(entry);
        }
        if (!route_headers) request.route.clear();
    } else if (route_from_peer) {
        // A strict router takes the request by its Request-URI; the rest of the route set follows in Route,
        // and the remote target last (RFC 3261, 12.2.1.1).
        request.request_uri = as_request_uri(first.uri);
        request.next_hop = request.request_uri;
        const from_to_spec& target = route.back();
        for (++it; &*it != &target; ++it) request.route.push_back(*it);
        target.parse();
        request.route.push_back(from_to_spec(target.uri));
    } else {
        // [outbound proxy, target] or [target, target]: the proxy, if any, takes the request as it is.
        request.next_hop = first.uri;
        ++it;
        it->parse();
        request.request_uri = it->uri;
        for (++it; it != route.end(); ++it) request.route.push_back(*it);
    }
    return true;
}

void call::send_cancel_ack(sip_message& message, bool new_transaction) {
    sip_message& invite = dialog_request();
    if (invite.destination.empty()) {
        invite.retransmit_timer.clear();
        return;
    }
    message.cseq = invite.cseq;
    message.next_hop = sip_uri(utils::readable_ip(invite.destination.address, true), invite.destination.port,
                               invite.destination_transport);
    if (new_transaction) {
        message.branch = ";branch=z9hG4bK-" + utils::generate_randpat(branch_random_length);
        send_request(message);
        return;
    }
    message.branch = invite.branch;
    message.route = invite.route;
    message.request_uri = invite.request_uri;
    invite.retransmit_timer.clear();
    call_sender(message);
}

void call::send_cancel() {
    sip_message& cancel = slots[slot_cancel];
    cancel.method = m_cancel;
    cancel.cseq_method = m_cancel;
    send_cancel_ack(cancel, false);
}

void call::send_ack(bool for_2xx) {
    sip_message& ack = slots[slot_ack];
    ack.method = m_ack;
    ack.cseq_method = m_ack;
    send_cancel_ack(ack, for_2xx);
}

void call::send_bye() {
    sip_message& bye = slots[slot_in_dialog];
    // A request of the dialog made afresh: what only the INVITE carries (Replaces, Referred-By, Alert-Info
    // ...) stays out of it.
    const from_to_spec from = bye.from;
    const from_to_spec to = bye.to;
    init_dialog_request(bye, dialog_request());
    bye.from = from;
    bye.to = to;
    if (is_identity(identity)) registrations[identity].set_contact(bye);
    bye.method = m_bye;
    bye.body.clear();
    bye.content_type.clear();
    pd.set_state(state_bye_sent);
    send_request(bye);
}

// The handset is released too, or it would go on showing a call that no longer exists.
void call::end_with_bye() {
    hangup(true);
    send_bye();
    clear_handset_related();
    set_cleanup_timer(cleanup_t1_count * retry_t1);
}

// The 2xx or the ACK that owed the answer to our offer brought none that we can use: the call would stand
// without sound (RFC 3261, 13.2.1 and 13.3.1.4; RFC 3264, 5).
void call::end_without_answer() {
    log_line(LOG_SIP_CALL, 4, "Call %d: no usable SDP answer, the call ends", index + 1);
    answer_expected = false;
    answer_unusable = false;
    end_with_bye();
}

void call::send_response(sip_message& response, int status, const char* reason) {
    response.status = status;
    response.reason = reason;
    // A refusal outlives the record, which is often freed with it: it is repeated until its ACK, and a
    // repeated INVITE gets it again rather than ringing anew. So does the 200 to a BYE, for a BYE that comes
    // again.
    if ((response.cseq_method == m_invite && status >= 300) ||
        (response.cseq_method == m_bye && status == 200))
        send_kept_invite_answer(response, call_sender);
    else
        call_sender(response);
}

void call::handset_hangup() {
    if (is_identity(identity))
        handle_action_url_handset(user_action_onhook[identity], "On hook", handset, identity);
    free_turn_resources();
    cmd_reset_call(index, true);
    switch (state()) {
    case state_invite_sent:
        pd.set_state(state_cancel_sent);
        send_cancel();
        keep_invite_for_late_forks();
        break;
    case state_dialing:
    case state_outgoing_wait_port:
    case state_outgoing_failed:
    case state_remote_ended:
        // Nothing more is owed to the network: the record is free for the handset's next call at once.
        clear();
        return;
    case state_incoming_wait_port:
    case state_ringing: {
        sip_message& response = invite_response();
        remove_reliability_headers(response);
        response.remove_other_header("Supported", "k");
        // The refusal is kept beyond the record, which is free at once.
        send_response(response, 486, "Busy Here");
        // A waiting call rejected with a key leaves the handset with its other call.
        hangup(false);
        clear();
        return;
    }
    case state_connected:
        if (is_handset_slot(handset) && !call_list_entry.empty())
            add_to_list(flags.incoming ? reg_handsets[handset].received_list
                                       : reg_handsets[handset].dialled_list);
        if (awaits_ack()) {
            // The callee may say BYE only once its 2xx is acknowledged (RFC 3261, 15): the ACK sends it,
            // or the end of the 2xx's transaction does. Meanwhile the record is no longer the handset's.
            flags.bye_after_ack = true;
            clear_handset_related();
            handset = -1;
            pd.set_channel(no_channel);
            set_cleanup_timer((transaction_t1_count + cleanup_t1_count) * retry_t1);
            return;
        }
        send_bye();
        break;
    default: break;
    }
    clear_handset_related();
    set_cleanup_timer(cleanup_t1_count * retry_t1);
}

bool call::awaits_ack() const {
    const sip_message& answer = invite_response();
    return flags.incoming && answer.status >= 200 && answer.status < 300 && !answer.completed &&
           answer.transaction_timer.active();
}

void call::process_cancel_request(const sip_message& cancel) {
    sip_message& response = slots[slot_cancel_response];
    if (cancel.cseq != 0 && cancel.cseq == response.cseq && response.status != 0) {
        if (!cancel.local) call_sender(response);
        return;
    }
    prepare_response(response, cancel);
    if (!cancel.local)
        send_response(response, 200, "Ok");
    else
        response.status = 200;
    if (cancel.local) {
        // Our 2xx was never acknowledged: the call ends with a BYE, and the handset is released.
        send_bye();
        set_cleanup_timer(cleanup_t1_count * retry_t1);
        hangup(false);
    } else if (state() == state_ringing || state() == state_incoming_wait_port ||
               state() == state_replacing) {
        // After our final response the CANCEL only gets its 200 (RFC 3261, 9.2).
        sip_message& invite_answer = invite_response();
        invite_answer.add_user_agent();
        remove_reliability_headers(invite_answer);
        send_response(invite_answer, 487, "Request Terminated");
        set_cleanup_timer(cleanup_t1_count * retry_t1);
        hangup(cancel_enters_call_lists(cancel));
    }
}

// A CANCEL whose Reason says that the call was completed elsewhere (RFC 3326: protocol SIP, a cause below
// 300) was not missed here.
bool call::cancel_enters_call_lists(const sip_message& cancel) {
    for (const str& value : cancel.get_other_headers("Reason", str::null, true, ',')) {
        if (value.get_field(0, ';').strip(str::lws) != "SIP") continue;
        const str cause = get_list_element(value.get_rest(1, ';'), "cause", ';').strip(str::lws);
        return !(cause.is_number() && cause.length() <= 3 && cause.value() < 300);
    }
    return true;
}

void call::process_cancel_response(const sip_message& response) {
    sip_message& cancel = slots[slot_cancel];
    if (!cancel.transaction_timer.active()) return;
    if (response.status >= 200) cancel.completed = true;
    cancel.retransmit_timer.clear();
}

void call::process_other_request(const sip_message& request) {
    sip_message& response = slots[slot_other_response];
    if (request.method != m_ack && request.cseq != 0 && request.cseq == response.cseq &&
        request.cseq_method == response.cseq_method && request.call_id == response.call_id) {
        call_sender(response);
        return;
    }
    if (request.method == m_update) {
        process_update_request(request);
        return;
    }
    process_sdp(request);
    if (request.method == m_ack) {
        // A matching ACK ends the retransmission of our final response whatever its timers say.
        sip_message& answer = invite_response();
        if (request.cseq == answer.cseq) {
            answer.completed = true;
            answer.retransmit_timer.clear();
            answer.transaction_timer.clear();
            const bool owed = answer_owed_in_ack && answer.status < 300 && state() == state_connected;
            answer_owed_in_ack = false;
            if (flags.bye_after_ack) {
                flags.bye_after_ack = false;
                send_bye();
                set_cleanup_timer(cleanup_t1_count * retry_t1);
            } else if (owed && (answer_expected || answer_unusable)) {
                end_without_answer();
            }
        }
        return;
    }
    prepare_response(response, request);
    if (request.method == m_bye) {
        send_response(response, 200, "Ok");
        set_cleanup_timer(cleanup_t1_count * retry_t1);
        hangup(true);
        hand_over_to_referred_call();
        return;
    }
    if (request.method == m_options) {
        response.set_other_header("Allow", str::null, c_allowed_methods);
        send_response(response, 200, "Ok");
        return;
    }
    if (request.method == m_prack || request.method == m_info || request.method == m_notify) {
        send_response(response, 200, "Ok");
        if (request.method == m_notify) process_transfer_notify(request);
        return;
    }
    // A method that we know and do not take within a call (RFC 3261, 8.2.1); the unknown ones, and
    // SUBSCRIBE, were refused before they came here.
    response.set_other_header("Allow", str::null, c_methods_in_call);
    send_response(response, 405, "Method Not Allowed");
}

// Only a call that runs through our server answers a challenge, and then only our server's: a direct call's
// peer, or a proxy that it put in the route, would get a digest of the password to crack at leisure.
bool call::answer_challenge(sip_message& request, const sip_message& response) {
    if (!flags.through_server) {
        log_line(LOG_SIP_CALL, 4,
                 "CALL:%d challenge from %s not answered: the call is not through our server", index,
                 utils::readable_ip(response.source));
        return false;
    }
    return registrations[identity].handle_challenge(request, response, challenge, local_cseq);
}

void call::process_other_response(const sip_message& response) {
    sip_message& request = slots[slot_in_dialog];
    if (!request.transaction_timer.active() && !(response.local && response.cseq == request.cseq)) return;
    if (response.status >= 200) request.completed = true;
    request.retransmit_timer.clear();
    if (response.status >= 400 && response.status < 500 && is_identity(identity) && !response.local) {
        if (!flags.route_set_fixed) request.to.remove_tag();
        if (answer_challenge(request, response)) return;
    }
    if (response.cseq_method == m_refer) process_refer_response(response);
    // A call ended by a transfer has released its handset already (state 10) when its BYE is answered.
    if (response.cseq_method == m_bye &&
        (state() == state_bye_sent || (state() == state_remote_ended && response.status >= 200))) {
        clear();
        return;
    }
    process_sdp(response);
}

void call::process_request(sip_message& request) {
    process_headers(request);
    if (request.method == m_invite)
        process_invite_request(request);
    else if (request.method == m_cancel)
        process_cancel_request(request);
    else if (request.method == m_refer)
        process_refer_request(request);
    else
        process_other_request(request);
}

void call::process_response(const sip_message& response) {
    if (response.cseq_method == m_invite)
        process_invite_response(response);
    else if (response.cseq_method == m_cancel)
        process_cancel_response(response);
    else
        process_other_response(response);
}
