#include "callhub/dect/screenshot.h"

#include "callhub/dect/bitmap_header.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

str screen_bmp;
str screen_bmp_invert;
int screenshot_handset = 0;
int screenshot_block = 0;

namespace {

constexpr int pixel_bytes_in = 2, pixel_bytes_out = 3;
constexpr int block_data_offset = 4;
constexpr unsigned char status_taken = 0, status_refused = 1;

str blank_bmp() {
    const str header = bitmap_header({.file_bytes = bmp_size + 2,
                                      .pixels_at = offset,
                                      .width = screen_pixels,
                                      .height = screen_pixels,
                                      .bits_per_pixel = 24,
                                      .image_bytes = bmp_size - offset + 2});
    return header + str('\xFF', bmp_size - offset) + str('\0', 2);
}

void ensure_bitmaps() {
    if (screen_bmp.length() != bmp_size + 2) screen_bmp = blank_bmp();
    if (screen_bmp_invert.length() != bmp_size + 2) screen_bmp_invert = blank_bmp();
}

// The handset's pixels are inverted RGB565, high byte first; the bitmap holds blue, green, red.
void store_block(int number, const str& data) {
    const int start = offset + number * screen_block_pixels * pixel_bytes_out;
    for (int i = 0; i < screen_block_pixels; ++i) {
        const unsigned high = data[block_data_offset + i * pixel_bytes_in];
        const unsigned low = data[block_data_offset + i * pixel_bytes_in + 1];
        const int at = start + i * pixel_bytes_out;
        screen_bmp.set_character(at, static_cast<unsigned char>(~((low & 0x1F) << 3)));
        screen_bmp.set_character(at + 1,
                                 static_cast<unsigned char>(~((((high & 7) << 3) | (low >> 5)) << 2)));
        screen_bmp.set_character(at + 2, static_cast<unsigned char>(~(high & 0xF8)));
    }
}

} // namespace

void init_screen_bmp() {
    screen_bmp = blank_bmp();
    screen_bmp_invert = blank_bmp();
}

void dect_request_screenshot(int handset_index) {
    log_line(LOG_DECT, 9, "Request Screenshot");
    byte_writer request;
    request.u8(DECT_SPECIAL_SCREENSHOT).u8(handset_index + 1);
    cmd_tunnel(0, DECT_MSG_SPECIAL, request.result());
    screenshot_handset = handset_index + 1;
    screenshot_block = 0;
    screen_bmp = blank_bmp();
}

void dect_respond_screen_data(int channel, int handset, unsigned char status, unsigned char b2,
                              unsigned char b3) {
    byte_writer answer;
    answer.u8(((handset << 4) | status) & 0xFF).u8(b2).u8(b3);
    cmd_tunnel(channel, DECT_MSG_SCREEN_DATA, answer.result());
}

// A block beyond the last would be written past the bitmap: it is refused as one out of order.
void dect_handle_screen_data(int channel, const str& data) {
    ensure_bitmaps();
    const int handset = data[1];
    const int number = (data[2] << 8) | data[3];
    const bool wanted = handset == screenshot_handset && number == screenshot_block &&
                        number < screen_block_count &&
                        data.length() >= block_data_offset + screen_block_pixels * pixel_bytes_in;
    if (!wanted) return dect_respond_screen_data(channel, handset, status_refused, data[2], data[3]);
    store_block(number, data);
    screenshot_block = data[0] == 0 ? 0 : screenshot_block + 1;
    dect_respond_screen_data(channel, handset, status_taken, data[2], data[3]);
}

void invert_screen_bmp() {
    ensure_bitmaps();
    for (int row = 0; row < screen_pixels; ++row)
        for (int i = 0; i < bmp_line_len; ++i)
            screen_bmp_invert.set_character(
                offset + row * bmp_line_len + i,
                screen_bmp[offset + (screen_pixels - 1 - row) * bmp_line_len + i]);
}
