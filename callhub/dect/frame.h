// The frames that callhub and the radio module exchange through voxpipe's serial tunnel, and the message
// types they carry. Reading is separate from acting: `take_frame` cuts one frame from the front of the bytes
// received so far, and the link dispatches it.
//
//  0      1      2        3         4      5     6
//  | 0x66 | 0x11 | length | channel | type | n | n data bytes |
//
// length counts the bytes after it (3 + n). The channel byte is 0x20 + channel from callhub and 0x10 +
// channel from the module; channels are 0-3 and equal the voice slot of the handset's audio.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/string/str.h"

enum dect_message_type : uint8_t {
    DECT_MSG_OFF_HOOK = 15,
    DECT_MSG_ANSWER = 16,
    DECT_MSG_CALL_STATUS = 17,
    DECT_MSG_KEY = 18,
    DECT_MSG_ON_HOOK = 19,
    DECT_MSG_RELEASE = 20,
    DECT_MSG_INCOMING_CALL = 21,
    DECT_MSG_REGISTRATIONS = 22,
    DECT_MSG_TIME = 23,
    DECT_MSG_HANDSET_STATUS = 25,
    DECT_MSG_HANDSET_INFO = 30,
    DECT_MSG_FIRMWARE_REQUEST = 173,
    DECT_MSG_FIRMWARE_BLOCK = 174,
    DECT_MSG_KEY_TEST = 175,
    DECT_MSG_MENU_READ = 176,
    DECT_MSG_MENU_WRITE = 177,
    DECT_MSG_PHOTO = 178,
    DECT_MSG_RSS_LIST = 179,
    DECT_MSG_RSS_CONTENT = 180,
    DECT_MSG_SCREEN_DATA = 181,
    DECT_MSG_SET_RFPI = 224,
    DECT_MSG_SPECIAL = 225,
    DECT_MSG_PING = 254,
};

// The first data byte of DECT_MSG_SPECIAL.
enum dect_special_function : uint8_t {
    DECT_SPECIAL_DELETE_REGISTRATIONS = 0,
    DECT_SPECIAL_PAGE = 10,
    DECT_SPECIAL_REGISTRATION = 11,
    DECT_SPECIAL_PCM_TEST = 22,
    DECT_SPECIAL_RFPI = 30,
    DECT_SPECIAL_BASE_PIN = 51,
    DECT_SPECIAL_IPUI = 71,
    DECT_SPECIAL_SCREENSHOT = 92,
    DECT_SPECIAL_SETTINGS_CHANGED = 93,
    DECT_SPECIAL_TIME_ZONE_CHANGED = 95,
};

constexpr uint8_t dect_sync = 0x66, dect_sync_2 = 0x11;
constexpr uint8_t dect_channel_out = 0x20, dect_channel_in = 0x10;
constexpr int dect_channel_count = 4;
constexpr int dect_header_size = 6;
constexpr int dect_max_data = 252; // both length bytes must hold their count

inline bool is_dect_channel(int channel) {
    return channel >= 0 && channel < dect_channel_count;
}

inline bool is_handset_number(int handset) { // as payloads number them, 1-9
    return handset >= 1 && handset <= 9;
}

struct dect_frame {
    int channel_byte = 0;
    int type = 0;
    str data; // a view of the received bytes; reading beyond it gives 0
};

// The frame at the front of `buffer`, which loses it and whatever noise came before it. Nothing while the
// frame is not yet whole. A data length that claims more than the frame holds is cut to the frame, so one
// frame never reads into the next.
std::optional<dect_frame> take_frame(str& buffer);

// One frame towards the module; data beyond 252 bytes is cut, so that neither length byte wraps.
str write_frame(int channel, int type, const str& data);

// How many of a message's data bytes may be logged: those before a secret.
int dect_visible_data(int type, const str& data);

// The frame from its channel byte on, in upper-case hex, for the trace. Secrets are left out: the SIP
// password and the base PIN of menu writes and reads, and the PIN of the special function that sets it.
str trace_text(const str& frame_from_channel_byte);
