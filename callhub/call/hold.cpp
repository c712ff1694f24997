// Features that the handset's keys start on an established call: hold and resume by re-INVITE (RFC
// 3264, 8.4), park by REFER, and the keys themselves, as RFC 4733 events through voxpipe and as SIP INFO.
// Also the two answers that send an incoming call away at once: 302 to the forwarding target and 480 for do
// not disturb.
#include "callhub/call/call.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/log/log.h"

namespace {

// A send codec outside voxpipe's codec numbers: the held call's stream stays set up but sends nothing.
constexpr int hold_codec = 8;

// The RFC 4733 event of a key, or -1 for a key that is no DTMF digit.
int dtmf_event(char key) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return dtmf_star;
    if (key == '#') return dtmf_hash;
    return -1;
}

} // namespace

void call::hold_media() {
    cmd_reset_channel(index);
    cmd_setup_rtp(index, remote_rtp, remote_rtcp, hold_codec, payload_map, rtcp_xr, peer_key, own_key,
                  tag_length, mki);
}

void call::resume_media() {
    if (is_channel(pd.channel())) cmd_setup_device(index, pd.channel());
    setup_rtp();
}

void call::handset_hold() {
    if (state() != state_connected || !is_identity(identity)) return;
    sip_message& invite = dialog_request();
    prepare_dialog_request(invite, m_invite);
    copy_invite_to_other_packets();
    flags.hold_change_pending = true;
    flags.held_before_change = held;
    const bool ucm = user_pbxtype[identity] == pbxtype_ucm;
    invite.remove_other_header("Call-Info", str::null);
    if (held) {
        media_direction = sdp::sendrecv;
        held = false;
        resume_media();
        if (ucm) invite.set_other_header("Call-Info", str::null, "<urn:x-cisco-remotecc:resume>");
    } else {
        media_direction = user_pbxtype[identity] == pbxtype_opera ? sdp::sendonly : sdp::inactive;
        held = true;
        hold_media();
        start_keep_alive_timeout();
        if (ucm) invite.set_other_header("Call-Info", str::null, "<urn:x-cisco-remotecc:hold>");
    }
    log_line(LOG_SIP_CALL, 5, "CALL:%d %s", index, held ? "hold" : "resume");
    if (held)
        handle_action_url_call(user_action_hold[identity], "Hold");
    else
        handle_action_url_call(user_action_unhold[identity], "Unhold");
    local_sdp.increase_version();
    generate_sdp_answer();
    invite.content_type = c_application_sdp;
    invite.body = local_sdp_body();
    prepare_ocs_reinvite(invite);
    // The re-INVITE is our offer: the 2xx brings the answer.
    answer_expected = true;
    flags.provisional_received = false;
    send_request(invite);
}

// A refused hold or resume leaves the call as it was before. A call that was to be resumed stays held, and
// one that was to be held is held anyway while the handset talks on another call: its audio would be mixed.
void call::hold_change_failed() {
    flags.hold_change_pending = false;
    const bool keep_held = !flags.held_before_change && has_other_active_call();
    const bool now_held = flags.held_before_change || keep_held;
    log_line(LOG_SIP_CALL, 5, "CALL:%d hold change refused, %s", index, now_held ? "held" : "not held");
    if (now_held == held) return;
    held = now_held;
    media_direction =
        held ? (user_pbxtype[identity] == pbxtype_opera ? sdp::sendonly : sdp::inactive) : sdp::sendrecv;
    if (held)
        hold_media();
    else
        resume_media();
}

bool call::has_other_active_call() const {
    for (int i = 0; i < call_count; ++i) {
        const call& other = calls[i];
        if (i == index || other.handset != handset || handset < 0) continue;
        if (other.state() == state_connected && !other.held) return true;
    }
    return false;
}

void call::handset_park() {
    if (!is_identity(identity) || user_park_code[identity].empty()) return;
    sip_message& refer = new_in_dialog_request();
    prepare_dialog_request(refer, m_refer);
    refer.contact.clear();
    refer.add_other_header(
        "Refer-To", "r",
        "<" + sip_uri("sip", user_park_code[identity], user_host[identity], str()).serialize() + ">");
    send_request(refer);
}

void call::handset_redirect() {
    sip_message& response = invite_response();
    response.contact.clear();
    response.contact.push_back(
        from_to_spec(sip_uri("sip", user_forward_number[identity], user_host[identity], str())));
    response.add_other_header("Diversion", str::null, response.to.content());
    send_response(response, 302, "Moved Temporarily");
    clear();
}

void call::handset_dnd() {
    sip_message& response = invite_response();
    response.remove_other_header("RSeq", str::null);
    response.remove_other_header("Require", str::null);
    response.remove_other_header("Supported", "k");
    send_response(response, 480, "Do Not Disturb");
    clear();
}

void call::send_dtmf(char key) {
    if (!is_dtmf_allowed()) return;
    if (key == '&') {
        if (!transfer_pending) return;
        handset_transfer(index, str());
        collected_digits.clear();
        transfer_pending = false;
        return;
    }
    const int event = dtmf_event(key);
    if (event < 0) return;
    if (transfer_pending || held) {
        collected_digits += key;
        return;
    }
    relay_dtmf(key);
    cmd_send_dtmf(index, event);
}

void call::relay_dtmf(char key) {
    if (!is_identity(identity) || (user_sip_info[identity] != 1 && user_sip_info[identity] != 2)) return;
    sip_message& info = new_in_dialog_request();
    prepare_dialog_request(info, m_info);
    info.contact.clear();
    info.add_user_agent();
    info.content_type = c_dtmf_relay;
    info.body = str::sprintf("Signal= %c\r\nDuration= 160", key);
    send_request(info);
}

// The conference key on the active call: with no conference server the base mixes this call and the held
// one on the handset's channel; with one, both are held, the server is dialled, and once it answers
// start_conference() refers both parties to it.
void call::handset_conference() {
    const int held_index = find_held_call(handset, pd.channel());
    if (held_index == no_call || held_index == index || !is_identity(identity)) return;
    call& other = calls[held_index];
    if (user_conference_uri[identity].empty()) {
        log_line(LOG_GENERAL, 9, "Conference: %d %d", held_index, index);
        other.handset_hold();
        other.conference = true;
        conference = true;
        return;
    }
    const int server = allocate_call(handset, pd.channel());
    if (server == no_call) return;
    handset_hold();
    calls[server].conference = true;
    calls[server].handset_dial(identity, user_conference_uri[identity]);
}

void call::start_conference(const str& conference_uri) {
    for (int i = 0; i < call_count; ++i) {
        call& c = calls[i];
        if (i == index || c.handset != handset || c.pd.channel() != pd.channel() || !c.held) continue;
        c.handset_hold();
        c.handset_transfer(i, conference_uri);
    }
}
