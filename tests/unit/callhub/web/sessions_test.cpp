/*
 * Exercises logins, sessions and the limits on failed logins, partly by direct calls and partly by
 * whole HTTP exchanges through the fixture. A login yields a session id, later requests carry it
 * as a cookie, and the session table is then looked at directly. Settings, sessions and failure
 * records are shared global state, so the tests set the values they depend on. Where time matters
 * a test clock is created first and moved by hand, which lets timeouts be checked on both sides of
 * their limit.
 */
#include "callhub/web/sessions.h"
#include "runtime/crypto/digest.h"
#include "tests/unit/callhub/web/web_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct login_case {
    const char* user1;
    const char* user2;
    const char* name;
    const char* password;
    bool accepted;
};

TEST_F(web_test, the_configured_users_log_in_by_name_in_any_case_and_exact_password) {
    // The rows with an unset user and a blank login guard against an empty name matching an empty
    // setting. The last row shows that a password counts only for its own user: "secret" opens
    // admin, not clerk.
    const login_case cases[] = {
        {"admin", "", "ADMIN", "secret", true},
        {"admin", "", "admin", "SECRET", false},
        {"", "", "", "", false},
        {"", "clerk", "", "", false},
        {"", "clerk", "Clerk", "other", true},
        {"", "clerk", "admin", "secret", false},
        {"admin", "clerk", "clerk", "secret", false},
    };
    // Set once for all rows, as only the user names change from row to row.
    http_password2 = "other";
    for (const login_case& test : cases) {
        http_username1 = test.user1;
        http_username2 = test.user2;
        EXPECT_EQ(check_login(test.name, test.password), test.accepted) << test.name << " " << test.password;
    }
}

TEST_F(web_test, the_device_logs_in_with_the_digest_of_its_private_key) {
    const str key_file = str::persistent_path("privatekey.txt");
    const str digest = auth_md5(str("the key"));
    // Without the key file there is no digest to compare with, so even the right one is refused.
    EXPECT_FALSE(check_login("device", digest));
    str("the key").write_file(key_file);
    // Neither the name nor the hex digits of the digest depend on case, unlike the passwords of
    // the configured users.
    EXPECT_TRUE(check_login("DEVICE", digest.toupper()));
    EXPECT_FALSE(check_login("device", "wrong"));
    // The key lies in the persistent folder and would let the device log in during later tests.
    // The checks above do not stop the test when they fail, so this line is still reached.
    str::remove_file(key_file);
}

TEST_F(web_test, public_files_are_exact_targets) {
    EXPECT_TRUE(is_public_file("img/login.gif"));
    EXPECT_TRUE(is_public_file("style.css"));
    // The whole target is compared, query included, so adding "?x" is enough to lose the public
    // status.
    EXPECT_FALSE(is_public_file("img/login.gif?x"));
    EXPECT_FALSE(is_public_file("IMG/login.gif"));
    EXPECT_FALSE(is_public_file("index.htm"));
}

TEST_F(web_test, the_status_file_is_open_only_while_allowed) {
    EXPECT_THAT(exchange(get("/status.xml")), HasSubstr("<status/>"));
    read_status = false;
    EXPECT_THAT(exchange(get("/status.xml")), HasSubstr("login page"));
}

TEST_F(web_test, a_session_keeps_the_page_and_connection_and_ends_when_idle) {
    test_clock clock;
    session_timeout = 30;
    const std::string session = login();
    ASSERT_EQ(session.size(), static_cast<size_t>(session_id_length));
    exchange(get("/page.htm?a=b", session), 5);
    const http_session* stored = http_sessions.lookup(str(session));
    // Stops the test here if the session is missing, since the next lines go through the pointer.
    ASSERT_TRUE(stored);
    // The page is kept with its leading slash and without the query, and the connection number
    // given to exchange is kept as text.
    EXPECT_EQ(*stored->variables.lookup("filename"), "/page.htm");
    EXPECT_EQ(*stored->variables.lookup("id"), "5");

    // The request at 29 s restarts the idle time. At 58 s the session has been idle for 29 s and
    // lives; at 60 s it has been idle for 31 s, past the 30 allowed, and is gone.
    clock.advance_s(29);
    EXPECT_THAT(exchange(get("/page.htm", session), 6), HasSubstr("<html>page"));
    clock.advance_s(29);
    EXPECT_TRUE(http_sessions.contains(str(session)));
    clock.advance_s(2);
    EXPECT_FALSE(http_sessions.contains(str(session)));
    EXPECT_THAT(exchange(get("/page.htm", session), 7), HasSubstr("login page"));
}

TEST_F(web_test, a_timeout_of_zero_gives_the_default_lifetime) {
    test_clock clock;
    session_timeout = 0;
    const std::string session = login();
    // One second short of the default the session must live, and two seconds later, one past it,
    // it must be gone.
    clock.advance_s(default_session_timeout_s - 1);
    EXPECT_TRUE(http_sessions.contains(str(session)));
    clock.advance_s(2);
    EXPECT_FALSE(http_sessions.contains(str(session)));
}

TEST_F(web_test, fetching_the_login_page_ends_the_session_after_its_reply) {
    test_clock clock;
    const std::string session = login();
    EXPECT_THAT(exchange(get("/login.htm", session)), HasSubstr("login page"));
    // The session outlives the reply and goes only when the clock moves on, so the page being sent
    // can still use it.
    EXPECT_TRUE(http_sessions.contains(str(session)));
    clock.advance_ms(1);
    EXPECT_FALSE(http_sessions.contains(str(session)));
}

TEST_F(web_test, the_login_page_says_why_it_came_back) {
    write("login.htm", "<html>{ssi login_notice}login page</html>");
    // A first visit without a cookie or a form has nothing to report, so the notice expands to
    // nothing.
    EXPECT_THAT(exchange(get("/page.htm")), HasSubstr("<html>login page</html>"));

    const std::string wrong = exchange(form_post("/index.htm", "username=admin&password=typo"));
    EXPECT_THAT(wrong, StartsWith("HTTP/1.1 403 Forbidden"));
    EXPECT_THAT(wrong, HasSubstr("id=\"login-wrong\""));
    EXPECT_THAT(wrong, Not(HasSubstr("Set-Cookie")));

    // A form sent with the cookie of a session that has ended since: the login after it carries the news.
    const std::string ended = exchange(form_post("/page.htm", "save=1", "00000000000000000000"));
    EXPECT_THAT(ended, HasSubstr("id=\"login-ended\""));
    EXPECT_THAT(ended, HasSubstr("name=\"lost_form\" value=\"true\""));
    // The same dead cookie on a plain GET brings no notice, as no form was lost.
    EXPECT_THAT(exchange(get("/page.htm", "00000000000000000000")), Not(HasSubstr("login-ended")));
    // Only 5 of the 100000 announced body bytes are sent, yet the answer comes: a form with a dead
    // session is turned away without waiting for its body.
    const std::string upload = exchange("POST /page.htm HTTP/1.1\r\nCookie: session=00000000000000000000\r\n"
                                        "Content-Type: multipart/form-data; boundary=b\r\n"
                                        "Content-Length: 100000\r\n\r\n--b\r\n",
                                        2);
    EXPECT_THAT(upload, StartsWith("HTTP/1.1 200 Ok"));
    EXPECT_THAT(upload, HasSubstr("id=\"login-ended\""));
    // The hidden field of the login page comes back with the login and ends up as a variable of
    // the new session, where the next page can read it.
    exchange(form_post("/index.htm", "username=admin&password=secret&lost_form=true"));
    ASSERT_EQ(http_sessions.size(), 1);
    EXPECT_EQ(http_sessions.begin()->value.variables.get("lost_form"), "true");
}

TEST_F(web_test, failed_logins_from_one_address_wait_longer_each_time_up_to_a_minute) {
    test_clock clock;
    int next_connection = 10; // a new one each time, as the waits outlast the idle connections
    auto attempt = [&](const char* password, const char* address = "one") {
        connection(next_connection).peer_address = address;
        const std::string reply = exchange(
            form_post("/index.htm", std::string("username=admin&password=") + password), next_connection++);
        // Takes the status code out of the reply: "HTTP/1.1 " is 9 characters long, so the three
        // digits start at index 9.
        return reply.substr(9, 3);
    };
    for (int failure = 0; failure < free_login_failures; ++failure) EXPECT_EQ(attempt("typo"), "403");
    // Each round tries 10 ms before the wait ends and again exactly at its end. The refused try
    // must not lengthen the wait, while the checked typo starts the next, doubled one; after 32 s
    // the cap makes it 60 instead of 64.
    for (int wait_s : {1, 2, 4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(wait_s);
        clock.advance_ms(wait_s * 1000 - 10);
        EXPECT_EQ(attempt("secret"), "429"); // refused unchecked, however right
        clock.advance_ms(10);
        EXPECT_EQ(attempt("typo"), "403");
    }
    // Waits are kept per address, so another one gets in while the first is still held back.
    EXPECT_EQ(attempt("secret", "two"), "200");

    clock.advance_s(max_login_wait_s);
    EXPECT_EQ(attempt("secret"), "200");
    // The successful login cleared the record; otherwise the first typo here would start a long
    // wait and the second would get 429.
    for (int failure = 0; failure < free_login_failures; ++failure) EXPECT_EQ(attempt("typo"), "403");
}

TEST_F(web_test, the_table_of_failing_addresses_is_bounded_and_forgets_the_oldest) {
    test_clock clock;
    // Goes one address beyond the size of the table, so the last one must push out address 0.
    for (int address = 0; address <= login_addresses; ++address) {
        for (int failure = 1; failure < free_login_failures; ++failure)
            EXPECT_EQ(note_login_failure(str(address)), 0);
        EXPECT_EQ(note_login_failure(str(address)), first_login_wait_s);
        // Gives the entries different ages, so that the oldest is clear. The whole loop has to
        // stay shorter than the first wait, or address 1 would be free by time alone.
        clock.advance_ms(1);
    }
    EXPECT_TRUE(login_may_be_tried(str(0)));
    EXPECT_FALSE(login_may_be_tried(str(1)));
    EXPECT_FALSE(login_may_be_tried(str(login_addresses)));
    clock.advance_s(login_failures_forgotten_s);
    note_login_failure(str(1));
    EXPECT_TRUE(login_may_be_tried(str(1))); // one failure after a long quiet time is the first again
}

TEST_F(web_test, sessions_are_capped_and_a_login_takes_the_place_of_the_longest_idle) {
    test_clock clock;
    std::string sessions[max_sessions];
    for (std::string& session : sessions) {
        session = login();
        clock.advance_ms(1);
    }
    // Refreshes the session that was opened first, which leaves sessions[1] as the longest idle
    // and the one to be dropped.
    exchange(get("/page.htm", sessions[0]));
    const std::string newest = login();
    EXPECT_EQ(http_sessions.size(), max_sessions);
    EXPECT_TRUE(http_sessions.contains(str(sessions[0])));
    EXPECT_FALSE(http_sessions.contains(str(sessions[1])));
    EXPECT_TRUE(http_sessions.contains(str(newest)));
}

TEST_F(web_test, a_cookie_naming_no_session_is_ignored) {
    EXPECT_THAT(exchange(get("/page.htm", "00000000000000000000")), HasSubstr("login page"));
    // The unknown id must not be taken up as a new session either: ids come from logins, not from
    // the client.
    EXPECT_TRUE(http_sessions.empty());
}

} // namespace
