// Call transfer by REFER (RFC 3515): the two calls of one transfer share a call number, and the progress of
// the transfer comes back as NOTIFYs whose message/sipfrag body is the status line of the new call's
// response.
#include "callhub/call/call.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"
#include "runtime/text/header_values.h"

namespace {

constexpr int first_accepted_status = 180;
constexpr int first_failed_status = 300;

// The status code of a sipfrag body: the second field of its status line, "SIP/2.0 180 Ringing".
int sipfrag_status(const sip_message& notify) {
    if (!notify.content_type.get_field(0, ';').strip(str::lws).icmp("message/sipfrag")) return 0;
    str body = notify.body;
    const str code = body.get_first_line().get_field(1, ' ');
    // A code is three digits: anything longer would wrap in value().
    return code.is_number() && code.length() == 3 ? code.value() : 0;
}

bool has_line_break(const str& text) {
    return text.find('\r') >= 0 || text.find('\n') >= 0;
}

// Refer-To names one target (RFC 3515, 2.1): a second URI in angle brackets makes it ambiguous.
bool names_several_targets(const str& refer_to) {
    const int first = find_unquoted(refer_to, '<');
    return first >= 0 && find_unquoted(refer_to, '<', first + 1) >= 0;
}

// The headers of the target's URI become headers of the new INVITE (Replaces ...): unescaped, a CR or LF in
// them would start header lines of the referrer's choosing.
bool has_line_break_in_headers(const str& refer_to) {
    const from_to_spec target(refer_to);
    target.parse();
    target.uri.parse();
    for (const header& entry : target.uri.headers)
        if (has_line_break(entry.name) || has_line_break(entry.value)) return true;
    return false;
}

// The two parties of a call's dialog: an incoming call knows them from its response, an outgoing one from its
// INVITE.
const from_to_spec& local_party(const call& c) {
    return c.flags.incoming ? c.invite_response().to : c.dialog_request().from;
}
const from_to_spec& remote_party(const call& c) {
    return c.flags.incoming ? c.invite_response().from : c.dialog_request().to;
}

} // namespace

int call::lookup_transferee(int number, int index) {
    for (int i = 0; i < call_count; ++i)
        if (calls[i].call_number == number && calls[i].state() != state_free && i != index) return i;
    return no_call;
}

void call::transfer_failed() {
    log_line(LOG_SIP_CALL, 5, "CALL:%d transfer failed, the call goes on", index);
    transfer_started = false;
    const int other = lookup_transferee(call_number, index);
    if (other != no_call) calls[other].transfer_started = false;
}

void call::process_transfer_notify(const sip_message& notify) {
    const int status = sipfrag_status(notify);
    if (status == 0) return;
    if (notify.get_other_header("Event", "o").get_field(0, ';').strip(str::lws) != "refer") return;
    if (state() == state_remote_ended) return;
    if (status >= first_failed_status) {
        transfer_failed();
        return;
    }
    if (status < first_accepted_status) return;
    // The target rings or answered: the transfer is done, and this call ends without entering the call lists.
    send_bye();
    set_cleanup_timer(cleanup_t1_count * retry_t1);
    held = false;
    hangup(false);
}

void call::process_refer_response(const sip_message& response) {
    if (response.status >= first_failed_status) transfer_failed();
}

// The answer is kept in the call's slot for other responses, so that a retransmitted REFER gets it again
// instead of starting a second call.
void call::answer_refer(const sip_message& refer, int status, const char* reason) {
    sip_message& response = slots[slot_other_response];
    prepare_response(response, refer);
    if (is_identity(identity) && user_pbxtype[identity] == pbxtype_telepo)
        registrations[identity].set_contact(response);
    send_response(response, status, reason);
}

void call::process_refer_request(const sip_message& refer) {
    log_line(LOG_GENERAL, 5, "CALL:%d", index);
    const sip_message& earlier = slots[slot_other_response];
    if (refer.cseq != 0 && refer.cseq == earlier.cseq && refer.cseq_method == earlier.cseq_method &&
        refer.call_id == earlier.call_id && earlier.status != 0) {
        call_sender(slots[slot_other_response]);
        return;
    }
    // Only an answered call may be transferred: before that, anyone who reaches the base could make it dial.
    // The new call is placed on the user's account, so only a call through our server may ask for one.
    if (state() != state_connected || !flags.through_server) {
        log_line(LOG_SIP_CALL, 4, "CALL:%d REFER from %s refused", index, utils::readable_ip(refer.source));
        answer_refer(refer, 403, "Forbidden");
        return;
    }
    const str refer_to = refer.get_other_header("Refer-To", "r");
    if (refer_to.empty() || has_line_break(refer_to) || has_line_break_in_headers(refer_to) ||
        names_several_targets(refer_to)) {
        answer_refer(refer, 400, "Bad Request");
        return;
    }
    if (pd.refer_received) {
        log_line(LOG_GENERAL, 4, "multiple refers received %s\n", refer_to);
        return;
    }
    const int other = find_free_call();
    if (other == no_call) {
        answer_refer(refer, 486, "Busy Here");
        return;
    }
    call& referred = calls[other];
    referred.handset = handset;
    referred.pd.set_channel(pd.channel());
    referred.call_number = call_number;
    answer_refer(refer, 202, "Accepted");

    from_to_spec referrer(refer.get_other_header("Referred-By", "b"));
    referrer.parse();
    keep_ocs_referrer_parameters(referrer);
    if (referrer.uri.empty()) {
        refer.from.parse();
        referrer = from_to_spec(refer.from.uri);
    }
    pd.refer_received = true;
    log_line(LOG_GENERAL, 5, "Attempt to initiate a call from the outside to %s\n", refer_to);
    referred.pd.refer_pending = true;
    if (refer.get_other_header("Refer-Sub", str::null) == "false") referred.pd.refer_subscription = false;
    referred.start_call_invite_refer(identity, from_to_spec(refer_to), referrer);
}

void call::send_notify_refer(const str& sipfrag, const str& subscription_state) {
    sip_message& notify = new_in_dialog_request();
    if (is_identity(identity)) registrations[identity].set_contact(notify);
    notify.method = m_notify;
    notify.set_other_header("Event", "o", "refer");
    notify.set_other_header("Subscription-State", str::null, subscription_state);
    notify.content_type = "message/sipfrag;version=2.0";
    notify.body = sipfrag;
    send_request(notify);
}

void call::handle_notify_in_refering_state(const sip_message& response) {
    if (!pd.refer_pending) return;
    const int referring = lookup_transferee(call_number, index);
    if (referring != no_call) {
        call& x = calls[referring];
        if (pd.refer_subscription && response.status != 401 && response.status != 407) {
            const str sipfrag = str::sprintf("SIP/2.0 %d %s\r\n", response.status, response.reason);
            x.send_notify_refer(sipfrag,
                                response.status < 200 ? "active;expires=60" : "terminated;reason=noresource");
        }
        if (x.state() != state_remote_ended) return;
    }
    if (!pd.device_connected && is_channel(pd.channel())) {
        cmd_setup_device(index, pd.channel());
        pd.device_connected = true;
        current_tone = tone_none;
    }
}

void call::handle_connect_in_refering_state(const sip_message& response) {
    (void)response;
    if (!pd.refer_pending) return;
    pd.refer_pending = false;
    handset_call_status = handset_status_connected;
}

void call::handle_failed_in_refering_state(const sip_message& response) {
    (void)response;
    if (!pd.refer_pending) return;
    const int referring = lookup_transferee(call_number, index);
    if (referring != no_call) {
        calls[referring].pd.refer_received = false;
        if (calls[referring].state() != state_remote_ended) {
            clear();
            return;
        }
    }
    for (int i = 0; i < call_count; ++i) {
        if (i == index || i == referring || calls[i].state() == state_free) continue;
        if (calls[i].handset == handset) {
            clear();
            return;
        }
    }
    pd.refer_pending = false;
    hangup(false);
    clear();
}

// The handset transfers this call: blind to a number, or, when `other` names the handset's other call,
// attended, with a Replaces that makes our peer take over the other dialog (RFC 3891).
void call::handset_transfer(int other, const str& target) {
    sip_message& refer = slots[slot_in_dialog];
    init_dialog_request(refer, dialog_request());
    refer.from = local_party(*this);
    refer.to = remote_party(*this);
    prepare_dialog_request(refer, m_refer);
    if (is_identity(identity)) registrations[identity].set_contact(refer);

    sip_uri target_uri;
    if (target.empty()) {
        const str user = is_identity(identity)
                             ? registrations[identity].process_user_input(collected_digits, true)
                             : str();
        target_uri = sip_uri("sip", user, is_identity(identity) ? user_host[identity] : str(), str());
        if (is_identity(identity) && user_pbxtype[identity] == pbxtype_ocs)
            target_uri.set_parameter("user", "phone");
    } else {
        target_uri = target;
    }
    const sip_uri referrer("sip", is_identity(identity) ? user_name[identity] : str(),
                           is_identity(identity) ? user_host[identity] : str(), str());
    str replaces;
    if (other != index && is_call_index(other)) {
        call& k = calls[other];
        const from_to_spec& k_local = local_party(k);
        const from_to_spec& k_remote = remote_party(k);
        k_local.parse();
        k_remote.parse();
        k_remote.uri.parse();
        target_uri.parse();
        if (!ocs_transfer_target(k, target_uri)) {
            target_uri.user = k_remote.uri.user;
            target_uri.changed = true;
        }
        replaces =
            "?Replaces=" + utils::url_encode(str::sprintf("%s;to-tag=%s;from-tag=%s", k.get_sip_call_id(),
                                                          k_remote.tag, k_local.tag));
        k.handset_hold();
        k.transfer_started = true;
    }
    if (is_identity(identity))
        handle_action_url_call(replaces.empty() ? user_action_blind_transfer[identity]
                                                : user_action_attended_transfer[identity],
                               "Blind/Attended Transfer");
    refer.add_other_header("Refer-To", "r", str::sprintf("<%s%s>", target_uri.serialize(), replaces));
    refer.add_other_header("Referred-By", "b", ocs_referred_by(refer, referrer));
    transfer_started = true;
    send_request(refer);
}

// The call that a Replaces header names (RFC 3891, 3): its Call-ID with our tag as to-tag and the peer's as
// from-tag. An empty Call-ID names nothing: a free or dialling record has none, and its handset is not ours.
int call::find_replaced_call(const str& replaces, int except) {
    const str call_id = replaces.get_field(0, ';').strip(str::lws);
    if (call_id.empty()) return no_call;
    const str rest = replaces.get_rest(1, ';');
    const str to_tag = get_list_element(rest, "to-tag", ';').strip(str::lws);
    const str from_tag = get_list_element(rest, "from-tag", ';').strip(str::lws);
    for (int i = 0; i < call_count; ++i) {
        const call& r = calls[i];
        if (i == except || r.state() == state_free || r.state() == state_dialing) continue;
        if (r.get_sip_call_id() != call_id) continue;
        const from_to_spec& local = local_party(r);
        const from_to_spec& remote = remote_party(r);
        local.parse();
        remote.parse();
        if (remote.tag == from_tag && local.tag == to_tag) return i;
    }
    return no_call;
}

bool call::handle_replaces_header(sip_message& invite) {
    const str replaces = invite.get_other_header("Replaces", str::null);
    if (replaces.empty()) return false;
    const int found = find_replaced_call(replaces, index);
    if (found == no_call) {
        send_response(invite_response(), 410, "Gone");
        clear();
        return true;
    }
    call& replaced = calls[found];
    log_line(LOG_GENERAL, 5, "CALL:%d replaces call %d", index, found);
    pd.set_channel(replaced.pd.channel());
    handset = replaced.handset;
    call_number = replaced.call_number;
    cmd_reset_channel(found);
    if (is_channel(pd.channel())) cmd_setup_device(index, pd.channel());
    cmd_setup_port(index, invite.call_id);
    replaced.send_bye();
    // Its end must leave the handset alone: the handset now talks on this call.
    replaced.pd.refer_pending = true;
    replaced.set_cleanup_timer(cleanup_t1_count * retry_t1);
    invite.remove_other_header("Replaces", str::null);
    pd.set_state(state_replacing);
    prepare_response(invite_response(), invite);
    prepare_response(slots[slot_other_response], invite);
    init_dialog_request(dialog_request(), invite);
    init_dialog_request(slots[slot_in_dialog], invite);
    return true;
}

// The referrer hung up on the call that received its REFER: the handset hears the referred call from now on.
// This record is then done at once: left until its clean-up timer, it would take the handset's keys and
// status reports, which name the call number that both calls share.
void call::hand_over_to_referred_call() {
    if (!pd.refer_received) return;
    const int other = lookup_transferee(call_number, index);
    if (other == no_call) return;
    call& referred = calls[other];
    if (!referred.pd.device_connected) {
        cmd_reset_channel(index);
        if (is_channel(pd.channel())) cmd_setup_device(other, pd.channel());
        if (referred.current_tone == tone_ringback)
            cmd_playback_tone(other, TONE_RINGBACK);
        else
            referred.current_tone = tone_none;
        referred.pd.device_connected = true;
    }
    clear();
}
