// The command protocol between callhub and voxpipe. Each UDP datagram on loopback carries one command: a
// type-length-value unit whose value is a list of parameter units.
//
//  0       2        4
//  | tag   | length | length bytes of value |       tag and length: unsigned 16-bit, big-endian
//
// A command's tag is its code (cmd_code) and its value the concatenation of parameter units (cmd_tag). A
// datagram is read alone: one that holds less than a whole command is dropped, so that a short one cannot
// shift every later command, and bytes after the command are ignored. Of parameters, a unit that runs past
// the end ends the list; where a tag occurs more than once, the last counts unless the reader asks for each.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "runtime/command/codec_numbers.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"

enum cmd_code : uint16_t {
    CMD_LOG = 2,
    CMD_END = 4,
    CMD_PORT_READY = 6,
    CMD_LOG_LEVEL = 7,
    CMD_TUNNEL = 8,
    CMD_SEND_DTMF = 10,
    CMD_RESET_BASE = 11,
    CMD_PLAYBACK_TONE = 12,
    CMD_TIME_DIFF = 13,
    CMD_RTCP_REPORT = 14,
    CMD_TUNNEL_RTP = 15,
    CMD_SETUP_PORT = 16,
    CMD_SETUP_RTP = 17,
    CMD_SETUP_DEVICE = 18,
    CMD_START_SESSION = 19,
    CMD_DUMP_STATE = 20,
    CMD_LOOP_TEST = 21,
};

// One space for all commands. The kind is given where it differs from one command to another.
enum cmd_tag : uint16_t {
    TLV_LEVEL = 1,         // short
    TLV_DATA = 2,          // bytes: a log line, or serial-line bytes for callhub
    TLV_EXTRA = 3,         // bytes
    TLV_CALL = 4,          // short: the call and channel index
    TLV_RTP_ADDRESS = 5,   // address
    TLV_SEND_CODEC = 6,    // 2 bytes: payload type, codec
    TLV_RECEIVED = 9,      // short in CMD_LOOP_TEST; bytes in CMD_RTCP_REPORT
    TLV_SENT = 10,         // bytes
    TLV_PORT_START = 11,   // short
    TLV_PORT_END = 12,     // short
    TLV_RTP = 13,          // short in CMD_PORT_READY; bytes in CMD_TUNNEL_RTP
    TLV_RTCP = 14,         // short in CMD_PORT_READY; bytes in CMD_TUNNEL_RTP
    TLV_DEVICE_DATA = 15,  // bytes in CMD_TUNNEL to voxpipe; short in CMD_RESET_BASE to callhub
    TLV_CODEC_MAP = 16,    // 2 bytes: codec, payload type (the other way round from TLV_SEND_CODEC)
    TLV_PTIME = 17,        // short
    TLV_TDM_SLOT = 18,     // short
    TLV_DTMF = 19,         // short in CMD_SEND_DTMF; char in CMD_SETUP_RTP
    TLV_TIMEDIFF = 20,     // long
    TLV_RTCP_XR = 21,      // bytes
    TLV_CALL_ID = 22,      // bytes
    TLV_REMOTE_KEY = 23,   // 30 bytes
    TLV_LOCAL_KEY = 24,    // 30 bytes
    TLV_TAG_LENGTH = 25,   // char
    TLV_RTCP_ADDRESS = 26, // address
    TLV_RESET = 27,        // short
    TLV_TONE = 28,         // short
    TLV_TONE_TABLE = 29,   // short
    TLV_MKI = 30,          // bytes
    TLV_TOS = 31,          // short
};

// TLV_TONE: what CMD_PLAYBACK_TONE plays; TONE_STOP ends it.
enum tone_kind { TONE_STOP, TONE_RINGBACK, TONE_BUSY, TONE_CONGESTION };

// TLV_DTMF in CMD_SEND_DTMF: 0 to 9 are the digits.
constexpr int dtmf_star = 10, dtmf_hash = 11;

constexpr int cmd_call_count = 8;              // TLV_CALL runs from 0 to 7
constexpr int cmd_slot_none = 4;               // TLV_TDM_SLOT that disconnects
constexpr int cmd_default_port = 1298;         // where voxpipe receives
constexpr int cmd_default_control_port = 1299; // where voxpipe sends until a session starts
constexpr int cmd_unit_header_size = 4;

inline bool is_call_index(int call) {
    return call >= 0 && call < cmd_call_count;
}

// Unit builders. Each number is cut to the width of its kind: a short of -1 goes out as 65535.
str cmd_get_tlv_char(int tag, int value);
str cmd_get_tlv_short(int tag, int value);
str cmd_get_tlv_long(int tag, int value);
str cmd_get_tlv_ip_port(int tag, const ip_port& address); // port, then the address in compact form
str cmd_get_tlv_str(int tag, const str& value);           // also wraps a parameter list into a command

// A received command. The parameters are views of the datagram.
struct cmd_command {
    int code = 0;
    str parameters;

    // The value of the last unit with this tag.
    std::optional<str> last(int tag) const;
    bool has(int tag) const;
    str find(int tag) const; // empty when there is none

    // Missing bytes of a value count as 0, and an absent parameter gives the default.
    int get_char(int tag, int otherwise = 0) const;
    int get_short(int tag, int otherwise = 0) const;
    int32_t get_long(int tag, int otherwise = 0) const;
    int get_number(int tag, int otherwise = 0) const; // big-endian of the value's whole length
    ip_port get_ip_port(int tag) const;               // empty for a value of no address length

    // The same readings of one value, for a tag that occurs more than once.
    static int char_of(const str& value);
    static int short_of(const str& value);
    static int32_t long_of(const str& value);

    // Calls visit(value) for every unit with this tag, in order.
    template <class Visit>
    void each(int tag, Visit visit) const;
};

// Takes the command in one datagram; nothing when the datagram holds less than a whole one.
std::optional<cmd_command> cmd_parse(const str& datagram);

// Walks a parameter list: next() is false at its end, or at a unit that runs past it.
class cmd_parameter_reader {
public:
    explicit cmd_parameter_reader(str parameters) : parameters_(std::move(parameters)) {}

    bool next();
    int tag() const { return tag_; }
    const str& value() const { return value_; }

private:
    str parameters_;
    int position_ = 0;
    int tag_ = 0;
    str value_;
};

template <class Visit>
void cmd_command::each(int tag, Visit visit) const {
    for (cmd_parameter_reader units(parameters); units.next();)
        if (units.tag() == tag) visit(units.value());
}
