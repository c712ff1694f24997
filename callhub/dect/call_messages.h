// The handset side of calls: the module messages through which a handset goes off hook, answers, presses
// call-control keys, reports its alerting and hangs up, and those through which callhub alerts handsets,
// tells them a call's status and releases their calls. The calls themselves belong to call control: the
// handlers find the call that a message concerns and hand it the handset's operation.
//
// Payloads name handsets 1-9 and a call by its 16-bit call number, high byte first; the channel of a
// message is both the module channel of the handset and the voice slot of its audio.
#pragma once

#include "runtime/string/str.h"

// DECT_MSG_CALL_STATUS codes.
constexpr int dect_status_refused = 9;
constexpr int dect_release_code = 7;

// The flags byte of DECT_MSG_INCOMING_CALL.
enum dect_alert_flag : uint8_t {
    alert_refresh = 0x10,
    alert_encrypted = 0x20,
    alert_intercom = 0x40,
    alert_picture = 0x80,
};

constexpr int alert_name_bytes = 20;
constexpr int alert_number_bytes = 16;

// Alerts for an incoming call. name is the remote display name, or the number when that is empty;
// url_photo is a handset bitmap that call control fetched for the caller, or empty.
void dect_incoming_call(int channel, int call_id, int handset_index, const str& name, const str& number,
                        int call_index, bool want_photo, const str& url_photo, bool refresh);
void dect_set_call_status(int channel, int flag, int call_id, int status);
void dect_onhook(int channel, int call_id, int unused = 0);

// The handsets that an incoming call alerts: mask with the identity's further handsets that may take it.
int check_for_other_handsets(int call_index, int mask);
bool is_intercom_mode(int call_index, int handset_index);
bool is_encryption(int call_index);

// The 4-bit code of a dialled character: '0'-'9', '*' 10, '#' 11, blank 13, anything else 14.
int dial_digit_code(char c);
str alert_name_field(const str& name);
str alert_number_field(const str& number);

// Handlers called from the dispatch.
void dect_off_hook(int channel, const str& data);
void dect_answer(int channel, const str& data);
void dect_handle_key(int channel, const str& data);
void dect_on_hook(int channel, const str& data);
void dect_handset_status(int channel, const str& data);
