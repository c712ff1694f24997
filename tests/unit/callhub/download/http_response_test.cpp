/*
 * Runs complete and broken HTTP responses through the response reader and checks how it judges
 * them. Each call of read() builds a fresh reader, feeds it the text piece by piece, joins the
 * body bytes that feed() hands back and returns them with the final state and status. The first
 * test crosses a table of framings with several piece sizes, since the result must not depend on
 * where the network splits the data. The second sets limits just at and just past what a response
 * needs.
 */
#include "callhub/shell/download/http_response.h"
#include "tests/unit/support/support.h"

namespace {

using reader = http_response_reader;

struct outcome {
    reader::state state;
    int status;
    std::string body;
};

// Feeds the response in pieces of `piece` bytes, then ends the stream when asked.
outcome read(const std::string& response, int piece, bool close, int max_body = -1) {
    reader in(max_body);
    std::string body;
    // substr() shortens the last piece to what is left. Feeding goes on after the reader has
    // completed or failed, so bytes behind the end of a response must add nothing: "helloHTTP/1.1"
    // with length 5 still gives "hello".
    for (size_t at = 0; at < response.size(); at += piece)
        body += to_string(in.feed(str(std::string_view(response).substr(at, piece))));
    // The end of the stream completes a body that has no declared length, but makes a response
    // that is still owed bytes a failed one.
    if (close) in.end_of_stream();
    return {in.current(), in.status(), body};
}

TEST(http_response, is_framed_alike_whatever_pieces_it_comes_in) {
    // A false close with a complete state means that the framing alone marks the end. In the
    // extension case, "3;x=y" announces the three bytes a, CR, LF and "2" the bytes LF, b, so line
    // ends inside chunks count as data; the trailer X-T is dropped. The status stays 0 until the
    // header is complete, and a failed response keeps the body bytes already handed out, such as
    // "hel".
    struct case_ {
        const char* what;
        std::string response;
        bool close;
        reader::state state;
        int status;
        std::string body;
    } cases[] = {
        {"by length, more after it", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1", false,
         reader::complete, 200, "hello"},
        {"an empty body by length", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", false, reader::complete,
         200, ""},
        {"chunked, with CR and LF in the data and an extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=y\r\na\r\n\r\n2\r\n\nb\r\n0\r\nX-T: "
         "1\r\n\r\n",
         false, reader::complete, 200, "a\r\n\nb"},
        {"a chunk size padded with zeros",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000004\r\nwiki\r\n00000000\r\n\r\n", false,
         reader::complete, 200, "wiki"},
        {"chunked with bare LF", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n4\nwiki\n0\n\n", false,
         reader::complete, 200, "wiki"},
        {"up to the close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, reader::complete, 200, "all of it"},
        {"a 100 before the response",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false,
         reader::complete, 404, "no"},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false, reader::complete, 204, ""},
        {"cut by length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", true, reader::failed, 200,
         "hello"},
        {"cut chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, reader::failed,
         200, "hel"},
        {"cut in the header", "HTTP/1.1 200 OK\r\nContent-", true, reader::failed, 0, ""},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nabc", false,
         reader::failed, 200, ""},
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         false, reader::failed, 200, ""},
        {"no status line", "SIP/2.0 200 OK\r\n\r\n", false, reader::failed, 0, ""},
    };
    // Pieces of one byte split every CRLF and every number, while 4096 is longer than any case and
    // delivers it in a single call.
    for (const case_& c : cases)
        for (int piece : {1, 2, 3, 7, 4096}) {
            const outcome out = read(c.response, piece, c.close);
            EXPECT_EQ(out.state, c.state) << c.what << ", pieces of " << piece;
            EXPECT_EQ(out.status, c.status) << c.what << ", pieces of " << piece;
            EXPECT_EQ(out.body, c.body) << c.what << ", pieces of " << piece;
        }
}

TEST(http_response, bounds_what_a_server_can_make_it_keep) {
    const std::string header = "HTTP/1.1 200 OK\r\n";
    // The line never ends, and with the 20 bytes before the x's the header is past its limit.
    const std::string endless_header = header + "X: " + std::string(reader::max_header_bytes, 'x');
    EXPECT_EQ(read(endless_header, 1000, false).state, reader::failed);

    // Zeros are valid digits and leave the size at 0, so it can only be the length of the line
    // that fails here.
    const std::string endless_chunk_line =
        header + "Transfer-Encoding: chunked\r\n\r\n" + std::string(reader::max_chunk_line_bytes + 1, '0');
    EXPECT_EQ(read(endless_chunk_line, 100, false).state, reader::failed);

    // Eleven bytes are declared against a limit of ten and none is sent, so the header alone has
    // to fail.
    EXPECT_EQ(read(header + "Content-Length: 11\r\n\r\n", 100, false, 10).state, reader::failed);
    // Each chunk of 6 fits the limit of 11, but their sum of 12 does not: the limit applies to the
    // whole body. A limit of exactly 12 passes.
    const std::string chunked =
        header + "Transfer-Encoding: chunked\r\n\r\n6\r\n123456\r\n6\r\n123456\r\n0\r\n\r\n";
    EXPECT_EQ(read(chunked, 5, false, 11).state, reader::failed);
    EXPECT_EQ(read(chunked, 5, false, 12).state, reader::complete);
    // Without a declared length the bytes can only be counted as they come; 20 are sent against a
    // limit of 16.
    const outcome until_close = read(header + "\r\n" + std::string(20, 'z'), 4, true, 16);
    EXPECT_EQ(until_close.state, reader::failed);

    // A declared length past the limit fails at once, before its bytes come and before it is taken as a size.
    for (const std::string& declared :
         {header + "Content-Length: 2000000000\r\n\r\n",
          header + "Transfer-Encoding: chunked\r\n\r\nfffffff\r\n",
          header + "Transfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n9\r\n"}) {
        // The last response reaches the limit by sum: 8 bytes have come, and the line announcing 9
        // more makes 17. The stream is not ended here, so the failure must come from feed()
        // itself.
        reader in(16);
        (void)in.feed(str(declared));
        EXPECT_EQ(in.current(), reader::failed) << declared;
        // The reason tells a body past the limit from a malformed response, which has the same
        // state.
        EXPECT_EQ(in.reason(), reader::too_large) << declared;
    }
}

} // namespace
