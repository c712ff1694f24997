/*
 * Feeds request bytes to http_request objects and checks the replies, from login, paths and size
 * limits to caching, deferred answers, timeouts and TLS. The helper exchange() hands bytes to a
 * connection, chosen by an optional number, and returns the answer. Below it, recv() takes plain
 * request text and recv_raw() the bytes of the network, which are TLS records when is_tls is set.
 * Replies gather in output, while finished, close_after_output and awaiting_result tell what
 * becomes of the connection.
 */
#include "callhub/web/http_request.h"
#include "runtime/crypto/digest.h"
#include "runtime/text/html.h"
#include "tests/unit/callhub/security/tls_fixture.h"
#include "tests/unit/callhub/web/web_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// A format for str::sprintf: %d takes the length of the body and %s the escaped path without its
// leading slash.
const std::string error_page_404 =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: "
    "no-store\r\n"
    "Content-Length: %d\r\n\r\n<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD><BODY>\r\n<H1>File %s not "
    "found</H1>\r\nPlease ask your system administrator to check the log file.<P>\r\n</BODY></HTML>\r\n";

TEST_F(web_test, a_request_without_a_session_gets_the_login_page_and_a_wrong_login_a_redirect) {
    // An ordinary page is replaced by the login page itself. The index page, which is where
    // credentials are sent, redirects there when they are absent.
    EXPECT_THAT(exchange(get("/page.htm")), HasSubstr("login page"));
    EXPECT_EQ(exchange(get("/index.htm")),
              "HTTP/1.1 302 Moved Temporarily\r\nLocation: login.htm\r\nContent-Type: text/html\r\n"
              "Cache-Control: no-cache\r\nCache-Control: no-store\r\nContent-Length: 156\r\n\r\n"
              "<HTML><HEAD>\r\n<TITLE>Redirect</TITLE>\r\n</HEAD><BODY>\r\nIf you don't get redirected "
              "automatically, please click <a href=\"login.htm\">here</a>\r\n</BODY></HTML>\r\n");
}

TEST_F(web_test, a_page_reply_carries_its_headers_and_the_strict_cookie_once) {
    const std::string body = "username=ADMIN&password=secret";
    // The 30 is the exact length of the body. The user name is in capitals and still logs in, and
    // the reply keeps the request's HTTP/1.0.
    const std::string reply = exchange("POST /index.htm HTTP/1.0\r\nConnection: keep-alive\r\nContent-Type: "
                                       "application/x-www-form-urlencoded\r\nContent-Length: 30\r\n\r\n" +
                                       body);
    EXPECT_THAT(reply,
                MatchesRegex("HTTP/1.0 200 Ok\r\nDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} [A-Z][a-z]{2} "
                             "[0-9]{4} 00:00:00 GMT\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n"
                             "Cache-Control: no-store\r\nServer: velk/9.1.70\r\nSet-Cookie: session="
                             "[0-9a-z]{20}; HttpOnly; SameSite=Strict\r\nContent-Length: 18\r\n\r\n"
                             "<html>index</html>"));
    const std::string session = reply.substr(reply.find("session=") + 8, session_id_length);
    const std::string next = exchange(get("/page.htm", session));
    EXPECT_THAT(next, HasSubstr("<html>page</html>"));
    EXPECT_THAT(next, Not(HasSubstr("Set-Cookie")));
}

TEST_F(web_test, pipelined_split_and_padded_requests_are_answered_in_order) {
    const std::string session = login();
    http_request& request = connection();
    // One read with two whole requests, stray line ends before each, and a third that breaks off
    // in the middle of its path.
    request.recv(
        str("\r\n" + get("/page.htm", session) + "\r\n" + get("/img/inner.gif", session) + "GET /ind"));
    // This read ends between a CR and its LF, so the end of the header has to be recognized across
    // two reads.
    request.recv(str("ex.htm HTTP/1.1\r\nCookie: session=" + session + "\r"));
    const std::string first = to_string(request.output);
    EXPECT_LT(first.find("<html>page</html>"), first.find("GIF inner"));
    EXPECT_THAT(first, Not(HasSubstr("<html>index")));
    request.recv(str("\n\r\n"));
    EXPECT_THAT(to_string(request.output), HasSubstr("<html>index</html>"));
}

TEST_F(web_test, paths_that_leave_the_web_folder_are_not_found) {
    // A real file just outside the web folder: a path that got out would return its text, not a
    // 404 for want of a file.
    write("../web_test_secret.txt", "private key");
    const std::string session = login();
    for (const std::string target :
         {"/../web_test_secret.txt", "/img/../../web_test_secret.txt", "/img\\..\\..\\web_test_secret.txt",
          "//etc/passwd", "/\\etc/passwd", "/missing.htm"}) {
        const std::string reply = exchange(get(target, session));
        EXPECT_THAT(reply, StartsWith("HTTP/1.1 404 Not Found\r\n")) << target;
        EXPECT_THAT(reply, Not(HasSubstr("private key"))) << target;
    }
    str with_nul = str(get("/img/login.gif", session));
    // Character 9 is the "l" of login.gif. Code that stops at a NUL would see only /img/ there.
    with_nul.set_character(9, 0);
    EXPECT_THAT(exchange(to_string(with_nul)), StartsWith("HTTP/1.1 404 Not Found\r\n"));
    std::filesystem::remove(folder / "../web_test_secret.txt");
}

TEST_F(web_test, an_error_page_escapes_its_message) {
    const std::string session = login();
    const std::string reply = exchange(get("/<b>.htm", session));
    const std::string body_start = "<HTML>";
    // The length is counted from the reply's own body, so the comparison also checks
    // Content-Length.
    EXPECT_EQ(reply, to_string(str::sprintf(error_page_404.c_str(),
                                            int(reply.size() - reply.find(body_start)), "&#60;b&#62;.htm")));
}

TEST_F(web_test, an_unknown_method_gets_501_and_a_response_gets_nothing) {
    const std::string session = login();
    EXPECT_THAT(exchange("HEAD / HTTP/1.1\r\nCookie: session=" + session + "\r\n\r\n"),
                StartsWith("HTTP/1.1 501 Not Implemented\r\n"));
    EXPECT_EQ(exchange("HTTP/1.1 200 Ok\r\n\r\n"), "");
}

TEST_F(web_test, requests_beyond_the_limits_are_refused_and_the_connection_closes) {
    // This header never ends, so its size alone gets it refused. The refusals here are sent as
    // HTTP/1.0, even to a request that says 1.1.
    EXPECT_THAT(exchange("GET /" + std::string(max_header_bytes + 10, 'a')), StartsWith("HTTP/1.0 400 "));
    EXPECT_TRUE(connection().close_after_output);
    EXPECT_EQ(exchange(get("/index.htm")), ""); // nothing more is read
    // A new connection number for each case, since a refused connection reads nothing more.
    // Without a session, the announced length is enough for the 413; no byte of the body has been
    // sent.
    EXPECT_THAT(exchange("POST /index.htm HTTP/1.1\r\nContent-Length: 9000\r\n\r\n", 2),
                StartsWith("HTTP/1.0 413 "));
    EXPECT_THAT(exchange("POST /index.htm HTTP/1.1\r\nContent-Length: x\r\n\r\n", 3),
                StartsWith("HTTP/1.0 400 "));

    http_requests.clear();
    // With a session the same 9000 bytes are accepted.
    const std::string session = login("admin", "secret");
    const std::string upload = "POST /page.htm HTTP/1.1\r\nCookie: session=" + session +
                               "\r\nContent-Type: text/plain\r\nContent-Length: 9000\r\n\r\n" +
                               std::string(9000, 'x');
    EXPECT_THAT(exchange(upload, 4), HasSubstr("<html>page</html>"));
}

TEST_F(web_test, a_request_that_asks_to_close_is_answered_first) {
    // Both requests arrive in one read, and the second must stay unanswered because the first
    // asked to close.
    EXPECT_THAT(exchange("GET /style.css HTTP/1.1\r\nConnection: close\r\n\r\n" + get("/img/login.gif")),
                Not(HasSubstr("GIF login")));
    EXPECT_TRUE(connection().close_after_output);
}

TEST_F(web_test, static_files_are_validated_by_path_and_version) {
    const std::string reply = exchange(get("/img/login.gif"));
    EXPECT_THAT(
        reply, MatchesRegex("HTTP/1.1 200 Ok\r\nDate: .* GMT\r\nServer: velk/9.1.70\r\nConnection: Keep-Alive"
                            "\r\nKeep-Alive: timeout=15\r\nETag: \"[0-9a-f]{20}\"\r\nLast-Modified: "
                            "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                            "[0-9:]{8} GMT\r\nCache-Control: public\r\nContent-Type: image/gif\r\n"
                            "Content-Length: 9\r\n\r\nGIF login"));
    const std::string tag = reply.substr(reply.find("ETag: \"") + 7, 20);
    // The tag is made from the path and the version, not from the content, so a new version gives
    // the same file a new tag.
    EXPECT_EQ(tag, to_string(auth_md5(str("img/login.gif9.1.70")).leftstr(20)));
    EXPECT_THAT(
        exchange("GET /img/login.gif HTTP/1.1\r\nIf-None-Match: \"" + tag + "\"\r\n\r\n"),
        MatchesRegex("HTTP/1.1 304 Not Modified\r\nDate: .* GMT\r\nServer: velk/9.1.70\r\nConnection: "
                     "Keep-Alive\r\nKeep-Alive: timeout=15\r\nETag: \"" +
                     tag + "\"\r\n\r\n"));
}

TEST_F(web_test, the_extension_is_the_field_after_the_first_dot) {
    const std::string session = login();
    // The field after the first dot is "min", which has no type of its own, hence the octet
    // stream.
    EXPECT_THAT(exchange(get("/a.min.js", session)), HasSubstr("Content-Type: application/octet-stream\r\n"));
    EXPECT_THAT(exchange(get("/a.min.js", session)), HasSubstr("ETag: "));
    EXPECT_EQ(get_mime_type("css"), "text/css");
    EXPECT_EQ(get_mime_type("pcap"), "application/octet-stream");
    // A path matches when it equals the name or ends with it right after a slash; "xtrace.pcap"
    // does neither.
    EXPECT_TRUE(path_matches("trace.pcap", "trace.pcap"));
    EXPECT_TRUE(path_matches("dir/trace.pcap", "trace.pcap"));
    EXPECT_FALSE(path_matches("xtrace.pcap", "trace.pcap"));
}

TEST_F(web_test, a_deferred_answer_reaches_its_waiting_connection_with_its_variables) {
    const std::string session = login();
    // The page request comes first because it ties connection 7 to the session that receives the
    // variables later.
    exchange(get("/page.htm?x=1", session), 7);
    http_request::hold_for_result(7);
    EXPECT_TRUE(connection(7).awaiting_result);
    smap<str, str> variables;
    variables.insert("result", "true");
    http_request::send_result(7, "page.htm", variables);
    EXPECT_THAT(to_string(connection(7).output), HasSubstr("<html>page</html>"));
    EXPECT_EQ(*http_sessions.lookup(str(session))->variables.lookup("result"), "true");
    EXPECT_FALSE(connection(7).awaiting_result);
    http_request::send_result(99, "page.htm", variables); // gone: nothing happens
    EXPECT_FALSE(http_requests.contains(99));
}

TEST_F(web_test, an_idle_connection_closes_but_one_awaiting_an_answer_does_not) {
    test_clock clock;
    http_request& idle = connection(1);
    http_request& waiting = connection(2);
    idle.recv(str(get("/login.htm")));
    waiting.recv(str(get("/login.htm")));
    http_request::hold_for_result(2);
    // Both connections had their last traffic at the same moment, so the hold alone makes the
    // difference.
    clock.advance_s(http_request::idle_timeout_s + 1);
    EXPECT_TRUE(idle.finished);
    EXPECT_FALSE(waiting.finished);
}

// An idle HTTPS client is told so with a close_notify and given a moment to close first.
TEST_F(web_test, an_idle_https_connection_ends_with_a_close_notify_then_closes) {
    test_clock clock;
    const openssl_key key(1024);
    key.install();
    http_request& server = connection();
    server.is_tls = true;
    tls client;
    client.set_domain("host.example");
    client.start_client();
    str to_server = client.filter_output(str());
    // Each round carries the client's bytes to the server and the server's answer back. Three
    // rounds bound the loop, so a handshake that stalls ends at the assertion below instead of
    // hanging.
    for (int flight = 0; flight < 3 && !client.established(); ++flight) {
        server.recv_raw(to_server);
        (void)client.filter_input(server.output);
        // No socket takes the output here; left in place, the same records would reach the client
        // twice.
        server.output.clear();
        to_server = client.filter_output(str());
    }
    ASSERT_TRUE(client.established());
    // The client may still have handshake bytes to send when the loop ends, and they must go ahead
    // of the encrypted request.
    server.recv_raw(to_server + client.filter_output(str(get("/login.htm"))));
    EXPECT_THAT(to_string(client.filter_input(server.output)), HasSubstr("login page"));
    server.output.clear(); // as if written

    // The first timeout only sends the close_notify. The connection finishes after lingering_s
    // more, if the client has not closed by then.
    clock.advance_s(http_request::idle_timeout_s + 1);
    EXPECT_FALSE(server.finished);
    (void)client.filter_input(server.output);
    EXPECT_TRUE(client.peer_closed());
    clock.advance_s(http_request::lingering_s + 1);
    EXPECT_TRUE(server.finished);
    // The list of certificates is global, so the installed one is removed for later tests.
    certificate::certs.clear();
}

TEST(escaping, html_text_keeps_indentation_and_field_text_escapes_quotes) {
    // Blanks at the start of a line become non-breaking spaces, while those inside a line stay as
    // they are.
    EXPECT_EQ(get_html_text("  a  b\r\n\r\n c<d"), "&nbsp;&nbsp;a  b<br>\n<br>\n&nbsp;c&#60;d");
    // Field text keeps its line ends, and both kinds of quotes are escaped so that it cannot end
    // an attribute value.
    EXPECT_EQ(get_field_text("\"a'&<>\r\n"), "&#34;a&#39;&#38;&#60;&#62;\r\n");
}

TEST_F(web_test, data_before_the_handshake_fails_it_and_closes_the_connection_after_the_alert) {
    http_request& request = connection();
    request.is_tls = true;
    const std::string request_line = get("/login.htm");
    // A TLS record header made by hand: type 17 hex for application data, the version, then a
    // length of two bytes. The high byte is fixed at 0, so the request must stay below 256 bytes.
    str record = from_hex("17 0301") +
                 str(static_cast<unsigned char>(0), static_cast<unsigned char>(request_line.size()));
    record += str(request_line);
    request.recv_raw(record);
    EXPECT_TRUE(request.close_after_output);
    EXPECT_THAT(to_string(request.output), StartsWith("\x15\x03")); // the alert, and no page
    EXPECT_THAT(to_string(request.output), Not(HasSubstr("login page")));
}

} // namespace
