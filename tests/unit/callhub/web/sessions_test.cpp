#include "callhub/web/sessions.h"
#include "runtime/crypto/digest.h"
#include "tests/unit/callhub/web/web_fixture.h"

namespace {

using ::testing::HasSubstr;

struct login_case {
    const char* user1;
    const char* user2;
    const char* name;
    const char* password;
    bool accepted;
};

TEST_F(web_test, the_configured_users_log_in_by_name_in_any_case_and_exact_password) {
    const login_case cases[] = {
        {"admin", "", "ADMIN", "secret", true},
        {"admin", "", "admin", "SECRET", false},
        {"", "", "", "", false},
        {"", "clerk", "", "", false},
        {"", "clerk", "Clerk", "other", true},
        {"", "clerk", "admin", "secret", false},
        {"admin", "clerk", "clerk", "secret", false},
    };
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
    EXPECT_FALSE(check_login("device", digest));
    str("the key").write_file(key_file);
    EXPECT_TRUE(check_login("DEVICE", digest.toupper()));
    EXPECT_FALSE(check_login("device", "wrong"));
    str::remove_file(key_file);
}

TEST_F(web_test, public_files_are_exact_targets) {
    EXPECT_TRUE(is_public_file("img/login.gif"));
    EXPECT_TRUE(is_public_file("style.css"));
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
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored->variables.lookup("filename"), "/page.htm");
    EXPECT_EQ(*stored->variables.lookup("id"), "5");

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
    clock.advance_s(default_session_timeout_s - 1);
    EXPECT_TRUE(http_sessions.contains(str(session)));
    clock.advance_s(2);
    EXPECT_FALSE(http_sessions.contains(str(session)));
}

TEST_F(web_test, fetching_the_login_page_ends_the_session_after_its_reply) {
    test_clock clock;
    const std::string session = login();
    EXPECT_THAT(exchange(get("/login.htm", session)), HasSubstr("login page"));
    EXPECT_TRUE(http_sessions.contains(str(session)));
    clock.advance_ms(1);
    EXPECT_FALSE(http_sessions.contains(str(session)));
}

TEST_F(web_test, a_cookie_naming_no_session_is_ignored) {
    EXPECT_THAT(exchange(get("/page.htm", "00000000000000000000")), HasSubstr("login page"));
    EXPECT_TRUE(http_sessions.empty());
}

} // namespace
