/*
 * Checks how incoming bytes are cut into requests, how a whole request is parsed and how
 * urlencoded text is decoded. find_request works on the bytes received so far, with a search
 * position kept by the caller and a function that gives the body limit, and answers with a state
 * and a length. parse_request takes a whole message and fills its fields from the query and the
 * body. The tables hold one input per row, and a failed check prints the row's name or text.
 */
#include "callhub/web/request_parse.h"
#include "tests/unit/support/support.h"

namespace {

// The same limit for any request, so a Content-Length of 101 is refused while 10 is merely waited
// for.
int small_bodies(const str&) {
    return 100;
}

struct frame_case {
    const char* name;
    std::string input;
    request_frame::status expected;
    // Bytes of head and body together. It is compared only for complete requests, so the other
    // rows hold 0.
    int length;
};

TEST(request_framing, hostile_and_ordinary_requests_are_cut_or_refused) {
    // In the first row the request line takes 14 bytes and the two line ends 4, so the cut is at
    // 18 and "GET /next" is left over. With a body, 38 bytes of head and 3 of content give 41, and
    // "def" is left over. The 101-byte body is refused from the head alone, before any of it has
    // come.
    const frame_case cases[] = {
        {"head only", "GET / HTTP/1.1\r\n\r\nGET /next", request_frame::complete, 18},
        {"bare line feeds", "GET / HTTP/1.1\n\nrest", request_frame::complete, 16},
        {"body counted", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef", request_frame::complete, 41},
        {"body still coming", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", request_frame::incomplete,
         0},
        {"head still coming", "GET / HTTP/1.1\r\nHost: x\r\n", request_frame::incomplete, 0},
        {"endless head", "GET /" + std::string(max_header_bytes, 'a'), request_frame::header_too_large, 0},
        {"long head that ends", "GET / HTTP/1.1\r\nX: " + std::string(max_header_bytes, 'a') + "\r\n\r\n",
         request_frame::header_too_large, 0},
        {"body beyond the limit", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n",
         request_frame::body_too_large, 0},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", request_frame::bad_length, 0},
        {"length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
         request_frame::bad_length, 0},
        {"length beyond an int", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
         request_frame::bad_length, 0},
        {"length in any case", "POST / HTTP/1.1\r\ncontent-length: 2\r\n\r\nab", request_frame::complete, 40},
    };
    for (const frame_case& test : cases) {
        int searched = 0;
        const request_frame frame = find_request(str(test.input), searched, small_bodies);
        EXPECT_EQ(frame.state, test.expected) << test.name;
        if (test.expected == request_frame::complete) {
            EXPECT_EQ(frame.length, test.length) << test.name;
        }
    }
}

TEST(request_framing, a_head_that_arrives_byte_by_byte_is_found_once_whole) {
    const std::string request = "GET /index.htm HTTP/1.1\r\nHost: base\r\n\r\n";
    str input;
    // Lives outside the loop because it belongs to the growing input; every call must get the
    // position that goes with the same buffer.
    int searched = 0;
    // Stops one byte short: 38 of the 39 bytes go in here, and even the prefix ending in "\r\n\r"
    // must count as incomplete.
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        input += request[i];
        EXPECT_EQ(find_request(input, searched, small_bodies).state, request_frame::incomplete);
    }
    input += request.back();
    const request_frame frame = find_request(input, searched, small_bodies);
    EXPECT_EQ(frame.state, request_frame::complete);
    EXPECT_EQ(frame.length, static_cast<int>(request.size()));
}

TEST(request_parsing, the_head_gives_path_version_cookie_validator_and_fields) {
    const parsed_request request = parse_request(
        "POST /dir/page.htm?a=query&b=kept HTTP/1.0\r\nCOOKIE: other=1; session=abc def\r\n"
        "content-type: application/x-www-form-urlencoded; charset=utf-8\r\nIf-None-Match: \"tag\"\r\n"
        "Connection: Keep-Alive\r\nContent-Length: 11\r\n\r\na=body&c=%41");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "dir/page.htm?a=query&b=kept");
    EXPECT_EQ(request.path, "dir/page.htm");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.media_type, "application/x-www-form-urlencoded");
    // The cookie value ends at the space, so "abc def" gives "abc".
    EXPECT_EQ(request.cookie_session, "abc");
    EXPECT_EQ(request.if_none_match, "tag");
    // The explicit Keep-Alive outweighs the version, as HTTP/1.0 alone would ask for closing.
    EXPECT_FALSE(request.wants_close);
    EXPECT_FALSE(request.is_response);
    // The name "a" is in both query and body, and the body's value wins; "b" shows that the
    // query's other fields survive.
    EXPECT_EQ(*request.fields.lookup("a"), "body");
    EXPECT_EQ(*request.fields.lookup("b"), "kept");
    EXPECT_EQ(*request.fields.lookup("c"), "A");
}

TEST(request_parsing, closing_is_asked_by_the_header_or_an_old_version) {
    EXPECT_TRUE(parse_request("GET / HTTP/1.1\r\nConnection: CLOSE\r\n\r\n").wants_close);
    EXPECT_TRUE(parse_request("GET / HTTP/1.0\r\n\r\n").wants_close);
    EXPECT_FALSE(parse_request("GET / HTTP/1.1\r\n\r\n").wants_close);
    EXPECT_TRUE(parse_request("HTTP/1.1 200 Ok\r\n\r\n").is_response);
}

TEST(request_parsing, only_a_urlencoded_post_body_gives_fields) {
    EXPECT_TRUE(parse_request("POST /x HTTP/1.1\r\nContent-Type: text/plain\r\n\r\na=1").fields.empty());
    EXPECT_TRUE(parse_request("GET /x HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\na=1")
                    .fields.empty());
}

struct urlencoded_case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> fields;
};

TEST(urlencoded, pairs_escapes_and_malformed_text_decode_by_one_rule) {
    // A piece without "=" or without a name gives no field, and a repeated name keeps its last
    // value. Values are trimmed but names are not. Both odd escapes fit a non-hex digit counting
    // as 32: "%4G" is 4*16+32 = 96, the backtick, and "%zz" is 544, whose low byte is 32, a space.
    // The last row gives its length because its text ends in a zero byte.
    const urlencoded_case cases[] = {
        {"a=1&b=x%41y+z&c", {{"a", "1"}, {"b", "xAy z"}}},
        {"a=%4G", {{"a", "`"}}},
        {"a=%4", {{"a", "%4"}}},
        {" k = v ", {{" k ", "v"}}},
        {"k=v=w", {{"v", "w"}}},
        {"=v&&a=1&a=2", {{"a", "2"}}},
        {"a=x%zzy%00", {{"a", std::string("x y\0", 4)}}},
    };
    for (const urlencoded_case& test : cases) {
        form_fields fields;
        parse_urlencoded(test.text, fields);
        std::vector<std::pair<std::string, std::string>> decoded;
        for (auto& [key, value] : fields) decoded.emplace_back(to_string(key), to_string(value));
        // Comparing whole vectors also catches extra fields and a changed order.
        EXPECT_EQ(decoded, test.fields) << test.text;
    }
}

} // namespace
