// The states of a call, the one writer of the state, the rules stated as sets of states, and the timers.
#include "callhub/call/call.h"
#include "callhub/dect/handset_info.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/log/log.h"

namespace {

// The call a handset talks on and the one waiting beside it: never a third.
constexpr int max_calls_per_handset = 2;

int64_t ms_ticks(int ms) {
    return rtimestamp::ms2ticks(ms);
}

} // namespace

void call::protected_data::set_state(possible_states new_state) {
    const possible_states old_state = state_;
    const int owner = calls[index].identity;
    if (is_identity(owner) && old_state != state_connected && new_state == state_connected)
        calls[index].handle_action_url_call(user_action_connected[owner], "On Connected");
    else if (is_identity(owner) && old_state == state_connected && new_state != state_connected)
        handle_action_url_handset(user_action_disconnected[owner], "On Disconnected", calls[index].handset,
                                  owner);
    if (old_state == state_free && new_state == state_dialing)
        dial_timer.callback(ms_ticks(dial_timeout_ms), callback_argument(timeout_ensure_dtmf, index));
    if (new_state != state_dialing) dial_timer.clear();
    if (new_state == state_connected) intercom_timer.clear();
    if (old_state == state_free && new_state != state_free) started = rtimestamp::now();
    state_ = new_state;
}

void call::protected_data::start_check_hs_intercom() {
    intercom_timer.callback(ms_ticks(intercom_check_ms),
                            callback_argument(check_hs_connect_intercom_timeout, index));
}

void call::protected_data::timeout_ensure_dtmf(int index) {
    if (!is_call_index(index)) return;
    cleanup_timeout(index);
    log_line(LOG_DECT, 1, "HANDSET ERROR: get off hook without subsequent dtmf %d", index);
}

void call::protected_data::check_hs_connect_intercom_timeout(int index) {
    if (!is_call_index(index)) return;
    log_line(LOG_DECT, 0, "CALL:%d HANDSET ERROR: got no connect in intercom mode after 1sec", index);
}

bool is_allowed_state_for_incoming(int state) {
    return state == call::state_connected || state == call::state_replacing ||
           state == call::state_remote_ended || state == call::state_bye_sent;
}

bool call::allow_handset(int handset, int index, int identity) {
    int others = 0;
    for (int i = 0; i < call_count; ++i) {
        if (i == index || calls[i].handset != handset) continue;
        if (!is_allowed_state_for_incoming(calls[i].state())) return false;
        ++others;
    }
    if (others >= max_calls_per_handset) return false;
    if (others == 1 && is_identity(identity)) return user_allow_call_waiting[identity];
    return true;
}

void call::set_cleanup_timer(int ms) {
    cleanup_timer.callback(ms_ticks(ms), callback_argument(cleanup_timeout, index));
}

void call::set_cleanup_timer_s(int seconds) {
    cleanup_timer.callback(rtimestamp::s2ticks(seconds), callback_argument(cleanup_timeout, index));
}

void call::set_call_forward_timer(int seconds) {
    forward_timer.callback(rtimestamp::s2ticks(seconds), callback_argument(call_forward_timeout, index));
}

void call::cleanup_timeout(int index) {
    if (!is_call_index(index)) return;
    call& c = calls[index];
    switch (c.state()) {
    case state_ringing:
    case state_incoming_wait_port:
        // The caller learns that nobody answered, rather than waiting for its own time-out, and the handset
        // lists the call as missed.
        c.send_response(c.invite_response(), 480, "Temporarily Unavailable");
        c.hangup(true);
        break;
    case state_connected:
        // The session interval ran out without a refresh: the peer hears a BYE, and the handset is released.
        if (c.flags.incoming) {
            c.hangup(true);
            c.send_bye();
            c.clear_handset_related();
            c.set_cleanup_timer(cleanup_t1_count * retry_t1);
            return;
        }
        break;
    default: break;
    }
    c.clear();
}

void call::call_forward_timeout(int index) {
    if (!is_call_index(index)) return;
    // The response to the INVITE is ready since its 100: the redirect answers from it and frees the call.
    if (calls[index].state() == state_ringing) calls[index].handset_redirect();
}

void call::stop_busy_tone_timeout(int index) {
    if (!is_call_index(index)) return;
    call& c = calls[index];
    c.stop_tone();
    c.hangup(false);
    c.clear();
}

void call::start_tone(tone kind) {
    current_tone = kind;
    cmd_playback_tone(index, kind);
}

void call::start_ending_tone(tone kind) {
    start_tone(kind);
    tone_timer.callback(ms_ticks(tone_timeout_ms), callback_argument(stop_busy_tone_timeout, index));
}

void call::stop_tone() {
    current_tone = tone_none;
    cmd_playback_tone(index, TONE_STOP);
}
