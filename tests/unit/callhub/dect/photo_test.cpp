// Caller photos: a JPEG becomes the handset's 40 x 50 bitmap or is refused without harm, an address-book
// entry without photo shows the avatar, and the handset fetches the picture block by block. The JPEGs are
// made here with libjpeg's encoder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "callhub/call/call.h"
#include "callhub/dect/call_messages.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/jpeg.h"
#include "callhub/dect/photo.h"
#include "callhub/directory/identity_data.h"
#include "callhub/identity/registration.h"
#include "runtime/string/bytes.h"
#include "tests/unit/callhub/dect/dect_fixture.h"
#include "tests/unit/callhub/dect/jpeg_samples.h"

namespace {

using testing::HasSubstr;

// Each entropy-coded scan starts at a 0xFF 0xDA marker; the last one ends before the closing 0xFF 0xD9.
std::string with_last_scan_repeated(const std::string& jpeg, int times) {
    const size_t last_scan = jpeg.rfind("\xFF\xDA");
    const size_t end = jpeg.size() - 2;
    std::string scan = jpeg.substr(last_scan, end - last_scan), repeated;
    for (int i = 0; i < times; ++i) repeated += scan;
    return jpeg.substr(0, end) + repeated + jpeg.substr(end);
}

// The headers up to the first scan's own, and none of its data: enough to know the size.
std::string up_to_first_scan(const std::string& jpeg) {
    const size_t scan = jpeg.find("\xFF\xDA");
    const size_t length = static_cast<uint8_t>(jpeg[scan + 2]) << 8 | static_cast<uint8_t>(jpeg[scan + 3]);
    return jpeg.substr(0, scan + 2 + length);
}

// The colour of bitmap pixel (x, y), top row first, from RGB565 stored low byte first.
colour pixel_of(const str& bitmap, int x, int y) {
    const int at = photo_pixel_offset + (y * photo_width + x) * 2;
    const int value = bitmap[at] | bitmap[at + 1] << 8;
    return {(value >> 11) << 3, ((value >> 5) & 0x3F) << 2, (value & 0x1F) << 3};
}

::testing::AssertionResult near(const colour& seen, const colour& wanted) {
    const int tolerance = 24;
    if (std::abs(seen.red - wanted.red) <= tolerance && std::abs(seen.green - wanted.green) <= tolerance &&
        std::abs(seen.blue - wanted.blue) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << seen.red << "," << seen.green << "," << seen.blue;
}

const painter quadrants = [](int x, int y) {
    return x < 20 ? (y < 25 ? solid(255, 0, 0) : solid(0, 0, 255))
                  : (y < 25 ? solid(0, 255, 0) : solid(255, 255, 255));
};

TEST(jpeg_photo, a_40_by_50_picture_fills_the_bitmap_behind_the_fixed_header) {
    const str bitmap = decompress_jpeg(as_str(encode_jpeg(40, 50, quadrants)));
    ASSERT_EQ(bitmap.length(), 4056);
    EXPECT_EQ(bitmap.leftstr(photo_pixel_offset),
              from_hex("424D D80F0000 00000000 36000000 28000000 28000000 32000000 0100 1000 00000000"
                       "A20F0000 120B0000 120B0000 00000000 00000000"));
    EXPECT_TRUE(near(pixel_of(bitmap, 5, 5), solid(255, 0, 0)));
    EXPECT_TRUE(near(pixel_of(bitmap, 34, 5), solid(0, 255, 0)));
    EXPECT_TRUE(near(pixel_of(bitmap, 5, 44), solid(0, 0, 255)));
    EXPECT_TRUE(near(pixel_of(bitmap, 34, 44), solid(255, 255, 255)));
    EXPECT_EQ(bitmap.rightstr(2), from_hex("0000"));

    // The same coefficients in another order decode to the same pixels.
    EXPECT_EQ(decompress_jpeg(as_str(encode_jpeg(40, 50, quadrants, jpeg_kind::progressive))), bitmap);
}

TEST(jpeg_photo, pictures_of_other_sizes_are_cut_to_the_photo_shape_about_their_centre_and_scaled) {
    // Twice the size: each photo pixel is the mean of four.
    const str halved =
        decompress_jpeg(as_str(encode_jpeg(80, 100, [](int x, int y) { return quadrants(x / 2, y / 2); })));
    ASSERT_EQ(halved.length(), 4056);
    EXPECT_TRUE(near(pixel_of(halved, 10, 12), solid(255, 0, 0)));
    EXPECT_TRUE(near(pixel_of(halved, 30, 37), solid(255, 255, 255)));

    // Too wide: the green sides fall away and the red middle fills the photo.
    const str wide = decompress_jpeg(as_str(encode_jpeg(
        100, 40, [](int x, int) { return x < 30 || x >= 70 ? solid(0, 255, 0) : solid(255, 0, 0); })));
    ASSERT_EQ(wide.length(), 4056);
    for (int x : {0, 20, 39})
        for (int y : {0, 25, 49}) EXPECT_TRUE(near(pixel_of(wide, x, y), solid(255, 0, 0))) << x << "," << y;

    // Smaller: a 20 x 20 picture is enlarged, its left half still on the left.
    const str small = decompress_jpeg(
        as_str(encode_jpeg(20, 20, [](int x, int) { return x < 10 ? solid(255, 0, 0) : solid(0, 0, 255); })));
    ASSERT_EQ(small.length(), 4056);
    EXPECT_TRUE(near(pixel_of(small, 4, 25), solid(255, 0, 0)));
    EXPECT_TRUE(near(pixel_of(small, 35, 25), solid(0, 0, 255)));
}

struct refusal {
    const char* name;
    std::string jpeg;
    jpeg_result result;
    const char* logged;
};

TEST(jpeg_photo, bad_large_cut_and_greyscale_pictures_are_refused_and_the_process_lives_on) {
    const std::string good = encode_jpeg(40, 50, quadrants);
    const std::string large = encode_jpeg(100, 100, quadrants);
    const std::string progressive = encode_jpeg(40, 50, quadrants, jpeg_kind::progressive);
    const refusal cases[] = {
        {"empty", "", jpeg_result::bad, "Error decoding the input file"},
        {"not a JPEG", "GIF89a\x28\x00\x32\x00", jpeg_result::bad, "Error decoding the input file"},
        {"the start marker alone", "\xFF\xD8", jpeg_result::bad, "Error decoding the input file"},
        {"cut inside its header", good.substr(0, 100), jpeg_result::bad, "Error decoding the input file"},
        {"cut in half", good.substr(0, good.size() / 2), jpeg_result::bad, "Error decoding the input file"},
        {"cut before its end marker", good.substr(0, good.size() - 2), jpeg_result::bad,
         "Error decoding the input file"},
        {"CMYK", encode_jpeg(40, 50, quadrants, jpeg_kind::cmyk), jpeg_result::bad,
         "Error decoding the input file"},
        {"endless scans", with_last_scan_repeated(progressive, 2 * jpeg_max_scans), jpeg_result::bad,
         "more than 100 scans"},
        {"100 x 100", large, jpeg_result::too_large, "File size to large for decoding"},
        {"100 x 100, its pixels cut off", up_to_first_scan(large), jpeg_result::too_large,
         "File size to large for decoding"},
        {"3 x 2731: one pixel too many", encode_jpeg(3, 2731, quadrants), jpeg_result::too_large,
         "File size to large for decoding"},
        {"greyscale", encode_jpeg(40, 50, quadrants, jpeg_kind::greyscale), jpeg_result::greyscale,
         "greyscale image needs to be handled"},
    };
    for (int& level : log_level) level = 9;
    for (const refusal& c : cases) {
        log_clear();
        const jpeg_picture picture = decode_jpeg(as_str(c.jpeg), max_photo_pixels);
        EXPECT_EQ(picture.result, c.result) << c.name;
        EXPECT_TRUE(picture.rgb.empty()) << c.name;
        EXPECT_EQ(decompress_jpeg(as_str(c.jpeg)), str()) << c.name;
        std::string log;
        for (int i = 0; i < log_len(); ++i) log += to_string(get_log_html(i));
        EXPECT_THAT(log, HasSubstr(c.logged)) << c.name;
    }
    EXPECT_EQ(decode_jpeg(as_str(encode_jpeg(128, 64, quadrants)), max_photo_pixels).result,
              jpeg_result::decoded);
    EXPECT_EQ(decode_jpeg(as_str(progressive), max_photo_pixels).result, jpeg_result::decoded);
}

TEST(photo_bitmap, pixels_are_rgb565_low_byte_first_and_the_handset_gets_them_swapped_and_inverted) {
    struct pixel_case {
        colour in;
        const char* stored;
        const char* sent;
    } cases[] = {
        {{255, 0, 0}, "00F8", "07FF"},        {{0, 255, 0}, "E007", "F81F"},
        {{0, 0, 255}, "1F00", "FFE0"},        {{255, 255, 255}, "FFFF", "0000"},
        {{0x12, 0x34, 0x56}, "AA11", "EE55"},
    };
    for (const pixel_case& c : cases) {
        const unsigned char rgb[] = {static_cast<unsigned char>(c.in.red),
                                     static_cast<unsigned char>(c.in.green),
                                     static_cast<unsigned char>(c.in.blue)};
        const str bitmap = write_bmprgb565(0, 1, 1, rgb);
        EXPECT_EQ(bitmap.substr(photo_pixel_offset), from_hex(c.stored) + from_hex("0000")) << c.stored;
        EXPECT_EQ(invert_color(bitmap, photo_pixel_offset).substr(photo_pixel_offset),
                  from_hex(c.sent) + from_hex("FFFF"))
            << c.stored;
    }
    EXPECT_EQ(invert_color(from_hex("0102 03"), 0).substr(photo_pixel_offset), from_hex("FDFE FFFC"));
    EXPECT_EQ(invert_color(str(), photo_pixel_offset).length(), photo_pixel_offset);
}

// The handset's side: a registered handset 1 of identity 1, whose address book knows two callers.
struct photo_transfer_test : dect_test {
    static constexpr const char* ipui = "0102030405";

    photo_transfer_test() {
        call::init();
        registration::init();
        user_active[0] = true;
        user_ipui[0] = ipui;
        reg_handsets[0].ipui = ipui;
        registrations[0].registered_until.callback(rtimestamp::s2ticks(3600), callback_argument([] {}));
        identities[0].book.directory = vcard::get_path(0);
        photo_picture = photo_picture_request();
        frames();
    }
    ~photo_transfer_test() override { registrations[0].registered_until.clear(); }

    static void add_contact(const char* name, const char* number, const std::string& jpeg) {
        vcard card;
        card.set_name(name);
        card.set_cell_phone(number);
        if (!jpeg.empty()) {
            card.kind = vcard::photo_inline;
            card.photo_data = as_str(jpeg);
        }
        card.save(identities[0].book);
        identities[0].book.add_entry(card);
    }

    // What the module gets for one photo request: the block's data, and the ping answer after it.
    std::vector<str> request(const char* first_byte_hex = "00") {
        process_dect(from_module(1, DECT_MSG_PHOTO, from_hex(first_byte_hex)));
        std::vector<str> data;
        for (const std::string& frame : frames()) {
            const str bytes = from_hex(frame);
            EXPECT_EQ(bytes[0], 0x21) << frame; // the request's channel
            if (bytes[1] == DECT_MSG_PHOTO)
                data.push_back(bytes.substr(3));
            else
                EXPECT_EQ(frame, "21FE0100");
        }
        return data;
    }

    // Every block until the last, each checked for its number and its sum.
    std::vector<str> fetch_all() {
        std::vector<str> blocks;
        while (blocks.size() < 100) {
            const std::vector<str> sent = request();
            if (sent.size() != 1) {
                ADD_FAILURE() << "block " << blocks.size() << " missing";
                break;
            }
            const str& block = sent[0];
            EXPECT_EQ(block[1] << 8 | block[2], static_cast<int>(blocks.size()));
            unsigned sum = 0;
            for (int i = 3; i < block.length() - 2; ++i) sum += block[i];
            EXPECT_EQ(block[block.length() - 2] << 8 | block[block.length() - 1],
                      static_cast<int>(sum & 0xFFFF));
            blocks.push_back(block);
            if (block[0] == 0) break;
        }
        return blocks;
    }

    // The pixel bytes of the blocks: after the first block's size and kind bytes, before each sum.
    static str pixels_of(const std::vector<str>& blocks) {
        str pixels;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const int header = i == 0 ? 7 : 3;
            pixels += blocks[i].substr(header, blocks[i].length() - header - 2);
        }
        return pixels;
    }
};

TEST_F(photo_transfer_test, a_photo_goes_out_in_32_blocks_of_all_4000_pixel_bytes_each_followed_by_a_ping) {
    const str bitmap = decompress_jpeg(as_str(encode_jpeg(40, 50, quadrants)));
    offer_photo_picture(invert_color(bitmap, photo_pixel_offset));
    const std::vector<str> blocks = fetch_all();
    ASSERT_EQ(blocks.size(), 32u);
    EXPECT_EQ(blocks[0].leftstr(7), from_hex("01 0000 28 32 04 05"));
    EXPECT_EQ(blocks[0].length(), 7 + 124 + 2);
    EXPECT_EQ(blocks[1].length(), 3 + 128 + 2);
    EXPECT_EQ(blocks[31].length(), 3 + 36 + 2);
    EXPECT_EQ(pixels_of(blocks), invert_color(bitmap, photo_pixel_offset).substr(photo_pixel_offset, 4000));
    EXPECT_TRUE(photo_picture.picture.empty());
    EXPECT_TRUE(request().empty()); // nothing more to send: the ping alone
}

TEST_F(photo_transfer_test, a_stop_holds_the_transfer_and_the_next_request_goes_on_from_there) {
    offer_photo_picture(
        invert_color(decompress_jpeg(as_str(encode_jpeg(40, 50, quadrants))), photo_pixel_offset));
    EXPECT_EQ(request("02").size(), 1u); // the first block goes out even so
    EXPECT_TRUE(request("02").empty());
    const std::vector<str> next = request("01");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].leftstr(3), from_hex("01 0001"));
}

TEST_F(photo_transfer_test, an_address_book_photo_is_offered_for_its_caller) {
    const std::string jpeg = encode_jpeg(40, 50, quadrants);
    add_contact("Carol", "4930123", jpeg);
    EXPECT_TRUE(has_photo_picture("4930123", 0));
    EXPECT_EQ(photo_picture.picture, invert_color(decompress_jpeg(as_str(jpeg)), photo_pixel_offset));
    EXPECT_EQ(photo_picture.block, 0);

    EXPECT_FALSE(has_photo_picture("999", 0));
    EXPECT_FALSE(has_photo_picture("", 0));
    EXPECT_FALSE(has_photo_picture("4930123", 1)); // a handset of no identity
    for (int handset : {-1, 9}) EXPECT_FALSE(has_photo_picture("4930123", handset));
    EXPECT_THAT(log_text(), HasSubstr("Wrong handset in has_photo_picture"));
}

TEST_F(photo_transfer_test, an_entry_without_photo_shows_the_avatar_top_row_first_with_every_pixel) {
    // A 40 x 50 BMP with colour masks, bottom row first: each pixel holds its row number.
    byte_writer avatar;
    avatar.u8('B').u8('M').le32(4070).le32(0).le32(avatar_pixel_offset).le32(56).le32(40).le32(50).le16(1);
    avatar.le16(16).le32(3).le32(4000).le32(2835).le32(2835).le32(0).le32(0);
    avatar.le32(0xF800).le32(0x07E0).le32(0x001F).le32(0);
    for (int file_row = 0; file_row < photo_height; ++file_row)
        for (int x = 0; x < photo_width; ++x) avatar.le16(file_row << 8 | x);
    std::filesystem::create_directories("html/img");
    ASSERT_TRUE(avatar.result().write_file("html/img/avatar.bmp"));
    add_contact("Dan", "555", "");

    ASSERT_TRUE(has_photo_picture("555", 0));
    const str pixels = pixels_of(fetch_all());
    ASSERT_EQ(pixels.length(), 4000);
    for (int row : {0, 1, 49})
        for (int x : {0, 39}) {
            const int at = (row * photo_width + x) * 2;
            // Sent high byte first and inverted; the handset's top row is the file's last.
            EXPECT_EQ(pixels[at], static_cast<uint8_t>(~(49 - row))) << row;
            EXPECT_EQ(pixels[at + 1], static_cast<uint8_t>(~x)) << row;
        }
}

TEST_F(photo_transfer_test,
       without_an_avatar_file_or_with_an_undecodable_photo_the_handset_gets_one_empty_block) {
    add_contact("Eve", "777", "not a picture");
    add_contact("Fay", "888", "");
    for (const char* number : {"777", "888"}) {
        ASSERT_TRUE(has_photo_picture(number, 0));
        const std::vector<str> sent = request();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], from_hex("00 0000 28 32 04 05 0063")) << number;
    }
}

TEST_F(photo_transfer_test, a_fetched_picture_joins_the_alert_with_the_picture_flag) {
    const str bitmap = decompress_jpeg(as_str(encode_jpeg(40, 50, quadrants)));
    dect_incoming_call(1, 0x1234, 0, "Carol", "4930123", 0, false, bitmap, false);
    const std::vector<std::string> sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 8), "21152980");
    EXPECT_EQ(photo_picture.picture, invert_color(bitmap, photo_pixel_offset));

    photo_picture = photo_picture_request();
    dect_incoming_call(1, 0x1234, 0, "Carol", "4930123", 0, false, str(), false);
    EXPECT_EQ(frames()[0].substr(0, 8), "21152900"); // without a picture, no flag
    EXPECT_TRUE(photo_picture.picture.empty());
}

} // namespace
