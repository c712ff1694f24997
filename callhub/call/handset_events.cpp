// What the handset does to a call: off hook, keys, answer and status reports. The DECT messages back to the
// handset (call status, alerting, release) and the call lists come with the DECT call messages.
#include "callhub/call/call.h"
#include "callhub/dect/call_messages.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"

namespace {

// The handset's report of what it is doing with a call.
enum handset_report {
    report_alerting = 4,
    report_connected = 5,
    report_released = 7,
    report_refused = 9,
    report_connected_encrypted = 15
};

enum handset_status_code { status_dialing = 4, status_answered = 5 };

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
    if (handset >= 0 && handset < handset_count) {
        identity = registration::find_first_registration(reg_handsets[handset].ipui);
        log_line(LOG_DECT, 5, "Call %d Registration %d", index, identity);
    }
    if (handset_off_hook) {
        log_line(LOG_DECT, 5, "Handset %d already off hook on channel %d", handset, pd.channel());
        return;
    }
    clear_handset_related();
    if (handset >= 0 && handset < handset_count) reg_handsets[handset].set_missed_calls(0);
    handset_off_hook = true;
    handset_call_status = status_dialing;
    dect_set_call_status(pd.channel(), 0, call_number, handset_call_status);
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
    pd.dial_digits.clear();
}

void call::on_handset_offhook_incoming() {
    if (handset_off_hook) return;
    handset_off_hook = true;
    handset_call_status = status_answered;
    dect_set_call_status(pd.channel(), 0, call_number, handset_call_status);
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
    if (handset_state == report_alerting)
        handset_call_status = status_answered;
    else if (handset_state == report_refused)
        clear_handset_related();
}
