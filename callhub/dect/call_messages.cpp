#include "callhub/dect/call_messages.h"

#include "callhub/call/call.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "callhub/dect/photo.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

namespace {

constexpr int number_digits = alert_number_bytes * 2;
constexpr int code_star = 10, code_pound = 11, code_blank = 13, code_other = 14, code_padding = 15;
constexpr uint8_t reject_bit = 0x80;

// Keys of DECT_MSG_KEY that control a call rather than dial.
enum call_key : char {
    key_accept = 'A',
    key_bridge = 'B',
    key_conference = 'C',
    key_hold = 'H',
    key_reject = 'J',
    key_new_call = 'N',
    key_transfer = 'R',
    key_toggle = 'T',
    key_clear = 'V',
    key_park = 'W',
    key_pickup = 'Y',
};

int call_id_at(const str& data, int offset) {
    return (data[offset] << 8) | data[offset + 1];
}

// A new outgoing call for the handset (0-based) on the channel, as when it goes off hook.
void open_outgoing_call(int channel, int handset) {
    const int index = call::allocate_call(handset, channel);
    if (!is_call_index(index)) {
        log_line(LOG_GENERAL, 5,
                 "Could not allocate new call object, rejecting going off hook for handset %d", handset + 1);
        dect_set_call_status(channel, 0, 1, dect_status_refused);
        return;
    }
    log_line(LOG_DECT, 5, "Off hook outgoing channel %d", calls[index].pd.channel() + 1);
    calls[index].on_handset_offhook_outgoing(handset);
}

// A handset may be alerted when it has no call, or when its first call's identity lets it take another and
// none of its calls is with the same caller.
bool may_alert(int handset, const call& incoming) {
    int first = no_call;
    for (int i = 0; i < call_count; ++i) {
        if (calls[i].handset != handset) continue;
        if (first == no_call) first = i;
        if (calls[i].remote_display == incoming.remote_display) return false;
    }
    return first == no_call || call::allow_handset(handset, -1, calls[first].identity);
}

// The handset's held call on the target's channel, when that is another call than the target.
int other_held_call(const call& target) {
    const int held = call::find_held_call(target.handset, target.pd.channel());
    return held == target.index ? no_call : held;
}

// Bridge: the held call is referred to the target's party, which then replaces the target's dialog.
void bridge_calls(call& target) {
    const int held = other_held_call(target);
    if (!is_call_index(held)) return;
    log_line(LOG_GENERAL, 9, "Bridge Calls: %d %d", held, target.index);
    calls[held].handset_transfer(target.index, str());
}

// Keys while the target call is connected. `others` is the handset's active call on the channel, if any.
void connected_key(call& target, call& d, int others, int channel, char key) {
    const int target_channel = target.pd.channel() + 1;
    switch (key) {
    case key_accept: {
        log_line(LOG_GENERAL, 9, "Call Accept: Channel %d", target_channel);
        const int ringing = call::find_ringing_call(d.handset, channel);
        if (!is_call_index(ringing)) break;
        // Taken by the handset, so that its end lists it as received, not missed.
        calls[ringing].on_handset_offhook_incoming();
        calls[ringing].handset_answer();
        target.handset_hold();
        break;
    }
    case key_conference: target.handset_conference(); break;
    case key_hold:
        log_line(LOG_GENERAL, 9, "Call Hold: Channel %d", target_channel);
        target.handset_hold();
        break;
    case key_reject: {
        log_line(LOG_GENERAL, 9, "Call Reject: Channel %d", target_channel);
        const int ringing = call::find_ringing_call(d.handset, channel);
        if (is_call_index(ringing)) calls[ringing].handset_hangup();
        break;
    }
    case key_new_call:
        open_outgoing_call(channel, target.handset);
        if (call::find_new_call(target.handset, target.pd.channel()) != no_call)
            log_line(LOG_GENERAL, 9, "New Call: Channel %d", channel + 1);
        else
            log_line(LOG_GENERAL, 9, "Reached MAX Calls");
        break;
    case key_transfer:
        log_line(LOG_GENERAL, 9, "Call Transfer: Channel %d", target_channel);
        target.transfer_pending = true;
        break;
    case key_toggle: {
        const int held = other_held_call(target);
        if (!is_call_index(held)) break;
        if (is_call_index(others)) cmd_reset_channel(others);
        calls[held].handset_hold();
        log_line(LOG_GENERAL, 9, "Toggle Calls: %d %d", held, target.index);
        target.handset_hold();
        break;
    }
    case key_clear:
        if (target.get_transfer_onhook()) {
            bridge_calls(target);
            break;
        }
        log_line(LOG_GENERAL, 9, "Call Clearing: Channel %d", target_channel);
        if (!target.transfer_started) target.handset_hangup();
        break;
    case key_bridge: bridge_calls(target); break;
    case key_park:
        log_line(LOG_GENERAL, 1, "Roaming Start: Channel %d", target_channel);
        target.handset_park();
        break;
    default:
        log_line(LOG_GENERAL, 9, "DTMF: Channel %d", target_channel);
        target.send_dtmf(key);
        break;
    }
}

// Keys while the target call is not connected: mostly the digits of a number being dialled.
void unconnected_key(call& target, char key) {
    const int target_channel = target.pd.channel() + 1;
    switch (key) {
    case key_hold: {
        // The call being dialled or ended gives way to the held one, which resumes.
        log_line(LOG_GENERAL, 9, "Call Hold: Channel %d", target_channel);
        const int held = call::find_held_call(target.handset, target.pd.channel());
        if (!is_call_index(held) || held == target.index) break;
        target.handset_hangup();
        calls[held].handset_hold();
        break;
    }
    case key_pickup:
        // Byte 1 of a pickup is the low byte of the call id, not a handset: only the pickup itself runs.
        log_line(LOG_GENERAL, 1, "Roaming End: Channel %d", target_channel);
        target.handset_pickup();
        break;
    default:
        log_line(LOG_GENERAL, 5, "DTMF: Channel %d, Key %s", target_channel, str(key, 1));
        target.on_handset_dtmf(key);
        break;
    }
}

} // namespace

int dial_digit_code(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return code_star;
    if (c == '#') return code_pound;
    if (c == ' ') return code_blank;
    return code_other;
}

str alert_name_field(const str& name) {
    str field;
    for (int i = 0; i < name.length() && field.length() < alert_name_bytes; ++i) {
        const unsigned char c = name[i];
        field += (c < 32 || c > 127) ? '?' : static_cast<char>(c);
    }
    return utils::padding(field, alert_name_bytes, 0);
}

str alert_number_field(const str& number) {
    byte_writer packed;
    for (int i = 0; i < number_digits; i += 2) {
        const int high = i < number.length() ? dial_digit_code(number[i]) : code_padding;
        const int low = i + 1 < number.length() ? dial_digit_code(number[i + 1]) : code_padding;
        packed.u8((high << 4) | low);
    }
    return packed.result();
}

bool is_intercom_mode(int call_index, int handset_index) {
    if (!is_call_index(call_index)) return false;
    if (call::find_connected_call(handset_index) != no_call) return false;
    return calls[call_index].is_intercom_mode();
}

bool is_encryption(int call_index) {
    return is_call_index(call_index) && calls[call_index].is_encrypted();
}

int check_for_other_handsets(int call_index, int mask) {
    if (!is_call_index(call_index)) {
        log_line(LOG_DECT, 5, "Wrong call index in check for other handsets");
        return 0;
    }
    call& incoming = calls[call_index];
    if (!is_identity(incoming.identity)) {
        log_line(LOG_DECT, 5, "Wrong registration index in check for other handsets");
        return 0;
    }
    for (const str& ipui : user_add_incoming_ipuis[incoming.identity]) {
        if (ipui.empty()) continue;
        const int handset = find_ipui_registerd_handset(ipui);
        if (!is_handset_slot(handset) || !may_alert(handset, incoming)) continue;
        incoming.simultaneous_call = true;
        mask |= 1 << handset;
    }
    return mask;
}

void dect_incoming_call(int channel, int call_id, int handset_index, const str& name, const str& number,
                        int call_index, bool want_photo, const str& url_photo, bool refresh) {
    int flags = 0;
    const bool intercom = is_intercom_mode(call_index, handset_index);
    if (intercom) {
        flags = alert_intercom;
        log_line(LOG_DECT, 6, "Status: Intercom Call");
    }
    if (!intercom) {
        if (want_photo && has_photo_picture(number, handset_index)) {
            flags = alert_picture;
            log_line(LOG_DECT, 6, "Status: Photo Picture available");
        }
        if (!url_photo.empty()) {
            offer_photo_picture(invert_color(url_photo, photo_pixel_offset));
            flags |= alert_picture;
            log_line(LOG_DECT, 6, "Status: Photo Picture over url available");
        }
    }
    if (is_encryption(call_index)) {
        flags |= alert_encrypted;
        log_line(LOG_DECT, 6, "Status: Encryption");
    }
    if (refresh) {
        flags |= alert_refresh;
        log_line(LOG_DECT, 6, "Status: Refresh caller id");
    }
    int mask = 1 << handset_index;
    if (!intercom) {
        mask = check_for_other_handsets(call_index, mask);
        log_line(LOG_DECT, 5, "alert hansets %d", mask);
    }
    byte_writer message;
    message.u8(flags).u16(call_id).u16(mask).bytes(alert_name_field(name)).bytes(alert_number_field(number));
    cmd_tunnel(channel, DECT_MSG_INCOMING_CALL, message.result());
}

void dect_set_call_status(int channel, int flag, int call_id, int status) {
    byte_writer message;
    message.u8(flag).u16(call_id);
    if (flag == 0) message.u8(status);
    cmd_tunnel(channel, DECT_MSG_CALL_STATUS, message.result());
}

void dect_onhook(int channel, int call_id, int) {
    byte_writer message;
    message.u8(0).u16(call_id).u8(dect_release_code);
    cmd_tunnel(channel, DECT_MSG_RELEASE, message.result());
}

void dect_off_hook(int channel, const str& data) {
    if (!is_handset_number(data[1])) {
        log_line(LOG_DECT, 1, "Off hook from unknown handset %d", data[1]);
        dect_set_call_status(channel, 0, 1, dect_status_refused);
        return;
    }
    open_outgoing_call(channel, data[1] - 1);
}

void dect_answer(int channel, const str& data) {
    const int call_id = call_id_at(data, 0);
    const int handset = data[3];
    const int index = call::find_by_call_id(call_id);
    if (handset & reject_bit) {
        if (is_call_index(index))
            calls[index].handset_hangup();
        else
            log_line(LOG_DECT, 5, "Could not find call by call id %d", call_id);
        return;
    }
    if (handset != 0) log_line(LOG_DECT, 5, "hanset %d picked up the call", handset);
    if (!is_call_index(index)) {
        log_line(LOG_DECT, 5, "Could not find call by channel %d", channel + 1);
        return;
    }
    call& c = calls[index];
    if (c.simultaneous_call) {
        // Only here does the answer name the handset that keeps the call.
        if (!is_handset_number(handset)) {
            log_line(LOG_DECT, 1, "Answer from unknown handset %d", handset);
            return;
        }
        log_line(LOG_DECT, 5, "Simultaneous call, handset %d picked up the call", handset);
        c.handset = handset - 1;
        c.simultaneous_call = false;
        c.switch_to_right_channel(channel);
    } else {
        // A handset may answer before it reports its alerting, which would have named the channel.
        c.set_channel_for_incoming_call(channel);
        cmd_setup_device(c.index, channel);
    }
    c.on_handset_offhook_incoming();
    c.handset_answer();
}

void dect_on_hook(int channel, const str& data) {
    const int handset = data[2];
    int index = no_call;
    if (is_handset_number(handset)) {
        index = call::find_by_channel_active(channel, handset - 1);
        if (!is_call_index(index)) index = call::find_only_instance(channel, handset - 1);
    }
    if (!is_call_index(index)) {
        dect_onhook(channel, call_id_at(data, 0));
        log_line(LOG_DECT, 9, "Off hook, no instance found: %d", index);
        return;
    }
    const int number = calls[index].call_number;
    calls[index].handset_hangup();
    // A conference ends with the handset: its other party is hung up too.
    const int partner = call::find_conf_call(handset - 1, index);
    if (is_call_index(partner)) calls[partner].handset_hangup();
    // So does a call it held, unless it is being transferred: nobody would be left on it.
    const int held = call::find_held_call(handset - 1, channel);
    if (is_call_index(held) && held != index && !calls[held].transfer_started) calls[held].handset_hangup();
    dect_onhook(channel, number);
}

void dect_handset_status(int channel, const str& data) {
    const int call_id = call_id_at(data, 2);
    const int index = call::find_by_call_id(call_id);
    if (!is_call_index(index)) {
        log_line(LOG_DECT, 5, "Could not find call by call id %d", call_id);
        return;
    }
    calls[index].set_channel_for_incoming_call(channel);
    calls[index].on_handset_status(data[0], data[1], call_id, data[4]);
}

void dect_handle_key(int channel, const str& data) {
    const int found = call::find_by_call_id(call_id_at(data, 0));
    if (is_call_index(found)) {
        call& d = calls[found];
        const char key = static_cast<char>(data[2]);
        int e = call::find_new_call(d.handset, channel);
        if (key == key_reject && d.simultaneous_call) e = call::find_by_channel(channel);
        if (key == key_accept && d.simultaneous_call) {
            e = call::find_by_channel(channel);
            if (is_call_index(e)) cmd_reset_channel(e);
            int connected = no_call;
            for (int i = 0; i < call_count && connected == no_call; ++i)
                if (i != d.index && calls[i].pd.channel() == channel &&
                    calls[i].state() == call::state_connected)
                    connected = i;
            if (is_call_index(connected)) {
                d.handset = calls[connected].handset;
                d.simultaneous_call = false;
                d.switch_to_right_channel(channel);
            } else {
                log_line(LOG_DECT, 1,
                         "No connected instance for simultaneous call, cwi respose found: Channel %d",
                         channel);
            }
        } else if (key == key_accept) {
            if (is_call_index(e)) cmd_reset_channel(e);
            cmd_setup_device(d.index, channel);
        }
        call& target = is_call_index(e) ? calls[e] : d;
        if (target.state() == call::state_connected)
            connected_key(target, d, e, channel, key);
        else
            unconnected_key(target, key);
    }
    cmd_tunnel(channel, DECT_MSG_KEY, str('\0', 1));
}
