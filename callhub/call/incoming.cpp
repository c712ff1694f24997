// A new INVITE for one of our identities, carried from the call table to the answered call: do not disturb
// and forwarding, the call-waiting rule, the SDP offer, the port pair, alerting, 100, 180 and 200, and the
// re-INVITEs of the running call.
#include "callhub/call/call.h"
#include "callhub/dect/call_messages.h"
#include "callhub/directory/identity_data.h"
#include "callhub/directory/ldap.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"

namespace {

void set_sdp_body(sip_message& message, const str& body) {
    message.content_type = c_application_sdp;
    message.body = body;
}

} // namespace

void call::setup_call(sip_message& invite, int for_identity) {
    take_incoming_call(invite, for_identity);
    if (refuse_or_forward(invite)) return;

    open_incoming_dialog(invite);
    process_sdp(invite);
    if (handle_replaces_header(invite)) return;
    if (!reserve_media(invite)) return;

    alert_handset(invite);
}

void call::take_incoming_call(const sip_message& invite, int for_identity) {
    identity = for_identity;
    handset = registered_handset::find_ipui_registerd_handset(identity);
    log_line(LOG_GENERAL, 9, "CALL:%d SIP Id: %d, HS %d", index, identity, handset + 1);
    sip_message& response = invite_response();
    prepare_response(response, invite);
    // The caller hears at once that we have the INVITE, before any look-up can keep it waiting.
    send_response(response, 100, "Trying");
    if (is_identity(identity))
        send_action_url(user_action_incoming[identity], "Incoming", action_url_variables(invite));
}

bool call::refuse_or_forward(const sip_message& invite) {
    sip_message& response = invite_response();
    const bool has_forward = is_identity(identity) && !user_forward_number[identity].empty();
    const int mode = is_identity(identity) ? user_forward_mode[identity] : forward_off;
    const bool has_handset = is_handset_slot(handset);
    if (is_identity(identity) && user_dnd[identity]) {
        handset_dnd();
        return true;
    }
    // Only a handset can be busy: without one, forwarding on busy leaves the call to the 410 below.
    if (has_forward && (mode == forward_always ||
                        (mode == forward_busy && has_handset && is_handset_connected(handset, index)))) {
        handset_redirect();
        return true;
    }
    if (has_forward && mode == forward_no_answer) {
        // With no handset the call waits for the forward timer without alerting anyone.
        set_call_forward_timer(user_forward_timeout[identity]);
    } else if (!has_handset) {
        send_response(response, 410, "Gone");
        clear();
        return true;
    }
    // A call that replaces one of ours takes its handset: no call-waiting rule applies to it.
    const bool replacing =
        find_replaced_call(invite.get_other_header("Replaces", str::null), index) != no_call;
    if (has_handset && !replacing && !allow_handset(handset, index, identity)) {
        send_response(response, 486, "Busy Here");
        clear();
        return true;
    }
    return false;
}

void call::open_incoming_dialog(const sip_message& invite) {
    pd.set_state(state_ringing);
    flags.incoming = true;
    flags.through_server = is_identity(identity) && registrations[identity].is_from_server(invite);
    process_headers(invite);
    flags.route_set_fixed = true;
    prepare_response(slots[slot_other_response], invite);
    init_dialog_request(dialog_request(), invite);
    init_dialog_request(slots[slot_in_dialog], invite);
    if (!invite.contact.empty()) remote_target = invite.contact.front();
}

bool call::reserve_media(const sip_message& invite) {
    sip_message& response = invite_response();
    if (is_handset_slot(handset)) {
        const int channel = find_free_channel(handset);
        if (channel < 0) {
            send_response(response, 503, "Service Unavailable");
            clear();
            return false;
        }
        // Kept until the handset reports the channel it rings on: no other call takes it meanwhile, and a
        // caller who gives up before that report still has the handset released.
        pd.set_channel(channel);
        flags.channel_assumed = true;
    }
    if (!invite.body.empty() && codec == codec_none) {
        refuse_offer(invite);
        return false;
    }
    cmd_setup_port(index, dialog_request().call_id);
    pd.set_state(state_incoming_wait_port);
    return true;
}

// A body that we can't read is 415; an SDP offer without a stream that we can take is 488, on which a PBX may
// try again with transcoding (RFC 3261, 21.4.13 and 21.4.26).
void call::refuse_offer(const sip_message& invite) {
    sip_message& response = invite_response();
    response.remove_other_header("Record-Route", str::null);
    response.record_route.clear();
    response.remove_other_header("History-Info", str::null);
    if (is_ocs()) response.identity = identity;
    if (!refuse_unreadable_body(invite, response)) send_response(response, 488, "Not Acceptable Here");
    clear();
}

void call::alert_handset(sip_message& invite) {
    const bool has_handset = is_handset_slot(handset);
    invite.from.parse();
    invite.from.uri.parse();
    const str number = invite.from.uri.user;
    remote_display = identities[identity].book.search(number);
    if (remote_display.empty()) remote_display = invite.from.display_name;
    if (remote_display.empty()) remote_display = number;
    if (!is_intercom_mode()) start_ldap_caller_lookup(identity, index, call_number, number);
    // The handset may show a picture unless it is busy or this is an intercom call: the caller's photo,
    // for which the ringing waits (the directory's answer may come meanwhile), or the address book's.
    bool photo = has_handset && !is_handset_connected(handset, index) && !is_intercom_mode();
    if (photo && fetch_caller_photo(invite)) return;
    photo = photo && !identities[identity].book.search(number).empty();
    if (has_handset) start_ring(pd.channel(), remote_display, number, photo, str::null);
    set_cleanup_timer_s(ring_duration);
    if (!is_handset_connected(handset, index) && is_intercom_mode()) pd.start_check_hs_intercom();
}

// voxpipe found no free port pair: the caller hears that we cannot take the call now, and the handset, which
// rings already, is released.
void call::refuse_without_ports() {
    send_response(invite_response(), 503, "Service Unavailable");
    hangup(false);
    clear();
}

void call::rtp_port_ready(int rtp_port, int rtcp_port) {
    switch (state()) {
    case state_incoming_wait_port:
        if (rtp_port == 0) {
            refuse_without_ports();
            return;
        }
        local_rtp_port = rtp_port;
        local_rtcp_port = rtcp_port;
        pd.set_state(state_ringing);
        if (is_ocs() && !ice.turn_started && !ice.remote_candidates.empty()) start_turn();
        break;
    case state_outgoing_wait_port:
        if (rtp_port == 0) {
            start_ending_tone(tone_congestion);
            pd.set_state(state_outgoing_failed);
            return;
        }
        local_rtp_port = rtp_port;
        local_rtcp_port = rtcp_port;
        if (is_ocs() && !ice.turn_started)
            start_turn();
        else
            send_invite();
        break;
    case state_replacing:
        if (rtp_port == 0) {
            // The call it replaced is already gone: the handset is released with this one.
            refuse_without_ports();
            return;
        }
        local_rtp_port = rtp_port;
        local_rtcp_port = rtcp_port;
        generate_local_sdp();
        answer_owed_in_ack = answer_expected;
        invite_response().add_user_agent();
        invite_response().remove_other_header("RSeq", str::null);
        set_sdp_body(invite_response(), local_sdp_body());
        pd.set_state(state_connected);
        if (!ocs_answer_waits(true)) send_response(invite_response(), 200, "Ok");
        break;
    default: break;
    }
}

void call::set_channel_for_incoming_call(int channel) {
    if (state() != state_ringing && state() != state_incoming_wait_port) return;
    if (pd.channel() == no_channel || (flags.channel_assumed && !simultaneous_call)) {
        flags.channel_assumed = false;
        log_line(LOG_DECT, 1, "set channel %d ", channel);
        pd.set_channel(channel);
        if (!simultaneous_call) check_tdm();
    } else if (simultaneous_call) {
        extra_channels.insert(channel);
    } else if (pd.channel() != channel) {
        log_line(LOG_DECT, 0, "CALL:%d Wrong channel in 0x19", index);
    }
}

void call::handset_ring() {
    if (state() != state_ringing || flags.ringing_sent) return;
    flags.ringing_sent = true;
    sip_message& response = invite_response();
    if (flags.reliable_provisional) {
        response.set_other_header("RSeq", str::null, "1");
        response.set_other_header("Require", str::null, "100rel");
    }
    if (is_ocs()) response.identity = identity;
    send_response(response, 180, "Ringing");
}

void call::switch_to_right_channel(int channel) {
    if (channel != pd.channel()) {
        log_line(LOG_DECT, 4, "CALL:%d switching to channel %d", index, channel);
        pd.set_channel(channel);
        cmd_setup_device(index, channel);
        setup_rtp();
        extra_channels.clear();
    } else {
        cmd_setup_device(index, channel);
    }
    check_tdm();
}

void call::handset_answer() {
    if (state() != state_ringing) return;
    flags.ringing_sent = true;
    pd.set_state(state_connected);
    set_cleanup_timer_s(session_interval_s);
    if (offer_pending) {
        generate_sdp_answer();
        stop_tone();
        setup_rtp();
        offer_pending = false;
    } else {
        // The INVITE had no SDP: our offer goes in the 200 and the ACK brings the answer.
        generate_sdp_offer();
        answer_owed_in_ack = true;
    }
    if (is_channel(pd.channel())) cmd_setup_device(index, pd.channel());
    sip_message& response = invite_response();
    response.add_user_agent();
    response.remove_other_header("RSeq", str::null);
    response.remove_other_header("Require", str::null);
    set_sdp_body(response, local_sdp_body());
    if (ocs_answer_waits()) return;
    send_response(response, 200, "Ok");
}

void call::process_invite_request(sip_message& invite) {
    sip_message& response = invite_response();
    if (invite.cseq != 0 && invite.cseq == response.cseq) {
        call_sender(response);
        return;
    }
    const sip_message& ours = dialog_request();
    if (!flags.incoming && invite.cseq == ours.cseq && invite.from.tag == ours.from.tag) {
        prepare_response(response, invite);
        response.add_user_agent();
        send_response(response, 482, "Loop Detected");
        return;
    }
    // A new offer before our answer would cross the one still open (RFC 3261, 14.2).
    if (state() != state_connected) {
        sip_message refusal;
        prepare_response(refusal, invite);
        refusal.set_other_header("Retry-After", str::null, "1");
        send_response(refusal, 500, "Server Internal Error");
        return;
    }
    prepare_response(response, invite);
    response.add_user_agent();
    if (refuse_unreadable_body(invite, response)) return;
    const bool acceptable = take_in_dialog_offer(invite);
    if (!acceptable) {
        send_response(response, 488, "Not Acceptable Here");
        return;
    }
    const bool answers_offer = offer_pending;
    if (offer_pending) {
        // process_sdp() has already handed the new media to voxpipe.
        local_sdp.increase_version();
        generate_sdp_answer();
        offer_pending = false;
    } else if (invite.body.empty()) {
        media_direction = sdp::sendrecv;
        local_sdp.increase_version();
        generate_sdp_offer();
        answer_owed_in_ack = true;
    }
    set_sdp_body(response, local_sdp_body());
    if (answers_offer) prepare_ocs_reinvite(response);
    // A re-INVITE refreshes the session of an answered incoming call.
    if (flags.incoming) set_cleanup_timer_s(session_interval_s);
    send_response(response, 200, "Ok");
}

void resend_ringing_with_ldap_info(int call_index, const str& name) {
    if (!is_call_index(call_index)) return;
    call& c = calls[call_index];
    if (c.state() != call::state_ringing && c.state() != call::state_incoming_wait_port) return;
    c.remote_display = name;
    if (!is_handset_slot(c.handset) || !is_channel(c.pd.channel())) return;
    c.start_ring(c.pd.channel(), name, c.get_remote_number(), false, str::null);
}
