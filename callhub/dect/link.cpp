/*
 * Builds and traces the frames for the radio module and sends the link's own answers and those of
 * menu writes. Each answer here ends in cmd_tunnel, which makes the frame, logs it and wraps it as
 * device data inside a CMD_TUNNEL command.
 */
#include "callhub/dect/link.h"

#include "callhub/dect/frame.h"
#include "callhub/dect/menu_item.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/registry.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

namespace {

constexpr int long_trace_bytes = 17; // what a firmware block's trace shows of it

bool is_periodic(int type) {
    return type == DECT_MSG_REGISTRATIONS || type == DECT_MSG_TIME || type == DECT_MSG_HANDSET_INFO;
}

void trace_sent(int type, const str& frame) {
    // The short form needs bytes 3 to 19, and 3 + 17 = 20; a shorter firmware frame is shown whole
    // from byte 3.
    if (type == DECT_MSG_FIRMWARE_BLOCK && frame.length() >= 20)
        log_line(LOG_DECT, 9, "Tx %s...", trace_text(frame.substr(3, long_trace_bytes)));
    else
        log_line(LOG_DECT, is_periodic(type) ? 9 : 8, "Tx %s", trace_text(frame.substr(3)));
}

str key_test_row(int row, int width) {
    return utils::padding(str::sprintf("Test %d", row), width, ' ');
}

} // namespace

void cmd_tunnel(int channel, int type, const str& data) {
    const str frame = write_frame(channel, type, data);
    trace_sent(type, frame);
    send_command(cmd_get_tlv_str(CMD_TUNNEL, cmd_get_tlv_str(TLV_DEVICE_DATA, frame)));
}

void dect_answer_ping(int channel, const str&) {
    cmd_tunnel(channel, DECT_MSG_PING, str::x_00);
}

void dect_key_test(int, const str& data) {
    if (data.length() < 2 || !is_handset_number(data[0])) return;
    // The mask limits the answer to 63 rows.
    const int rows = data[1] & 0x3F;
    const int width = data[3];
    log_line(LOG_GENERAL, 5, "Received key %d from DECT", data[4]);

    byte_writer answer;
    answer.zeros(4);
    for (int row = 0; row < rows; ++row) answer.bytes(key_test_row(row, width));
    // The answer goes out on channel 0, whatever channel the request came on.
    cmd_tunnel(0, DECT_MSG_KEY_TEST, answer.result());
}

// Takes the slot counted from 0 and sends the handset number counted from 1: slot 2 with status 1
// gives 0x31.
void dect_ack_menu_write(int channel, int handset_index, int status) {
    cmd_tunnel(channel, DECT_MSG_MENU_WRITE, byte_writer().u8((handset_index + 1) << 4 | status).result());
}

void dect_store_menu_text(str& setting, int channel, const str& data, int handset_index) {
    setting = interpret_as_cstr(data.substr(menu_value_at));
    settings.save();
    dect_ack_menu_write(channel, handset_index, ack_stored);
}

str interpret_as_cstr(const str& bytes) {
    const int end = bytes.find('\0');
    return end < 0 ? bytes : bytes.leftstr(end);
}
