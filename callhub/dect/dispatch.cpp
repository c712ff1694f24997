// The DECT dispatch: frames from the module, reassembled across tunnel commands, go to the handler of their
// message type. Adding a type is one line of the table.
#include "callhub/dect/base.h"
#include "callhub/dect/call_messages.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/handset_info.h"
#include "callhub/dect/link.h"
#include "callhub/dect/menu_read.h"
#include "callhub/dect/menu_write.h"
#include "callhub/dect/photo.h"
#include "callhub/dect/rss_feed.h"
#include "callhub/dect/screenshot.h"
#include "runtime/log/log.h"

namespace {

struct dect_handler {
    int type;
    void (*handle)(int channel, const str& data);
};

constexpr dect_handler dect_handlers[] = {
    {DECT_MSG_REGISTRATIONS, dect_registrations},
    {DECT_MSG_TIME, dect_time_request},
    {DECT_MSG_FIRMWARE_REQUEST, dect_firmware_request},
    {DECT_MSG_FIRMWARE_BLOCK, dect_firmware_block},
    {DECT_MSG_KEY_TEST, dect_key_test},
    {DECT_MSG_SPECIAL, dect_special},
    {DECT_MSG_PING, dect_answer_ping},
    {DECT_MSG_MENU_READ, handle_menu_read},
    {DECT_MSG_MENU_WRITE, handle_menu_write},
    {DECT_MSG_PHOTO, dect_photo_request},
    {DECT_MSG_RSS_LIST, dect_handle_rss_list},
    {DECT_MSG_RSS_CONTENT, dect_handle_get_rss_content_data},
    {DECT_MSG_HANDSET_INFO, dect_handset_info},
    {DECT_MSG_OFF_HOOK, dect_off_hook},
    {DECT_MSG_ANSWER, dect_answer},
    {DECT_MSG_KEY, dect_handle_key},
    {DECT_MSG_ON_HOOK, dect_on_hook},
    {DECT_MSG_HANDSET_STATUS, dect_handset_status},
    {DECT_MSG_SCREEN_DATA, dect_handle_screen_data},
};

// Bytes that do not yet make a whole frame; it lives as long as the process.
str dect_rx_buffer;

bool is_periodic(int type) {
    return type == DECT_MSG_REGISTRATIONS || type == DECT_MSG_TIME || type == DECT_MSG_HANDSET_INFO;
}

void trace_received(const dect_frame& frame) {
    if (!log_check_condition(LOG_DECT, is_periodic(frame.type) ? 9 : 8)) return;
    const str header(static_cast<unsigned char>(frame.channel_byte), static_cast<unsigned char>(frame.type),
                     static_cast<unsigned char>(frame.data.length()));
    log_line(LOG_DECT, is_periodic(frame.type) ? 9 : 8, "Rx %s", trace_text(header + frame.data));
}

void dispatch(const dect_frame& frame) {
    const int channel = frame.channel_byte - dect_channel_in;
    if (!is_dect_channel(channel)) {
        log_line(LOG_DECT, 4, "Received illegal channel number");
        return;
    }
    for (const dect_handler& handler : dect_handlers)
        if (handler.type == frame.type) return handler.handle(channel, frame.data);
    const int shown = dect_visible_data(frame.type, frame.data);
    log_line(LOG_DECT, 1, "Received unknown message on channel %d type %d: %h%s", channel + 1, frame.type,
             frame.data.leftstr(shown), shown < frame.data.length() ? "<hidden>" : "");
}

} // namespace

// A frame with a bad channel is dropped alone: those behind it are handled at once.
void process_dect(const str& bytes) {
    dect_rx_buffer += bytes;
    while (const std::optional<dect_frame> frame = take_frame(dect_rx_buffer)) {
        trace_received(*frame);
        dispatch(*frame);
    }
}
