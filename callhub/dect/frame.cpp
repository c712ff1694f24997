/*
 * Cuts the module's byte stream into frames, builds outgoing ones and renders frames for the
 * trace. Incoming bytes lose noise up to a sync pair, then wait in the caller's buffer until the
 * length byte is satisfied. The trace asks the visible-data rule how much it may print.
 */
#include "callhub/dect/frame.h"

#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

namespace {

constexpr int menu_user_pass = 3, menu_base_pin = 19;

void drop_noise(str& buffer) {
    int start = 0;
    while (start < buffer.length() && buffer[start] != dect_sync) ++start;
    if (start > 0) buffer = buffer.substr(start);
}

} // namespace

int dect_visible_data(int type, const str& data) {
    if (type == DECT_MSG_SPECIAL && data[0] == DECT_SPECIAL_BASE_PIN) return 1;
    const bool menu = type == DECT_MSG_MENU_WRITE || type == DECT_MSG_MENU_READ;
    if (menu && (data[1] == menu_user_pass || data[1] == menu_base_pin)) return 2;
    return data.length();
}

std::optional<dect_frame> take_frame(str& buffer) {
    for (;;) {
        drop_noise(buffer);
        if (buffer.length() < 4) return std::nullopt;
        if (buffer[1] != dect_sync_2) {
            // Only one byte goes, since the next may itself start a frame: in 66 66 11 the frame
            // begins at the second 66.
            buffer = buffer.substr(1);
            continue;
        }
        // Length 5 makes a frame of 8 bytes, 2 of them data; a claimed count of 200 is then cut to
        // 2.
        const int frame_length = buffer[2] + 3;
        if (buffer.length() < frame_length) return std::nullopt;

        byte_reader in(buffer.leftstr(frame_length));
        in.skip(3);
        dect_frame frame;
        frame.channel_byte = in.u8();
        frame.type = in.u8();
        const int claimed = in.u8();
        frame.data = in.take(claimed < in.remaining() ? claimed : in.remaining());
        buffer = buffer.substr(frame_length);
        return frame;
    }
}

str write_frame(int channel, int type, const str& data) {
    const str payload = data.leftstr(dect_max_data);
    return byte_writer()
        .u8(dect_sync)
        .u8(dect_sync_2)
        .u8(payload.length() + 3)
        .u8(dect_channel_out + channel)
        .u8(type)
        .u8(payload.length())
        .bytes(payload)
        .result();
}

str trace_text(const str& frame) {
    // The sync and length bytes are absent here, so the type sits at index 1 and the data at 3.
    const int shown = 3 + dect_visible_data(frame[1], frame.substr(3));
    const str hex = utils::bin2hex(frame.leftstr(shown), true);
    return shown < frame.length() ? hex + "<hidden>" : hex;
}
