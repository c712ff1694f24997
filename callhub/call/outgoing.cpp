// A number dialled on a handset becomes an INVITE dialog: the identity that places it, emergency numbers and
// the intercom star code, the INVITE and the templates made from it, the offer once voxpipe has the ports,
// and every response to the INVITE (RFC 3261, 13.2.2).
#include "callhub/call/call.h"
#include "callhub/dect/call_messages.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/refusals.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"
#include "runtime/text/header_values.h"

namespace {

constexpr int tag_length_chars = 6;
constexpr int max_rseq_digits = 10; // RSeq is at most 2^31 - 1 (RFC 3262, 7.1)

bool requires_100rel(const sip_message& response) {
    for (const str& value : response.get_other_headers("Require", str::null, true, ','))
        if (value.get_field(0, ';').strip(str::lws).tolower() == "100rel") return true;
    return false;
}

} // namespace

bool is_emergency_number(const str& number) {
    for (int i = 0; !emergency_numbers.get_rest(i, " ").empty(); ++i) {
        const str entry = emergency_numbers.get_field(i, ' ').strip(str::lws);
        if (!entry.empty() && entry == number) return true;
    }
    return false;
}

str emergency_host(int identity, const str& number) {
    if (!is_identity(identity)) return {};
    if (registrations[identity].is_registered() || !is_emergency_number(number))
        return get_via_adr(user_host[identity]);
    const str proxy = emergency_proxy.starts_with("sip:") ? emergency_proxy.substr(4) : emergency_proxy;
    return get_via_adr(proxy);
}

void call::handset_dial(int for_identity, const str& number) {
    if (state() != state_dialing) return;
    const bool emergency = choose_outgoing_identity(for_identity, number);
    log_line(LOG_DECT, 5, "handset_dial()::call %d Registration %d", index + 1, identity + 1);
    if (!is_identity(identity)) {
        cmd_setup_rtp(index);
        start_ending_tone(tone_congestion);
        return;
    }

    sip_message& invite = new_invite();
    str target = number;
    const str& prefix = user_starcode_prefix[identity];
    if (target.starts_with(prefix)) {
        target = target.substr(prefix.length());
        invite.set_other_header(c_alert_info, str::null, c_alert_info_mode_intercom);
    }
    if (!emergency) target = registrations[identity].process_user_input(target, is_ocs());
    set_dialled_uri(invite, target);
    address_invite(invite, target);
    route_invite(invite, emergency);
    copy_invite_templates(invite);
    ask_for_ports(invite);
}

// True for an emergency number that no identity of the handset would place: the call then goes out on the
// handset's own identity, registered or not.
bool call::choose_outgoing_identity(int for_identity, const str& number) {
    identity = for_identity;
    if (identity == -1) identity = find_first_outgoing_identity(handset);
    if (identity != -1 || !is_emergency_number(number) || !is_handset_slot(handset)) return false;
    identity = find_logged_in_hs(reg_handsets[handset].ipui);
    return true;
}

sip_message& call::new_invite() {
    sip_message& invite = dialog_request();
    invite = sip_message();
    invite.is_request = true;
    invite.method = m_invite;
    invite.cseq_method = m_invite;
    return invite;
}

void call::set_dialled_uri(sip_message& invite, const str& target) {
    const bool ocs = user_pbxtype[identity] == pbxtype_ocs;
    if (target.leftstr(4) == "sip:") {
        invite.request_uri = sip_uri(target);
        invite.request_uri.parse();
        if (!ocs || utils::is_e164(target)) invite.request_uri.set_parameter("user", "phone");
    } else {
        invite.request_uri = sip_uri(sip_uri::c_sip, target, emergency_host(identity, target),
                                     get_via_port(user_host[identity]));
        if (user_phone[identity] && (!ocs || utils::is_e164(target)))
            invite.request_uri.set_parameter("user", "phone");
    }
}

// A new Call-ID, and the To and the Contact of the request-URI's dialog.
void call::address_invite(sip_message& invite, const str& shown_name) {
    invite.call_id = utils::generate_randpat(call_id_length);
    invite.to = from_to_spec(invite.request_uri);
    invite.to.parse();
    invite.to.display_name = shown_name;
    invite.to.changed = true;
    remote_display = shown_name;
    registrations[identity].set_contact(invite);
}

// The route list is [emergency proxy, target], [target, target] or [outbound proxy, target].
void call::route_invite(sip_message& invite, bool emergency) {
    pd.clear_route();
    flags.route_from_peer = false;
    pd.route.push_front(from_to_spec(invite.request_uri));
    if (emergency) {
        invite.from = str("<sip:{x-pre-adr}:{x-pre-port}>");
        pd.route.push_front(from_to_spec(emergency_proxy));
    } else {
        registrations[identity].set_from(invite.from);
        if (user_outbound[identity].empty())
            pd.route.push_front(from_to_spec(invite.request_uri));
        else
            pd.route.push_front(from_to_spec(registrations[identity].get_outbound_proxy()));
    }
    // Without an outbound proxy the call goes where the dialled address resolves to: whether that is our
    // server is known once the INVITE has been sent (note_server_route).
    flags.through_server = !emergency && !user_outbound[identity].empty();
    invite.from.parse();
    invite.from.tag = utils::generate_randpat(tag_length_chars);
    invite.from.changed = true;
}

// The CANCEL, ACK and in-dialog templates are taken before the INVITE gets the headers of its own.
void call::copy_invite_templates(sip_message& invite) {
    for (slot_id slot : {slot_cancel, slot_ack, slot_in_dialog}) {
        slots[slot] = invite;
        slots[slot].remove_other_header(c_alert_info, str::null);
    }
    invite.content_type = c_application_sdp;
    invite.set_other_header("Supported", "k", supported_options());
}

// The INVITE goes out with the offer once voxpipe has opened the ports.
void call::ask_for_ports(sip_message& invite) {
    invite.add_user_agent();
    flags.provisional_received = false;
    cmd_setup_port(index, invite.call_id);
    pd.set_state(state_outgoing_wait_port);
}

void call::handset_pickup() {
    if (is_identity(identity) && !user_pickup_code[identity].empty())
        handset_dial(identity, user_pickup_code[identity]);
}

void call::start_call_invite_refer(int for_identity, const from_to_spec& target,
                                   const from_to_spec& referrer) {
    pd.set_state(state_dialing);
    identity = for_identity;
    if (!is_identity(identity)) return;

    sip_message& invite = new_invite();
    target.parse();
    sip_uri uri = target.uri;
    uri.parse();
    const str replaces = uri.get_header("Replaces");
    const bool telepo = user_pbxtype[identity] == pbxtype_telepo;
    const str diversion = telepo ? uri.get_header("Diversion") : str();
    const str subject = telepo ? uri.get_header("Subject") : str();
    uri.headers.clear();
    uri.changed = true;
    const bool ocs = user_pbxtype[identity] == pbxtype_ocs;
    if ((!ocs && !telepo) || utils::is_e164(uri.user)) uri.set_parameter("user", "phone");
    invite.request_uri = uri;
    address_invite(invite, target.display_name);
    route_invite(invite, false);
    copy_invite_templates(invite);

    invite.set_other_header("Referred-By", str::null, referrer.content());
    if (!replaces.empty()) invite.set_other_header("Replaces", str::null, replaces);
    if (!diversion.empty()) invite.set_other_header("Diversion", str::null, diversion);
    if (!subject.empty()) invite.set_other_header("Subject", str::null, subject);
    ask_for_ports(invite);
}

void call::send_invite() {
    pd.set_state(state_invite_sent);
    generate_sdp_offer();
    sip_message& invite = dialog_request();
    invite.content_type = c_application_sdp;
    invite.body = local_sdp_body() + ocs_candidate_lines();
    prepare_ocs_invite(invite);
    // Each INVITE from this slot, a re-INVITE too, opens a transaction of its own.
    invite.completed = false;
    flags.provisional_received = false;
    resend_dect_status(false);
    send_request(invite);
}

void call::process_invite_response(const sip_message& response) {
    // Responses are known by their CSeq, not by the transaction timer, so that a late answer still counts.
    if (response.cseq != dialog_request().cseq) return;
    if (!settle_invite_transaction(response)) return;
    const bool route_was_fixed = learn_dialog(response);
    const int status = response.status;
    const bool final = status >= 200;
    if (status >= 180 && status < 200 && requires_100rel(response)) {
        if (!in_rseq_order(response)) return;
        send_prack(response);
    }
    if (final && !dialog_request().destination.empty() && !response.local) send_ack(status < 300);

    if (state() == state_cancel_sent) {
        // The CANCEL was sent: we wait for the final response, acknowledge it, and never dial again.
        if (!final) return;
        if (status < 300) send_bye();
        clear();
        return;
    }
    note_server_route(response);
    if (follow_redirect(response)) return;
    if (answer_invite_challenge(response, route_was_fixed)) return;
    handle_notify_in_refering_state(response);

    if (status >= 300) {
        invite_failed(response);
        return;
    }
    if (final) invite_accepted(response);
    take_invite_answer(response);
    if (final && (answer_expected || answer_unusable)) end_without_answer();
}

// False for a response that needs nothing more: our own time-out after a 1xx, or a repeated final response.
bool call::settle_invite_transaction(const sip_message& response) {
    sip_message& invite = dialog_request();
    const int status = response.status;
    const bool final = status >= 200;
    if (response.local && status == 408) {
        // Our own time-out: after a 1xx the far end is still alerting and its final response will come.
        if (flags.provisional_received || invite.completed) return false;
    }
    if (final && invite.completed) {
        if (status < 300 && is_other_fork(response)) {
            end_other_fork(response);
            return false;
        }
        // A repeat of the final response: its ACK was lost (RFC 3261, 13.2.2.4 and 17.1.1.2).
        if (!response.local) send_ack(status < 300);
        return false;
    }
    if (final)
        invite.completed = true;
    else
        flags.provisional_received = true;
    invite.retransmit_timer.clear();
    return true;
}

// The route set and the remote tag that a response gives the dialog. True when the route set was fixed
// before this response came.
bool call::learn_dialog(const sip_message& response) {
    sip_message& invite = dialog_request();
    const int status = response.status;
    const bool final = status >= 200;
    if (!flags.route_set_fixed && status > 100 && status < 300) {
        pd.route.clear();
        for (const from_to_spec& entry : response.record_route) pd.route.push_front(entry);
        if (!response.contact.empty()) pd.push_back_route(response.contact.front());
        flags.route_from_peer = true;
    }
    const bool route_was_fixed = flags.route_set_fixed;
    if (final && status < 300) flags.route_set_fixed = true;

    response.to.parse();
    invite.to.parse();
    if (final && invite.to.tag.empty() && !response.to.tag.empty()) {
        for (slot_id slot : {slot_dialog_request, slot_ack, slot_in_dialog}) {
            slots[slot].to.parse();
            slots[slot].to.tag = response.to.tag;
            slots[slot].to.changed = true;
        }
    }
    return route_was_fixed;
}

// The first reliable provisional response of an early dialog starts its sequence, and each later one must
// come at the next number. A repetition, or one that comes early, is neither PRACKed nor taken (RFC 3262,
// 4); our PRACK of the one before is retransmitted by its own transaction.
bool call::in_rseq_order(const sip_message& response) {
    const str text = response.get_other_header("RSeq", str::null).strip(str::lws);
    if (!text.is_number() || text.length() > max_rseq_digits) return false;
    const unsigned rseq = text.uvalue();
    if (response.cseq != rseq_cseq) {
        rseq_cseq = response.cseq;
        rseq_by_tag.clear();
    }
    response.to.parse();
    const unsigned* last = rseq_by_tag.lookup(response.to.tag);
    if (last && rseq != *last + 1) {
        log_line(LOG_SIP_CALL, 5, "Call %d: RSeq %u out of order after %u", index + 1, rseq, *last);
        return false;
    }
    rseq_by_tag.insert(response.to.tag, rseq);
    return true;
}

void call::send_prack(const sip_message& response) {
    sip_message& prack = slots[slot_in_dialog];
    if (is_identity(identity)) registrations[identity].set_contact(prack);
    prack.method = m_prack;
    prack.body.clear();
    prack.content_type.clear();
    prack.set_other_header("RAck", str::null,
                           str::sprintf("%s %d INVITE", response.get_other_header("RSeq", str::null),
                                        static_cast<int>(response.cseq)));
    prack.to.parse();
    prack.to.tag = response.to.tag;
    prack.to.changed = true;
    send_request(prack);
}

// True when the call dials the redirect's target. A redirect of a re-INVITE moves nothing: the established
// dialog stays where it is.
bool call::follow_redirect(const sip_message& response) {
    const int status = response.status;
    if (status < 300 || status >= 400 || flags.established || flags.hold_change_pending) return false;
    ++redirects;
    if (redirects <= max_redirects && !response.contact.empty()) {
        const from_to_spec& contact = response.contact.front();
        contact.parse();
        dial_redirected(contact.uri);
        return true;
    }
    log_line(LOG_SIP_CALL, 4, "Call %d: redirect %s", index + 1,
             response.contact.empty() ? str("without a target") : str("loop"));
    return false;
}

// The new INVITE goes to the Contact's URI as it stands, host, port and parameters (RFC 3261, 8.1.3.4), along
// the identity's route: through its outbound proxy when it has one. Header fields named in the URI stay out
// of the request-URI (RFC 3261, 19.1.5).
void call::dial_redirected(const sip_uri& target) {
    pd.set_state(state_dialing);
    flags.route_set_fixed = false;
    const str shown_name = remote_display;
    sip_message& invite = new_invite();
    invite.request_uri = target;
    invite.request_uri.parse();
    if (!invite.request_uri.headers.empty()) {
        invite.request_uri.headers.clear();
        invite.request_uri.changed = true;
    }
    address_invite(invite, shown_name);
    route_invite(invite, false);
    copy_invite_templates(invite);
    ask_for_ports(invite);
}

// The first INVITE of our call went to an address of our server, as the transport resolved its next hop. A
// re-INVITE proves nothing: it goes where the peer's Record-Route sent it.
void call::note_server_route(const sip_message& response) {
    if (flags.through_server || flags.incoming || flags.established || response.local) return;
    flags.through_server = registrations[identity].is_server_address(dialog_request().destination.address);
}

// True when the INVITE went out again with our credentials.
bool call::answer_invite_challenge(const sip_message& response, bool route_was_fixed) {
    const int status = response.status;
    if (status < 400 || status >= 500 || !is_identity(identity) || response.local) return false;
    sip_message& invite = dialog_request();
    if (!route_was_fixed) {
        invite.to.tag.clear();
        invite.to.changed = true;
    }
    if (!answer_challenge(invite, response)) return false;
    invite.completed = false;
    flags.provisional_received = false;
    return true;
}

void call::invite_accepted(const sip_message& response) {
    // The first answer of the conference server's call joins the held parties to it.
    const bool joins_conference = conference && !flags.established && !flags.incoming &&
                                  !flags.hold_change_pending && !response.contact.empty();
    if (!flags.established && !flags.incoming) keep_invite_for_late_forks();
    flags.established = true;
    pd.set_state(state_connected);
    handle_connect_in_refering_state(response);
    flags.hold_change_pending = false;
    start_connected();
    if (joins_conference) {
        conference = false;
        response.contact.front().parse();
        start_conference(response.contact.front().uri.serialize());
    }
}

void call::invite_failed(const sip_message& response) {
    const int status = response.status;
    // Our offer is withdrawn with the INVITE that carried it.
    answer_expected = false;
    // An incoming call has its dialog from its own 200: a hold or resume is then our first re-INVITE.
    if (flags.established || flags.hold_change_pending) {
        // A failed re-INVITE leaves the call as it was, unless the dialog itself is gone.
        if (status == 408 || status == 481) {
            end_with_bye();
        } else {
            pd.set_state(state_connected);
            if (flags.hold_change_pending) hold_change_failed();
        }
        return;
    }
    if (pd.refer_pending) {
        // A call made for a REFER fails without tones: the call that received the REFER goes on.
        handle_failed_in_refering_state(response);
        return;
    }
    const tone kind = status == 486 ? tone_busy : tone_congestion;
    if (current_tone != kind) {
        cmd_setup_rtp(index);
        start_ending_tone(kind);
    }
    pd.set_state(state_outgoing_failed);
}

// The SDP of a 1xx or 2xx, or the ringback of a 180 without one.
void call::take_invite_answer(const sip_message& response) {
    const int status = response.status;
    if (!response.body.empty()) {
        process_sdp(response);
    } else if (status >= 180 && status < 200 && current_tone != tone_ringback) {
        start_tone(tone_ringback);
        log_line(LOG_GENERAL, 5, "Call %d generates ringback", index + 1);
    }
    // The handset shows the call as encrypted once both keys are known.
    if (is_encrypted()) resend_dect_status(false);
    ocs_invite_answered(response);
}
