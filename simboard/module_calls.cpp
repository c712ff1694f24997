// The handsets' side of calls: alerting, answering, dialling, keys and hanging up.
#include "simboard/radio_module.h"

namespace simboard {
namespace {

// The reports and answers below carry the call id as two bytes, high byte first, and the handset
// by its number from 1, while the handsets_ array is indexed from 0.
constexpr int64_t alerting_delay_ms = 300; // reports before the call's RTP port is open are ignored
constexpr int status_alerting = 4;
constexpr int status_released = 7;
constexpr int status_connected = 12; // the far end answered
constexpr int status_other_call_remains = 6, status_held_call_ended = 13;
constexpr int status_refused = 9; // on the first call id: the base has no line for the call
constexpr int end_of_number = 15;
constexpr int name_size = 20, number_size = 16;
constexpr int alert_picture = 0x80;
constexpr int alert_intercom = 0x40; // the handset answers by itself, with its loudspeaker on

// Each byte holds two digits, the high half first, and code 15 ends the number: the bytes 12 3F
// hex give "123". A field without an end code is read to its last byte.
std::string unpack_number(const std::string& packed) {
    static const char codes[] = "0123456789*#? ??";
    std::string number;
    for (unsigned char byte : packed)
        for (int code : {byte >> 4, byte & 0x0F}) {
            if (code == end_of_number) return number;
            number += codes[code];
        }
    return number;
}

std::string read_name(const std::string& field) {
    // A name that fills its field has no zero byte; find then gives npos and substr takes the
    // whole field.
    return field.substr(0, field.find('\0'));
}

} // namespace

// The lowest channel that no busy handset holds, or -1. Handsets ringing for one call share a
// channel, so each channel is checked against all of them.
int radio_module::free_channel() const {
    for (int channel = 0; channel < channel_count; ++channel) {
        bool used = false;
        for (const handset& one : handsets_) used |= one.state != call_state::idle && one.channel == channel;
        if (!used) return channel;
    }
    return -1;
}

int radio_module::call_channel(int number) const {
    if (!is_handset_number(number)) return -1;
    const handset& one = handsets_[number - 1];
    return one.state == call_state::idle ? -1 : one.channel;
}

// The state is cleared before call_end_ runs, so call_channel already gives -1 inside the
// callback. The channel is lost here, so anything still to be sent on it must go out first.
void radio_module::end_call(int index) {
    handset& one = handsets_[index];
    one.state = call_state::idle;
    one.channel = one.call_id = one.other_call_id = one.waiting_call_id = -1;
    one.new_call = one.hanging_up = false;
    if (call_end_) call_end_(index + 1);
}

// Takes one call from a handset and returns true if another is left to it. With calls 5 (current)
// and 3 (other), dropping 5 makes 3 current, and dropping 3 just clears it. False changes nothing:
// the handset has a single call, is hanging up, or does not know the id.
bool radio_module::drop_call(int index, int call_id) {
    handset& one = handsets_[index];
    if (call_id == one.waiting_call_id && !one.hanging_up) {
        one.waiting_call_id = -1;
        return true;
    }
    if (one.other_call_id < 0 || one.hanging_up) return false;
    if (call_id == one.call_id)
        one.call_id = one.other_call_id;
    else if (call_id != one.other_call_id)
        return false;
    one.other_call_id = -1;
    return true;
}

// Where several handsets share the channel, the one with the lowest number is found.
int radio_module::handset_on_channel(int channel) const {
    for (int i = 0; i < handset_count; ++i)
        if (handsets_[i].state != call_state::idle && handsets_[i].channel == channel) return i;
    return -1;
}

// A call belongs to a handset as its current, its other or its waiting call. Unset ids are -1,
// which no id read from two frame bytes can equal.
int radio_module::handset_with_call(int call_id) const {
    for (int i = 0; i < handset_count; ++i)
        if (handsets_[i].state != call_state::idle &&
            (handsets_[i].call_id == call_id || handsets_[i].other_call_id == call_id ||
             handsets_[i].waiting_call_id == call_id))
            return i;
    return -1;
}

void radio_module::on_incoming_call(const module_frame& frame) {
    const int call_id = frame.at(1) << 8 | frame.at(2);
    const int mask = frame.at(3) << 8 | frame.at(4);
    const std::string name = read_name(frame.data.substr(5, name_size));
    const std::string number = unpack_number(frame.data.substr(5 + name_size, number_size));
    bool picture = frame.at(0) & alert_picture;
    const bool intercom = frame.at(0) & alert_intercom;
    for (int i = 0; i < handset_count; ++i) {
        handset& one = handsets_[i];
        // Bit 0 stands for handset 1, so the mask 0005 hex alerts handsets 1 and 3.
        if (!(mask & 1 << i) || !one.registered) continue;
        // A handset with one connected call keeps its state and channel and just notes the new
        // call as waiting, so the report goes out on the channel it already uses.
        if (one.state == call_state::connected && one.other_call_id < 0 && one.waiting_call_id < 0 &&
            one.call_id != call_id) {
            one.waiting_call_id = call_id;
            print_handset(i, "call waiting, " + number + " \"" + name + "\"");
            send(one.channel, handset_status,
                 bytes_of({i + 1, 0, call_id >> 8, call_id & 0xFF, status_alerting}));
            continue;
        }
        // A busy handset is passed over, unless the alert repeats the id of its current call.
        if (one.state != call_state::idle && one.call_id != call_id) continue;
        one.state = call_state::ringing;
        one.channel = frame.channel;
        one.call_id = call_id;
        print_handset(i, (intercom ? "intercom, " : "ringing, ") + number + " \"" + name + "\"");
        if (picture) start_photo(i, frame.channel);
        picture = false; // one handset fetches it
        const int generation = generation_;
        after(alerting_delay_ms, [this, i, call_id, generation, intercom] {
            const handset& ringing = handsets_[i];
            // By the time this runs the call may have been answered, ended or replaced, or
            // generation_ may have moved on; the report is then dropped.
            if (generation != generation_ || ringing.state != call_state::ringing ||
                ringing.call_id != call_id)
                return;
            send(ringing.channel, handset_status,
                 bytes_of({i + 1, 0, call_id >> 8, call_id & 0xFF, status_alerting}));
            if (intercom) answer_call(i + 1);
        });
    }
}

// The number that the handset dials, and '#', on its newest call.
void radio_module::send_number(int index) {
    const handset& one = handsets_[index];
    // One key frame for each digit: "12" goes out as 1, 2 and #, and an empty number as # alone.
    for (char digit : one.number + "#")
        send(one.channel, key, bytes_of({one.call_id >> 8, one.call_id & 0xFF, digit}));
}

void radio_module::answer_call(int number) {
    if (!check_handset(number)) return;
    handset& one = handsets_[number - 1];
    // A waiting call is not answered here, since its handset is connected and not ringing; press
    // with 'A' takes it.
    if (one.state != call_state::ringing) return print_handset(number - 1, "nothing to answer");
    one.state = call_state::connected;
    send(one.channel, answer, bytes_of({one.call_id >> 8, one.call_id & 0xFF, 0, number}));
    print_handset(number - 1, "connected");
}

void radio_module::dial(int number, const std::string& digits) {
    if (!check_handset(number)) return;
    handset& one = handsets_[number - 1];
    if (!one.registered) return print_handset(number - 1, "not registered");
    if (digits.find_first_not_of("0123456789*#") != std::string::npos)
        return print_("bad number " + digits + ": digits, * and # only");
    // A second call starts with the key 'N' on the current one. The digits wait in number, and
    // new_call stays set, until on_call_status sees an id that the handset does not have yet.
    if (one.state == call_state::connected && one.other_call_id < 0 && !one.new_call) {
        one.new_call = true;
        one.number = digits;
        send(one.channel, key, bytes_of({one.call_id >> 8, one.call_id & 0xFF, 'N'}));
        return print_handset(number - 1, "dialling " + digits + " on a second call");
    }
    if (one.state != call_state::idle) return print_handset(number - 1, "busy");
    const int channel = free_channel();
    if (channel < 0) return print_handset(number - 1, "no free channel");
    one.state = call_state::dialling;
    one.channel = channel;
    // -1 marks a call that the base has not named yet; the digits are held back until
    // on_call_status learns the id.
    one.call_id = -1;
    one.number = digits;
    send(channel, off_hook, bytes_of({0, number}));
    print_handset(number - 1, "dialling " + digits);
}

// The first status of a call names it; a dialling handset then sends its digits.
void radio_module::on_call_status(const module_frame& frame) {
    const int call_id = frame.at(1) << 8 | frame.at(2);
    int index = handset_with_call(call_id);
    // The id of a call just dialled is not known to any handset, so its first status is matched by
    // channel.
    if (index < 0) index = handset_on_channel(frame.channel);
    if (index < 0) return;
    handset& one = handsets_[index];

    // A first byte other than 0 means that the frame can name a call but its status byte is not
    // used.
    const bool has_status = frame.at(0) == 0;
    const int status = frame.at(3);
    if (one.state == call_state::dialling && one.call_id < 0) {
        if (has_status && call_id == 1 && status == status_refused) {
            // The channel counts as free again at once, because free_channel looks only at
            // handsets that are not idle.
            one.state = call_state::idle;
            return print_handset(index, "refused");
        }
        // The id is stored before send_number, which puts it into each key frame.
        one.call_id = call_id;
        one.state = call_state::calling;
        send_number(index);
    } else if (one.new_call && call_id != one.call_id && call_id != one.other_call_id) {
        one.new_call = false;
        // With call 5 connected, a status for call 6 makes 6 the current call and 5 the other one.
        one.other_call_id = one.call_id;
        one.call_id = call_id;
        one.state = call_state::calling;
        send_number(index);
    }
    if (has_status) {
        // Each status is reported back to the base, including the one that has just named the
        // call.
        send(one.channel, handset_status, bytes_of({index + 1, 0, call_id >> 8, call_id & 0xFF, status}));
        if (status == status_connected && one.state == call_state::calling) {
            one.state = call_state::connected;
            return print_handset(index, "connected");
        }
        if (status == status_other_call_remains || status == status_held_call_ended)
            drop_call(index, call_id);
        trace_("handset " + std::to_string(index + 1) + ": status " + std::to_string(status));
    }
}

void radio_module::on_release(const module_frame& frame) {
    const int call_id = frame.at(1) << 8 | frame.at(2);
    int index = handset_with_call(call_id);
    if (index < 0) index = handset_on_channel(frame.channel);
    if (index < 0) return;
    handset& one = handsets_[index];
    // Reported before end_call, which clears the channel.
    send(one.channel, handset_status,
         bytes_of({index + 1, 0, call_id >> 8, call_id & 0xFF, status_released}));
    if (drop_call(index, call_id)) return print_handset(index, "released one call");
    end_call(index);
    print_handset(index, "idle");
}

void radio_module::hang_up(int number) {
    if (!check_handset(number)) return;
    handset& one = handsets_[number - 1];
    if (one.state == call_state::idle) return print_handset(number - 1, "idle");
    // A call that is still unnamed is sent as id 0.
    const int call_id = one.call_id < 0 ? 0 : one.call_id;
    if (one.state == call_state::ringing) { // refused: the answer with its release bit
        send(one.channel, answer, bytes_of({call_id >> 8, call_id & 0xFF, 0, 0x80 | number}));
        end_call(number - 1);
        return print_handset(number - 1, "idle");
    }
    // The state stays as it is until on_release. The flag makes drop_call return false there, so
    // that the release ends everything instead of leaving the handset on its other call.
    one.hanging_up = true;
    send(one.channel, on_hook, bytes_of({call_id >> 8, call_id & 0xFF, number}));
    print_handset(number - 1, "hanging up");
}

void radio_module::press(int number, char pressed) {
    if (!check_handset(number)) return;
    handset& one = handsets_[number - 1];
    if (one.state == call_state::idle || one.call_id < 0) return print_handset(number - 1, "not in a call");
    if (pressed == 'A' && one.waiting_call_id >= 0) { // the waiting call is taken, the other one held
        // With call 5 current and 7 waiting, 7 becomes current and 5 the other. This comes before
        // the send, so the key 'A' carries id 7.
        one.other_call_id = one.call_id;
        one.call_id = one.waiting_call_id;
        one.waiting_call_id = -1;
    }
    send(one.channel, key, bytes_of({one.call_id >> 8, one.call_id & 0xFF, pressed}));
    print_handset(number - 1, std::string("key ") + pressed);
}

} // namespace simboard
