/*
 * Checks how a text stream is cut into messages: finding the empty line that ends a header,
 * reading the body length, taking the first complete message off a buffer. Literal strings pin
 * each step first. Then frame() plays a connection that receives one stream in pieces, and
 * searching afresh or resuming from a remembered position must give the same messages.
 */
#include <climits>
#include <random>

#include "runtime/text/framing.h"
#include "tests/unit/support/support.h"

namespace {

using namespace utils;

// The position is an offset into the whole text, leading white space included; 0 means no empty
// line yet. The same line ending must come twice in a row, so "A: 1\n\r\n" gives 0, while in
// "A\n\r\n\r\n" the two \r\n at offsets 2 to 5 give 6.
TEST(framing, finds_the_empty_line_after_leading_white_space) {
    struct {
        const char* text;
        int body;
    } const cases[] = {
        {"A: 1\r\n\r\nbody", 8}, {"A: 1\n\nbody", 6}, {"A: 1\r\rbody", 6}, {"\r\n\r\nA: 1\r\n\r\n", 12},
        {"A: 1\r\nB: 2\r\n", 0}, {"A: 1\n\r\n", 0},   {"A: 1\r\n\r", 0},   {"", 0},
        {"\n\r\n\r", 0},         {"A\r\n\n", 4},      {"A\n\r\n\r\n", 6},
    };
    for (const auto& [text, body] : cases)
        EXPECT_EQ(get_body_pos(text), body) << testing::PrintToString(text);

    EXPECT_EQ(get_leading_whitespace(str(std::string_view("\0 \t\r\nA ", 7))), 5);
    EXPECT_EQ(get_header("\r\n\r\nA: 1\r\n\r\nbody"), "A: 1\r\n\r\n");
    EXPECT_EQ(get_body("\r\n\r\nA: 1\r\n\r\nbody"), "body");
    EXPECT_EQ(get_header("A: 1\r\n"), "");
    EXPECT_EQ(get_body("A: 1\r\n"), "");
}

TEST(framing, resumes_the_search_where_it_failed) {
    const str text = "A: 1\r\nB: 2\r\n\r\nbody";
    // The terminator fills offsets 10 to 13. A failed search of 13 characters has already passed
    // three of its four, so resuming there has to look back before the given position.
    for (int tried = 0; tried <= text.length(); ++tried)
        if (get_body_pos(text.leftstr(tried)) == 0) {
            EXPECT_EQ(get_body_pos(text, tried), 14) << tried;
        }
}

// Values too large stop at INT_MAX. 4294967301 is 2^32 + 5 and would pass for 5 if it wrapped to
// 32 bits.
TEST(framing, reads_content_length_without_wrapping) {
    struct {
        const char* value;
        int length;
    } const cases[] = {
        {"5", 5},
        {" \t+5 ", 5},
        {"-5", 0},
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"2147483647", INT_MAX},
        {"4294967301", INT_MAX},
        {"99999999999999999999", INT_MAX},
    };
    for (const auto& [value, length] : cases) EXPECT_EQ(parse_content_length(value), length) << value;
}

// An empty packet means that more input is needed. 2^32 + 1 must not wrap to a body of 1, nor
// INT_MAX plus the header length overflow. Without a length, strict takes no body and non-strict
// takes all the rest.
TEST(framing, takes_the_first_message_once_its_body_is_there) {
    struct {
        const char* stream;
        bool strict;
        const char* packet;
    } const cases[] = {
        {"M\r\nContent-Length: 5\r\n\r\nabc", true, ""},
        {"M\r\nContent-Length: 5\r\n\r\nabcdefgh", true, "M\r\nContent-Length: 5\r\n\r\nabcde"},
        {"\r\n\r\nM\r\nl:2\r\n\r\nabc", true, "M\r\nl:2\r\n\r\nab"},
        {"M\r\ncontent-LENGTH : 1\r\n\r\nab", true, "M\r\ncontent-LENGTH : 1\r\n\r\na"},
        {"M\r\nContent-Length: -5\r\n\r\nab", true, "M\r\nContent-Length: -5\r\n\r\n"},
        {"M\r\nContent-Length: 4294967297\r\n\r\nab", true, ""},
        {"M\r\nContent-Length: 2147483647\r\n\r\nab", true, ""},
        {"M\r\nContent-Length: x\r\n\r\nab", true, "M\r\nContent-Length: x\r\n\r\n"},
        {"M\r\nX-Length: 1\r\n\r\nab", true, "M\r\nX-Length: 1\r\n\r\n"},
        {" \r\nM\r\nA: b\r\n\r\nrest", false, "M\r\nA: b\r\n\r\nrest"},
        {"M\r\nContent-Length: 1\r\n\r\nab", false, "M\r\nContent-Length: 1\r\n\r\na"},
        {"M\r\nContent-Length: 1\r\n", true, ""},
        {"\r\n\r\n", true, ""},
    };
    for (const auto& [stream, strict, packet] : cases)
        EXPECT_EQ(get_first_packet(stream, strict), packet) << testing::PrintToString(stream);
}

// What a connection does with it: keep what arrives, cut off each complete message. It remembers how far it
// searched, or not.
std::vector<std::string> frame(const std::vector<str>& pieces, bool resuming) {
    std::vector<std::string> messages;
    str buffer;
    int searched = 0;
    for (const str& piece : pieces) {
        buffer += piece;
        for (str packet;
             !(packet = resuming ? get_first_packet(buffer, true, searched) : get_first_packet(buffer, true))
                  .empty();) {
            messages.push_back(to_string(packet));
            // The packet comes without the white space before it, so that has to be cut as well,
            // or as many characters of the packet's end would stay behind.
            buffer = buffer.substr(get_leading_whitespace(buffer) + packet.length());
            // The count referred to the buffer before the cut.
            searched = 0;
        }
    }
    return messages;
}

TEST(framing, a_resumed_search_survives_a_count_from_a_longer_buffer) {
    int searched = 1000;
    EXPECT_EQ(get_first_packet("M\r\nl: 1\r\n\r\nab", true, searched), "M\r\nl: 1\r\n\r\na");
}

TEST(framing, frames_a_stream_however_it_is_split) {
    // The first body holds empty lines and ends in \r just before the next separator; the last
    // body is nothing but line endings, which must not be skipped as leading white space.
    const std::vector<std::string> messages = {
        "INVITE sip:a@b SIP/2.0\r\nContent-Length: 10\r\n\r\nv=0\r\n\r\n\r\n\r",
        "OPTIONS sip:a@b SIP/2.0\r\nl: 0\r\n\r\n",
        "SIP/2.0 200 OK\r\nContent-Length: -1\r\n\r\n",
        "MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 4\r\n\r\n\r\n\r\n",
    };
    std::string stream;
    for (const std::string& message : messages) stream += "\r\n\r\n" + message;
    const str whole(stream);

    for (int split = 0; split <= whole.length(); ++split) {
        ASSERT_EQ(frame({whole.leftstr(split), whole.substr(split)}, false), messages)
            << "split at " << split;
        ASSERT_EQ(frame({whole.leftstr(split), whole.substr(split)}, true), messages) << "split at " << split;
    }

    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<str> pieces;
        for (int at = 0; at < whole.length();) {
            // Sizes run from 0 to 8. A 0 adds an empty piece and leaves the position where it was.
            const int size = static_cast<int>(random() % 9);
            pieces.push_back(whole.substr(at, size));
            at += size;
        }
        ASSERT_EQ(frame(pieces, false), messages) << "round " << round;
        ASSERT_EQ(frame(pieces, true), messages) << "round " << round;
    }
}

} // namespace
