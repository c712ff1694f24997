// Handset screenshots: blocks of the asked handset in order fill the bitmap, all others are refused.
#include "callhub/dect/frame.h"
#include "callhub/dect/screenshot.h"
#include "tests/unit/callhub/dect/dect_fixture.h"

namespace {

using testing::ElementsAre;

struct screenshot_test : dect_test {
    screenshot_test() {
        init_screen_bmp();
        dect_request_screenshot(2); // handset 3
        frames();
    }

    std::vector<std::string> block(int handset, int number, const str& pixels, bool more = true) {
        const str data = str(static_cast<unsigned char>(more ? 1 : 0), static_cast<unsigned char>(handset),
                             static_cast<unsigned char>(number >> 8)) +
                         str(static_cast<unsigned char>(number & 0xFF), 1) + pixels;
        process_dect(from_module(0, DECT_MSG_SCREEN_DATA, data));
        return frames();
    }
};

str pixels(unsigned char high, unsigned char low) {
    str all;
    for (int i = 0; i < screen_block_pixels; ++i) all += str(high, 1) + str(low, 1);
    return all;
}

TEST_F(screenshot_test, blocks_in_order_fill_the_bitmap_in_blue_green_red_and_the_web_copy_is_bottom_up) {
    EXPECT_THAT(block(3, 0, pixels(0xFF, 0xFF)), ElementsAre("20B50330"
                                                             "0000"));
    EXPECT_EQ(screen_bmp.substr(offset, 3), from_hex("070307"));
    EXPECT_THAT(block(3, 1, pixels(0x00, 0x00)), ElementsAre("20B50330"
                                                             "0001"));
    EXPECT_EQ(screen_bmp.substr(offset + 192, 3), from_hex("FFFFFF"));
    EXPECT_EQ(screenshot_block, 2);
    invert_screen_bmp();
    EXPECT_EQ(screen_bmp_invert.substr(offset + 127 * bmp_line_len, 3), from_hex("070307"));
    EXPECT_EQ(screen_bmp_invert.length(), bmp_size + 2);
    EXPECT_EQ(screen_bmp.leftstr(offset),
              from_hex("424D 38C00000 00000000 36000000 28000000 80000000 80000000 0100 1800 00000000"
                       "02C00000 120B0000 120B0000 00000000 00000000"));
}

TEST_F(screenshot_test, other_handsets_blocks_out_of_order_and_blocks_past_255_are_refused) {
    const str before = screen_bmp;
    EXPECT_THAT(block(2, 0, pixels(0, 0)), ElementsAre("20B50321"
                                                       "0000"));
    EXPECT_THAT(block(3, 5, pixels(0, 0)), ElementsAre("20B50331"
                                                       "0005"));
    screenshot_block = 256; // as if 256 blocks had come, the last one marked as not the last
    EXPECT_THAT(block(3, 256, pixels(0, 0)), ElementsAre("20B50331"
                                                         "0100"));
    EXPECT_EQ(screen_bmp, before);
}

TEST_F(screenshot_test, the_last_block_restarts_the_count_and_a_request_asks_the_handset) {
    screenshot_block = 255;
    EXPECT_THAT(block(3, 255, pixels(0, 0), false), ElementsAre("20B50330"
                                                                "00FF"));
    EXPECT_EQ(screen_bmp.substr(offset + 255 * 192, 3), from_hex("FFFFFF"));
    EXPECT_EQ(screenshot_block, 0);
    dect_request_screenshot(0);
    EXPECT_THAT(frames(), ElementsAre("20E1025C01"));
}

} // namespace
