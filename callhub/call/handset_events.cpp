// What the handset does to a call (off hook, keys, answer, status reports) and what the call tells the
// handset back: its call status, repeated until the handset reacts, its alerting, its release, and the
// entries of its call lists with the missed-call count.
#include "callhub/call/call.h"
#include "callhub/dect/base.h"
#include "callhub/dect/call_messages.h"
#include "callhub/dect/handset_info.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"

namespace {

// The handset's report of what it is doing with a call.
enum handset_report {
    report_alerting = 4,
    report_connected = 5,
    report_released = 7,
    report_refused = 9,
    report_connected_encrypted = 15
};

// The 7 date and time bytes last sent to the handsets (zeros before the module first asked for the time),
// then the name and the number in 20 bytes each.
constexpr int stamp_bytes = 7;

str call_list_entry_of(const str& name, const str& number) {
    return utils::padding(dect_last_timestap, stamp_bytes, 0) +
           utils::padding(name, call::call_list_field_bytes, 0) +
           utils::padding(number, call::call_list_field_bytes, 0);
}

bool is_dial_key(char key) {
    return (key >= '0' && key <= '9') || key == '*' || key == '#' || key == '+' || key == 'M';
}

} // namespace

int call::allocate_call(int handset, int channel) {
    const int index = find_free_call();
    if (index == no_call) return no_call;
    call& c = calls[index];
    c.pd.set_state(state_dialing);
    if (!is_channel(channel)) {
        log_line(LOG_DECT, 0, "Illegal channel %d for handset %d received", channel + 1, handset + 1);
        return no_call; // the dial timer frees the record
    }
    log_line(LOG_GENERAL, 5, "Allocate call %d for handset %d on channel %d", index + 1, handset + 1,
             channel + 1);
    c.pd.set_channel(channel);
    c.handset = handset;
    cmd_setup_device(index, channel);
    check_tdm();
    return index;
}

void call::on_handset_offhook_outgoing(int for_handset) {
    handset = for_handset;
    if (is_handset_slot(handset)) {
        identity = registration::find_first_registration(reg_handsets[handset].ipui);
        log_line(LOG_DECT, 5, "Call %d Registration %d", index, identity);
    }
    if (is_identity(identity)) {
        handle_action_url_call(user_action_outgoing[identity], "Outgoing");
        handle_action_url_call(user_action_offhook[identity], "Off hook");
    }
    if (handset_off_hook) {
        log_line(LOG_DECT, 5, "Handset %d already off hook on channel %d", handset, pd.channel());
    } else {
        clear_handset_related();
        if (is_handset_slot(handset)) reg_handsets[handset].set_missed_calls(0);
        handset_off_hook = true;
        handset_call_status = handset_status_dialing;
    }
    resend_dect_status(true);
}

void call::on_handset_dtmf(char key) {
    if (!is_dtmf_allowed()) return;
    if (is_dial_key(key))
        pd.dial_digits += key;
    else if (key == '&')
        pd.dial_digits += '#';
    if (pd.dial_digits.ends_with("#")) {
        str number = pd.dial_digits.leftstr(pd.dial_digits.length() - 1);
        if (number.length() == 1 && number.is_number() && is_identity(identity) &&
            !speed_dial[identity][number.value()].empty())
            number = speed_dial[identity][number.value()];
        digit_timer.clear();
        on_handset_dial(number);
        return;
    }
    // The module sends a number dialled on the handset as a quick run of keys: it is complete after a pause
    // five times the last gap.
    const rtimestamp now = rtimestamp::now();
    int wait_ms = first_digit_timeout_ms;
    if (!last_digit_time.empty()) {
        // Beyond the dial timer's 20 s the call is gone anyway.
        const int64_t wanted = digit_gap_factor * now.diff_ms(last_digit_time);
        wait_ms = wanted < min_digit_timeout_ms ? min_digit_timeout_ms
                  : wanted > dial_timeout_ms    ? dial_timeout_ms
                                                : static_cast<int>(wanted);
    }
    last_digit_time = now;
    digit_timer.callback(rtimestamp::ms2ticks(wait_ms), callback_argument(terminate_entry, index));
}

void call::terminate_entry(int index) {
    if (!is_call_index(index)) return;
    calls[index].on_handset_dtmf('#');
}

void call::on_handset_dial(const str& number) {
    handset_dial(identity, number);
    call_list_entry = call_list_entry_of(number, number);
    pd.dial_digits.clear();
}

void call::on_handset_offhook_incoming() {
    if (is_identity(identity)) handle_action_url_call(user_action_offhook[identity], "Off hook");
    if (handset_off_hook) return;
    handset_off_hook = true;
    handset_call_status = handset_status_answered;
    resend_dect_status(true);
}

void call::on_handset_status(int event, int code, int number, int handset_state) {
    status_resend_timer.clear();
    if (state() == state_remote_ended && handset_state == report_released) {
        clear_handset_related();
        clear();
        return;
    }
    if (flags.incoming) {
        switch (handset_state) {
        case report_alerting: handset_ring(); break;
        case report_connected:
        case report_connected_encrypted: break;
        case report_released: handset_hangup(); break;
        default:
            log_line(LOG_DECT, 5, "Did not process event %d, code %d, call %d state %d", event, code, number,
                     handset_state);
            break;
        }
        return;
    }
    if (handset_state == report_alerting) {
        handset_call_status = handset_status_answered;
        resend_dect_status(true);
    } else if (handset_state == report_refused) {
        clear_handset_related();
    }
}

void call::start_ring(int channel, const str& name, const str& remote_number, bool photo,
                      const str& picture) {
    flags.incoming = true;
    dect_incoming_call(channel, call_number, handset, name.empty() ? remote_number : name, remote_number,
                       index, photo, picture, flags.caller_id_sent);
    flags.caller_id_sent = true;
    call_list_entry = call_list_entry_of(name, remote_number);
}

void call::resend_dect_status(bool restart) {
    // While held the handset shows the other call; during a transfer the transfer code speaks to it.
    if ((held && state() == state_connected) || pd.refer_pending || pd.refer_received) return;
    int code = handset_call_status;
    if (is_encrypted()) {
        log_line(LOG_DECT, 5, "Send Call Status: encrypted");
        if (state() == state_invite_sent) code = handset_status_encrypted_dialing;
        if (state() == state_connected) code = handset_status_encrypted_connected;
    }
    dect_set_call_status(pd.channel(), 0, call_number, code);
    if (restart) status_resend_count = status_resends;
    if (status_resend_count < 1) return;
    --status_resend_count;
    status_resend_timer.callback(rtimestamp::ms2ticks(status_resend_ms),
                                 callback_argument(resend_dect_status2, index));
}

void call::resend_dect_status2(int index) {
    if (is_call_index(index)) calls[index].resend_dect_status(false);
}

void call::start_connected() {
    handset_call_status = handset_status_connected;
    resend_dect_status(true);
}

void call::hangup(bool add_to_call_list) {
    const bool only_alerted = state() == state_ringing || state() == state_incoming_wait_port;
    if (state() != state_free) pd.set_state(state_remote_ended);
    // The handset talks on the call that the transfer made; this one leaves it alone.
    if (pd.refer_pending || pd.refer_received) return;
    if (is_channel(pd.channel())) {
        const int channel = pd.channel();
        if (held) {
            if (find_connected_call(handset) == no_call)
                dect_onhook(channel, call_number);
            else
                dect_set_call_status(channel, 0, call_number, handset_status_held_released);
        } else if (const int other = find_held_call(handset, channel);
                   other != no_call && other != index && !transfer_started) {
            dect_set_call_status(channel, 0, call_number, handset_status_held_remains);
        } else if (const int partner = find_conf_call(handset, index); partner != no_call) {
            // The handset talks on with the other party of its conference, which is now a plain call.
            calls[partner].conference = false;
            conference = false;
        } else if (only_alerted || !has_other_active_call()) {
            // A call that only alerted the handset, a waiting one too, is released whatever else the
            // handset does. One that the handset answered or placed leaves it alone while it talks on
            // another, as when the parties referred to a conference server leave.
            dect_onhook(channel, call_number);
        }
    }
    if (add_to_call_list) enter_call_lists();
    handset_off_hook = false;
}

void call::enter_call_lists() {
    if (call_list_entry.empty() || !is_handset_slot(handset)) return;
    registered_handset& owner = reg_handsets[handset];
    if (!flags.incoming) {
        add_to_list(owner.dialled_list);
        return;
    }
    const bool taken = handset_call_status == handset_status_connected ||
                       handset_call_status == handset_status_encrypted_connected || handset_off_hook;
    if (taken) {
        add_to_list(owner.received_list);
        return;
    }
    owner.set_missed_calls(owner.missed_calls + 1);
    add_to_list_unique(owner.missed_list);
    if (is_identity(identity))
        handle_action_url_handset(user_action_missed_call[identity], "On hook", handset, identity);
}

void call::add_to_list(slist<str>& list) const {
    while (list.size() >= call_list_length) list.pop_front();
    list.push_back(call_list_entry);
}

void call::add_to_list_unique(slist<str>& list) const {
    for (str& entry : list) {
        if (entry.substr(stamp_bytes) == call_list_entry.substr(stamp_bytes)) {
            entry = call_list_entry;
            return;
        }
    }
    add_to_list(list);
}

void call::clear_handset_related() {
    pd.dial_digits.clear();
    flags.incoming = false;
    handset_call_status = handset_status_initial;
    handset_off_hook = false;
    digit_timer.clear();
    status_resend_count = 0;
    last_digit_time.clear();
}
