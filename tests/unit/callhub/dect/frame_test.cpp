// The frame reader and writer of the module link, and the trace's discretion.
#include "callhub/dect/frame.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

namespace {

struct frame_case {
    const char* name;
    const char* received;            // hex
    std::vector<std::string> frames; // channel byte, type and data of each frame taken, in hex
    const char* left;                // what waits for more bytes
};

std::string describe(const dect_frame& frame) {
    return to_string(utils::bin2hex(
        str(static_cast<unsigned char>(frame.channel_byte), static_cast<unsigned char>(frame.type)) +
            frame.data,
        true));
}

TEST(dect_frame, the_reader_takes_whole_frames_skips_noise_and_keeps_what_is_cut) {
    const frame_case cases[] = {
        {"good", "661104101701AB", {"1017AB"}, ""},
        {"two in one chunk", "661103101600 66110410FE01CC", {"1016", "10FECC"}, ""},
        {"cut in the header", "6611", {}, "6611"},
        {"cut in the data", "6611061017030102", {}, "6611061017030102"},
        {"noise before", "00FF661103101600", {"1016"}, ""},
        {"a stray sync", "00 6622 661103101600", {"1016"}, ""},
        {"n beyond the frame", "66110310170A 661104101801EE", {"1017", "1018EE"}, ""},
        {"n below the frame", "661106101701010203", {"101701"}, ""},
        {"length too short for a header", "661100 661103101600", {"0000", "1016"}, ""},
        {"only noise", "0102030405", {}, ""},
    };
    for (const frame_case& c : cases) {
        str buffer = from_hex(c.received);
        std::vector<std::string> taken;
        while (auto frame = take_frame(buffer)) taken.push_back(describe(*frame));
        EXPECT_EQ(taken, c.frames) << c.name;
        EXPECT_EQ(to_string(utils::bin2hex(buffer, true)), c.left) << c.name;
    }
}

TEST(dect_frame, the_writer_frames_data_and_cuts_it_to_what_the_length_bytes_hold) {
    EXPECT_EQ(write_frame(0, 23, from_hex("00 07D9 0C 1F 17 3B 3B")),
              from_hex("66110B2017080007D90C1F173B3B"));
    EXPECT_EQ(write_frame(3, 254, str()), from_hex("66110323FE00"));

    const str oversized = write_frame(1, 179, str('x', 300));
    EXPECT_EQ(oversized.length(), 6 + 252);
    EXPECT_EQ(oversized[2], 255);
    EXPECT_EQ(oversized[5], 252);
    // Read back, it is one frame and nothing of its text is taken for another.
    str buffer = oversized + from_hex("661103101600");
    buffer.set_character(3, 0x11);
    int count = 0;
    while (take_frame(buffer)) ++count;
    EXPECT_EQ(count, 2);
}

TEST(dect_frame, the_trace_leaves_out_passwords_and_the_base_pin) {
    const struct {
        const char* frame;
        const char* trace;
    } cases[] = {
        {"20E1053334333338", "20E10533<hidden>"},       // special 51, the PIN 4338
        {"10B10713037365637265", "10B1071303<hidden>"}, // menu write of the SIP password
        {"10B1061013313233", "10B1061013<hidden>"},     // menu write of the base PIN
        {"20B00690133433333800", "20B0069013<hidden>"}, // menu read answer with the PIN
        {"10B10513014142", "10B10513014142"},           // another menu item
        {"20E1021E00", "20E1021E00"},                   // another special function
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(trace_text(from_hex(c.frame))), c.trace) << c.frame;
}

} // namespace
