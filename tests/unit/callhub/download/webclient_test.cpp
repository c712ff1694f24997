/*
 * Tests the HTTP client against a scripted server that shares its thread, so the two advance by
 * turns. A test starts a request, take_request() runs the main loop until the request has arrived,
 * answer() writes the scripted bytes, and run_until_done() runs the loop until the callback has
 * recorded a final call in last. The fixture resets last and sets the credentials for each test; a
 * test with several exchanges has to clear last itself, because run_until_done() does not wait
 * once a call is counted. The tests without the fixture look only at URL splitting, header lines
 * and the state of requests not yet sent.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callhub/shell/download/webclient.h"
#include "callhub/shell/main_loop.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/crypto/keyed_digest.h"
#include "runtime/loop/timeout.h"
#include "runtime/text/encoding.h"
#include "runtime/text/lists.h"
#include "tests/unit/callhub/security/tls_fixture.h"
#include "tests/unit/support/support.h"

namespace {

constexpr int body_limit = 1 << 20;

// One pass of the real main loop, which a tick keeps from waiting for ever once nothing is left to wait for.
void pass() {
    timeout tick;
    tick.callback(rtimestamp::ms2ticks(20), [] {});
    main_loop_pass();
}

// A scripted server on loopback, served from the test between passes of the real main loop.
class server {
public:
    // Port 0 lets the kernel choose a free port, which is read back for host(). This listener
    // blocks, so accept_one() asks select() before it accepts.
    server() : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in local{
            .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        socklen_t size = sizeof local;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&local), size), 0);
        EXPECT_EQ(listen(listener_, 8), 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
        port_ = ntohs(local.sin_port);
    }
    ~server() {
        close(listener_);
        for (int fd : kept_) close(fd);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // The next request, once the client has written it all. The connection stays open until answer().
    std::string take_request() {
        // Reads on from the open connection if there is one, so a test has to hang up or set the
        // connection aside before it expects the client on a new one.
        accept_one();
        std::string request;
        // An empty line ends the header, and the requests here carry no body. After 50 passes the
        // part received so far is returned, so a missing request fails the test's comparison.
        for (int passes = 0; request.find("\r\n\r\n") == std::string::npos && passes < 50; ++passes) {
            pass();
            char buffer[4096];
            // A blocking read would stop the loop that the client needs in order to write.
            const ssize_t got = recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) request.append(buffer, got);
        }
        return request;
    }

    // What the client has written after a few passes, whatever it is.
    std::string take_bytes() {
        accept_one();
        std::string bytes;
        // Encrypted bytes show no end to search for, so this runs a fixed number of passes and
        // returns what came, possibly nothing.
        for (int passes = 0; passes < 5; ++passes) {
            pass();
            char buffer[4096];
            const ssize_t got = recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) bytes.append(buffer, got);
        }
        return bytes;
    }

    // Expects one send() to take the whole response, which holds for the short ones used here. An
    // empty response with then_close plays a server that closes without a word.
    void answer(const std::string& response, bool then_close) {
        EXPECT_EQ(send(connection_, response.data(), response.size(), MSG_NOSIGNAL),
                  ssize_t(response.size()));
        if (then_close) hang_up();
    }

    // Leaves the connection open, as a server may, and waits for the next one.
    void keep_aside() {
        // The descriptor stays open until the destructor. Clearing connection_ makes the next read
        // accept a new connection.
        kept_.push_back(connection_);
        connection_ = -1;
    }

    // May be called with no connection open, as happens after an answer that already closed it.
    void hang_up() {
        if (connection_ >= 0) close(connection_);
        connection_ = -1;
    }

private:
    // Returns at once when a connection is open. Otherwise it loops until a client connects,
    // without a limit, so it may only be called after a request that will connect.
    void accept_one() {
        while (connection_ < 0) {
            pass();
            // Set anew in each round, because select() on Linux overwrites it with the time left.
            timeval none{0, 100000};
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(listener_, &ready);
            if (select(listener_ + 1, &ready, nullptr, nullptr, &none) == 1)
                connection_ = accept(listener_, nullptr, nullptr);
        }
    }

    int listener_;
    int port_ = 0;
    int connection_ = -1;
    std::vector<int> kept_;
};

struct result {
    int calls = 0;
    int code = 0;
    std::string body, content_type;
    std::vector<std::string> pieces;
};
result last;

// Counting the calls, and not just noting that one came, is what lets the tests prove that a
// request reports its end exactly once.
void on_done(const str&, const str&, const str&, int code, const str& body, const str& content_type) {
    ++last.calls;
    last.code = code;
    last.body = to_string(body);
    last.content_type = to_string(content_type);
}

// What on_data() returns for a piece; false asks the client to stop the download.
bool keep_going = true;
bool on_data(const str&, int code, const str& bytes) {
    if (code == code_piece) {
        last.pieces.push_back(to_string(bytes));
        return keep_going;
    }
    ++last.calls;
    last.code = code;
    return true;
}

// Gives up after 200 passes, leaving calls at 0 for the test to report.
void run_until_done() {
    for (int passes = 0; last.calls == 0 && passes < 200; ++passes) pass();
    pass(); // a second final call would come here
}

struct webclient_test : testing::Test {
    webclient_test() {
        last = {};
        keep_going = true;
        // The two pairs differ so that a test can tell which one was used: the client pair answers
        // a 401, the proxy pair a 407.
        http_client_user = "alice";
        http_client_password = "secret";
        http_proxy_user = "proxy";
        http_proxy_password = "pass";
    }
    server peer;
};

TEST_F(webclient_test, ends_each_response_by_its_framing_with_one_callback) {
    // A response that breaks off gives 503 and an empty body, even though "<a/>" had arrived in
    // the case cut short. The redirect is reported as 302 and not followed.
    struct case_ {
        const char* what;
        std::string response;
        bool close;
        int code;
        std::string body;
    } cases[] = {
        {"length on keep-alive", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<a/>",
         false, 200, "<a/>"},
        {"chunked on keep-alive",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n<a\r\n2\r\n/>\r\n0\r\n\r\n", false, 200,
         "<a/>"},
        {"up to the close", "HTTP/1.0 200 OK\r\n\r\n<a/>", true, 200, "<a/>"},
        {"a redirect", "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", false, 302, ""},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n<a/>", true, 503, ""},
        {"closed without a word", "", true, 503, ""},
    };
    for (const case_& c : cases) {
        last = {};
        ASSERT_TRUE(webclient::request("id", "http://" + str(peer.host()) + "/p", on_done,
                                       webclient::answer_challenges, body_limit));
        EXPECT_THAT(peer.take_request(),
                    testing::StartsWith("GET /p HTTP/1.1\r\nHost: " + peer.host() + "\r\n"));
        peer.answer(c.response, c.close);
        run_until_done();
        EXPECT_EQ(last.calls, 1) << c.what;
        EXPECT_EQ(last.code, c.code) << c.what;
        EXPECT_EQ(last.body, c.body) << c.what;
        // The cases on keep-alive leave the connection open. Without this the next round would
        // read from the old one and not accept the new request's.
        peer.hang_up();
    }
    EXPECT_EQ(last.content_type, "");
}

// What the server declares or sends beyond a request's own limit is refused before anything is kept for it.
TEST_F(webclient_test, ends_a_body_beyond_its_limit_with_413) {
    // Each 413 case exceeds 16 by another route: a declared length, a single chunk size, two
    // chunks of 10 that make 20, or 17 bytes counted up to the close. In the case with more sent
    // than declared, the four declared bytes count and the rest is dropped.
    constexpr int limit = 16;
    const std::string ok = "HTTP/1.1 200 OK\r\n", chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    struct case_ {
        const char* what;
        std::string response;
        int code;
        std::string body;
    } cases[] = {
        {"a huge declared length", ok + "Content-Length: 2000000000\r\n\r\nab", 413, ""},
        {"a length past what an int holds", ok + "Content-Length: 99999999999999999999\r\n\r\nab", 413, ""},
        {"one byte too many declared", ok + "Content-Length: 17\r\n\r\n" + std::string(17, 'x'), 413, ""},
        {"the limit itself", ok + "Content-Length: 16\r\n\r\n" + std::string(16, 'x'), 200,
         std::string(16, 'x')},
        {"more sent than declared", ok + "Content-Length: 4\r\n\r\n<a/>and more", 200, "<a/>"},
        {"a huge chunk", chunked + "fffffff\r\nab", 413, ""},
        {"chunks that add up past it", chunked + "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n", 413, ""},
        {"a body up to the close", "HTTP/1.0 200 OK\r\n\r\n" + std::string(17, 'x'), 413, ""},
    };
    for (const bool streaming : {false, true})
        for (const case_& c : cases) {
            last = {};
            // The overloads take the scheme and the callback in opposite order: "http" stands
            // before on_data but after on_done.
            ASSERT_TRUE(streaming ? webclient::request("id", str(peer.host()), "/", "http", on_data,
                                                       webclient::never_answer, limit)
                                  : webclient::request("id", str(peer.host()), "/", on_done, "http",
                                                       webclient::never_answer, limit));
            peer.take_request();
            peer.answer(c.response, true);
            run_until_done();
            EXPECT_EQ(last.calls, 1) << c.what;
            EXPECT_EQ(last.code, c.code) << c.what << (streaming ? ", streamed" : "");
            // The streaming callback fills pieces and leaves body empty, so there is nothing to
            // compare for it.
            if (!streaming) {
                EXPECT_EQ(last.body, c.body) << c.what;
            }
        }
}

TEST_F(webclient_test, ends_a_body_beyond_its_limit_over_https_too) {
    const openssl_key key(1024, "127.0.0.1");
    // The key goes into the global certificate store, where the server engine below finds it; the
    // end of the test empties the store again.
    key.install();
    ASSERT_TRUE(webclient::request("id", "https://" + str(peer.host()) + "/p.jpg", on_done,
                                   webclient::never_answer, 16));
    // The server's side of TLS is worked by hand: filter_input() turns the client's bytes into
    // plain text, filter_output() turns plain text into bytes to send.
    tls server_engine;
    bool answered = false;
    for (int round = 0; round < 20 && last.calls == 0; ++round) {
        const str plain = server_engine.filter_input(str(peer.take_bytes()));
        // The plain text stays empty while the handshake runs, so the first empty line marks the
        // complete request. The flag keeps the response from being sent twice.
        if (!answered && plain.find("\r\n\r\n") >= 0) {
            answered = true;
            peer.answer(to_string(server_engine.filter_output(
                            "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nab")),
                        false);
        } else {
            // With nothing to say, the call still yields the handshake bytes that the engine has
            // ready, which the client waits for.
            peer.answer(to_string(server_engine.filter_output(str::null)), false);
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(last.calls, 1);
    // Only two body bytes were sent and the connection is still open, so the declared length alone
    // must have ended the request.
    EXPECT_EQ(last.code, 413);
    certificate::certs.clear();
}

TEST_F(webclient_test, a_refused_connection_ends_with_one_callback) {
    // The server is destroyed when the lambda returns, which leaves an address where nothing
    // listens any more.
    const std::string host = [] {
        server gone;
        return gone.host();
    }();
    ASSERT_TRUE(
        webclient::request("id", str(host), "/", on_done, "http", webclient::answer_challenges, body_limit));
    EXPECT_EQ(last.calls, 0); // never inside the request call
    run_until_done();
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.code, webclient::code_connection_failed);
}

TEST_F(webclient_test, streams_only_the_body_of_a_success) {
    ASSERT_TRUE(webclient::request("id", str(peer.host()), "/fw", "http", on_data,
                                   webclient::answer_challenges, body_limit));
    peer.take_request();
    peer.answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false);
    // The rest is held back until the first piece has been delivered, which proves that pieces
    // come before the response is complete.
    for (int passes = 0; last.pieces.empty() && passes < 50; ++passes) pass();
    peer.answer("3\r\ndef\r\n0\r\n\r\n", false);
    run_until_done();
    EXPECT_EQ(last.pieces, (std::vector<std::string>{"abc", "def"}));
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.code, 200);
    peer.hang_up();

    last = {};
    ASSERT_TRUE(webclient::request("id", str(peer.host()), "/fw", "http", on_data,
                                   webclient::answer_challenges, body_limit));
    peer.take_request();
    // The body of an error must not reach the receiver as if it were file data, so only the code
    // is passed on.
    peer.answer("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot here.", false);
    run_until_done();
    EXPECT_TRUE(last.pieces.empty());
    EXPECT_EQ(last.code, 404);
    peer.hang_up();

    last = {};
    // Nine bytes are declared but three sent, so the response cannot complete by itself: the false
    // returned for the first piece has to end the request.
    keep_going = false;
    ASSERT_TRUE(webclient::request("id", str(peer.host()), "/fw", "http", on_data,
                                   webclient::answer_challenges, body_limit));
    peer.take_request();
    peer.answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false);
    run_until_done();
    EXPECT_EQ(last.pieces, (std::vector<std::string>{"abc"}));
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.code, code_stopped);
}

TEST_F(webclient_test, answers_a_chunked_digest_challenge_on_a_new_connection) {
    // The space must be sent as %20, and the digest below has to be computed over that same
    // encoded path, query included.
    ASSERT_TRUE(webclient::request("id", str(peer.host()), "/a b?pw=1", on_done, "http",
                                   webclient::answer_challenges, body_limit));
    EXPECT_THAT(peer.take_request(), testing::StartsWith("GET /a%20b?pw=1 HTTP/1.1\r\n"));
    // The realm contains a colon, which also separates the parts of a digest, and two kinds of qop
    // are offered, of which the client must choose auth. The chunked body has to be read to its
    // end before the retry.
    peer.answer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"a:b\", nonce=\"n1\", "
                "qop=\"auth,auth-int\"\r\n"
                "Transfer-Encoding: chunked\r\n\r\n5\r\nnope!\r\n0\r\n\r\n",
                false);
    peer.keep_aside(); // the old connection stays open
    const std::string retry = peer.take_request();
    const str line = str(retry).get_record("Authorization", ':', str::lws);
    // The client makes up a new cnonce, so the expected digest can only be computed with the value
    // taken from its own line.
    const str cnonce = utils::char_parameter(line, "cnonce", ',');
    EXPECT_EQ(cnonce.length(), 8);
    EXPECT_EQ(
        line,
        "Authorization: Digest username=\"alice\",realm=\"a:b\",nonce=\"n1\",uri=\"/a%20b?pw=1\",qop=auth,"
        "nc=00000001,cnonce=\"" +
            cnonce + "\",response=\"" +
            auth_md5("n1", "alice", "a:b", "secret", "GET", "/a%20b?pw=1", "auth", "00000001", cnonce) +
            "\"");
    peer.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    run_until_done();
    EXPECT_EQ(last.code, 200);
    EXPECT_EQ(last.body, "ok");
    // The 401 that was answered must not show up as a call of its own.
    EXPECT_EQ(last.calls, 1);
}

TEST_F(webclient_test, gives_up_on_a_repeated_or_endless_challenge) {
    // The odd spelling BASIC is deliberate: the answer repeats the scheme name as the challenge
    // wrote it.
    const std::string basic =
        "HTTP/1.1 401 No\r\nWWW-Authenticate: BASIC realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
    const std::string proxy =
        "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(webclient::request("id", str(peer.host()), "/", on_done, "http", webclient::answer_challenges,
                                   body_limit));
    peer.take_request();
    peer.answer(basic, true);
    EXPECT_THAT(peer.take_request(), testing::HasSubstr("\r\nAuthorization: BASIC " +
                                                        to_string(utils::encode64("alice:secret")) + "\r\n"));
    peer.answer(basic, true);
    run_until_done();
    EXPECT_EQ(last.code, 401); // the same credentials again would not help
    EXPECT_EQ(last.calls, 1);

    // 407 and 401 by turns: each answer changes the credentials of the other kind.
    last = {};
    // Even rounds answer 407 and odd rounds 401, so the credentials keep changing and the check
    // for a repeated challenge does not end the exchange; the limit on challenges has to.
    ASSERT_TRUE(webclient::request("id", str(peer.host()), "/", on_done, "http", webclient::answer_challenges,
                                   body_limit));
    int answered = -1;
    for (int round = 0; last.calls == 0 && round < 10; ++round) {
        const std::string sent = peer.take_request();
        // By the third request both challenges have been answered once, so it carries both headers
        // together.
        if (round == 2) {
            EXPECT_THAT(sent, testing::HasSubstr("\r\nProxy-Authorization: Basic "));
            EXPECT_THAT(sent, testing::HasSubstr("\r\nAuthorization: BASIC "));
            EXPECT_THAT(sent, testing::Not(testing::HasSubstr("Proxy-Connection")));
        }
        peer.answer(round % 2 ? basic : proxy, true);
        // Lets the client report the end before the loop looks at last.calls. Otherwise
        // take_request() would wait for a connection that never comes.
        for (int passes = 0; passes < 5 && last.calls == 0; ++passes) pass();
        answered = round;
    }
    // Rounds count from 0, so the client answers max_challenges challenges and reports the one
    // after them.
    EXPECT_EQ(answered, webclient::max_challenges);
    EXPECT_EQ(last.calls, 1);
}

TEST_F(webclient_test, a_request_that_may_not_answer_gets_the_challenge) {
    ASSERT_TRUE(webclient::request("photo", str(peer.host()), "/p.jpg", on_done, "http",
                                   webclient::never_answer, body_limit));
    peer.take_request();
    // With a challenge that may not be answered, the response is delivered like any other, body
    // included. Four bytes are declared, so "sorry" arrives as "sorr".
    peer.answer("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 4\r\n\r\nsorry",
                false);
    run_until_done();
    EXPECT_EQ(last.code, 401);
    EXPECT_EQ(last.body, "sorr");

    http_client_user.clear();
    http_client_password.clear();
    last = {};
    ASSERT_TRUE(webclient::request("id", str(peer.host()), "/", on_done, "http", webclient::answer_challenges,
                                   body_limit));
    // The first exchange left its connection open; it has to go before the second request can be
    // accepted.
    peer.hang_up();
    peer.take_request();
    // There is no length and the connection stays open, yet the callback has to come.
    peer.answer("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", false);
    run_until_done();
    EXPECT_EQ(last.code, 401); // no credentials to give
}

// A line break in the host or path would add a header line, and a space in the method would shift
// the parts of the request line. User data in the URL and the scheme ftp are refused too, and no
// refused request may leave an entry in the table.
TEST_F(webclient_test, refuses_hosts_and_paths_that_would_change_the_request) {
    EXPECT_FALSE(webclient::request("id", "h\r\nX: y", "/", on_done, "http", webclient::answer_challenges,
                                    body_limit));
    EXPECT_FALSE(webclient::request("id", "h", "/a\r\nX: y", on_done, "http", webclient::answer_challenges,
                                    body_limit));
    EXPECT_FALSE(webclient::request("id", "http://user:password@h/", on_done, webclient::answer_challenges,
                                    body_limit));
    EXPECT_FALSE(webclient::request("id", "h", "/", "G T", "", "", on_done, "http",
                                    webclient::answer_challenges, body_limit));
    EXPECT_FALSE(
        webclient::request("id", "h", "/", on_done, "ftp", webclient::answer_challenges, body_limit));
    EXPECT_TRUE(webclient::requests.empty());
}

TEST_F(webclient_test, refuses_the_102nd_request) {
    // The loop includes max_requests itself, so one more than that number is accepted before the
    // refusal. No loop pass runs in between, so none of the requests can finish and make room.
    for (int i = 0; i <= webclient::max_requests; ++i)
        EXPECT_TRUE(webclient::request("id", str(peer.host()), "/", on_done, "http", webclient::never_answer,
                                       body_limit));
    EXPECT_FALSE(webclient::request("id", str(peer.host()), "/", on_done, "http", webclient::never_answer,
                                    body_limit));
}

TEST(webclient_url, splits_into_scheme_host_and_path) {
    // The scheme comes back in lower case, and a URL without a slash after the host has an empty
    // path. The scheme ftp is not recognised, so its URL is split at the first slash like a bare
    // host, giving "ftp:" and "//h/x". Colons in front of the scheme are skipped.
    struct case_ {
        const char *url, *scheme, *host, *path;
    } cases[] = {
        {"http://10.0.0.1:81/a/b.xml", "http", "10.0.0.1:81", "/a/b.xml"},
        {"HTTPS://h", "https", "h", ""},
        {"10.0.0.1/x", "", "10.0.0.1", "/x"},
        {"ftp://h/x", "", "ftp:", "//h/x"},
        {"::http://h/x", "http", "h", "/x"},
        {"tftp://h/f.cfg", "tftp", "h", "/f.cfg"},
    };
    for (const case_& c : cases) {
        str scheme, host, path;
        webclient::split_http_url(c.url, scheme, host, path);
        EXPECT_EQ(scheme, c.scheme) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(webclient_auth, writes_digest_without_qop_and_with_opaque) {
    // Without qop in the challenge, the answer has no qop, nc or cnonce, and the digest is
    // computed with those three empty. The opaque value is handed back unchanged, and the line
    // ends in CRLF, ready to stand in a header.
    const str line =
        generate_auth_part("u", "p", "WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",opaque=\"o\"",
                           "Authorization", "GET", "/x");
    EXPECT_EQ(line, "Authorization: Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/x\",response=\"" +
                        auth_md5("n", "u", "r", "p", "GET", "/x", "", "", "") + "\",opaque=\"o\"\r\n");
    // A scheme that cannot be answered gives an empty string, so no header line results.
    EXPECT_EQ(generate_auth_part("u", "p", "WWW-Authenticate: Negotiate abc", "Authorization", "GET", "/"),
              "");
}

} // namespace

namespace {

TEST(webclient_https, goes_to_port_443_and_names_it_in_the_host) {
    ASSERT_TRUE(
        webclient::request("id", "https://127.0.0.1/x", on_done, webclient::never_answer, body_limit));
    // No loop pass has run, so this is the request as it was set up, before any connection. Being
    // the first entry, it relies on a table that was empty.
    const webclient& request = webclient::requests.begin()->value;
    EXPECT_TRUE(request.use_tls);
    EXPECT_EQ(request.host, "127.0.0.1:443");
    EXPECT_EQ(request.destination.port, 443);
    // The TLS side gets the name without the port, although host carries :443.
    EXPECT_EQ(request.tls_connection.domain, "127.0.0.1");
}

TEST(webclient_request, names_the_base_and_its_version) {
    ASSERT_TRUE(webclient::request("id", "http://127.0.0.1/x", on_done, webclient::never_answer, body_limit));
    // The whole text is compared, so adding, removing or reordering a header in the client also
    // means changing it here.
    EXPECT_EQ(
        to_string(webclient::requests.begin()->value.output),
        "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
        "Connection: Keep-Alive\r\nKeep-Alive: 5\r\nUser-Agent: Mozilla/4.0 (compatible; velk z7 "
        "9.1.70)\r\n\r\n");
}

TEST(webclient_host, is_the_bare_name_only_for_port_80) {
    ASSERT_TRUE(
        webclient::request("id", "http://127.0.0.1:80/x", on_done, webclient::never_answer, body_limit));
    ASSERT_TRUE(
        webclient::request("id", "http://127.0.0.1:8080/x", on_done, webclient::never_answer, body_limit));
    ASSERT_TRUE(webclient::request("id", "http://[::1]:80/x", on_done, webclient::never_answer, body_limit));
    // The table is walked in the order in which the three requests were made, so the checks below
    // have to follow that order.
    auto it = webclient::requests.begin();
    EXPECT_THAT(to_string(it->value.output), testing::HasSubstr("\r\nHost: 127.0.0.1\r\n"));
    ++it;
    EXPECT_THAT(to_string(it->value.output), testing::HasSubstr("\r\nHost: 127.0.0.1:8080\r\n"));
    ++it;
    EXPECT_THAT(to_string(it->value.output), testing::HasSubstr("\r\nHost: [::1]\r\n")); // RFC 7230, 5.4
}

} // namespace
