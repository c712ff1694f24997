// The action URLs of call events: call variables and settings in the query, each value URL-encoded, and a
// password never in the log.
#include "callhub/shell/settings/registry.h"
#include "runtime/log/log_buffer.h"
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class action_url : public call_test {
protected:
    void SetUp() override {
        settings.init(); // the registry that names the settings
        call_test::SetUp();
        for (int& level : log_level) level = 9;
        // Emptied last, so that log_text holds nothing that the set-up itself logged.
        log_clear();
    }
    // The settings are globals that outlive the test object, so what the tests put in them is
    // emptied here.
    void TearDown() override {
        user_action_incoming[0].clear();
        user_action_hold[0].clear();
        user_pass[0].clear();
        call_test::TearDown();
    }
    // A call from 1234, shown as `display` (with its trailing space, or empty), set up on identity 1.
    static int start_incoming_call(const std::string& display) {
        // The tests expect values from this message: $remote becomes 1234 from the From address,
        // and $call-id becomes the Call-ID. The display name stands directly before the <, which
        // is why it has to bring its own space.
        sip_message invite = received(with_body("INVITE sip:alice@192.0.2.1 SIP/2.0\r\n"
                                                "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-in1\r\n"
                                                "From: " +
                                                    display +
                                                    "<sip:1234@192.0.2.20>;tag=bt1\r\n"
                                                    "To: <sip:alice@192.0.2.10>\r\n"
                                                    "Call-ID: c1@192.0.2.20\r\n"
                                                    "CSeq: 1 INVITE\r\n"
                                                    "Contact: <sip:1234@192.0.2.20:5062>\r\n",
                                                sdp_body("m=audio 5004 RTP/AVP 0\r\n")));
        const int index = call::find_free_call();
        calls[index].setup_call(invite, 0);
        return index;
    }
    // The media process gives the call its ports, and handset 1 rings and answers.
    static void answer(int index) {
        port_ready(index);
        calls[index].set_channel_for_incoming_call(0);
        calls[index].handset_ring();
        calls[index].handset_answer();
    }
    // Each entry ends in a newline, so a text searched for cannot match across two entries.
    static std::string log_text() {
        std::string text;
        for (int i = 0; i < log_len(); ++i) text += to_string(get_log_html(i)) + "\n";
        return text;
    }
};

TEST_F(action_url, variables_are_encoded_whatever_the_caller_sends) {
    user_name[0] = "101";
    user_pass[0] = "s3cr&t";
    // Two of the values try to break out of their parameter: the number with &admin=1 to add
    // another, the name with a CRLF to add a header line. Encoded, & becomes %26, = becomes %3d
    // and CRLF becomes %0d%0a.
    const action_url_values hostile{"1234&admin=1", "c1@192.0.2.20", "Eve\r\nHost: evil.example"};
    // The two results differ only for $user_pass, whose name stays in the logged URL in place of
    // its value. Empty parameters vanish, so x=1&&y=2& becomes x=1&y=2, and a parameter whose
    // value names nothing goes together with its key: of the last row only k=1 is left.
    const struct {
        const char* url;
        const char* request;
        const char* logged;
    } cases[] = {
        {"http://h/in?num=$remote&id=$call-id", "http://h/in?num=1234%26admin%3d1&id=c1%40192.0.2.20",
         "http://h/in?num=1234%26admin%3d1&id=c1%40192.0.2.20"},
        {"http://h/in?x=1&name=$display_remote", "http://h/in?x=1&name=Eve%0d%0aHost%3a%20evil.example",
         "http://h/in?x=1&name=Eve%0d%0aHost%3a%20evil.example"},
        {"http://h/in?u=$user_name&p=$user_pass", "http://h/in?u=101&p=s3cr%26t",
         "http://h/in?u=101&p=$user_pass"},
        {"http://h/in?x=1&&y=2&", "http://h/in?x=1&y=2", "http://h/in?x=1&y=2"},
        {"http://h/in?k=1&x=$&y=$a$b&z=$nothing", "http://h/in?k=1", "http://h/in?k=1"},
    };
    for (const auto& c : cases) {
        const expanded_action_url expanded = replace_action_url_parameters(c.url, 0, &hostile);
        EXPECT_EQ(expanded.request, c.request) << c.url;
        EXPECT_EQ(expanded.logged, c.logged) << c.url;
    }
    // Without a call the names are settings, and there are none of them.
    EXPECT_EQ(replace_action_url_parameters("http://h/in?x=1&r=$remote", 0, nullptr).request,
              "http://h/in?x=1");
    // Comes from z=$nothing in the last row; the name is logged with a 1 behind it, here for
    // identity index 0.
    EXPECT_THAT(log_text(), HasSubstr("Unknown settings parameter nothing1"));
    // Encoding leaves the s3cr part alone, so this catches both s3cr&t and s3cr%26t.
    EXPECT_THAT(log_text(), Not(HasSubstr("s3cr")));
}

TEST_F(action_url, the_incoming_url_names_the_caller_of_the_invite_and_hold_sends_its_own) {
    user_action_incoming[0] = "http://127.0.0.1:1/in?x=1&num=$remote&who=$display_remote&p=$user_pass";
    user_action_hold[0] = "http://127.0.0.1:1/hold?x=1&id=$call-id";
    user_pass[0] = "hidden";
    const int index = start_incoming_call("\"Bob Smith\" ");
    // setup_call alone has to send the incoming URL, before any handset rings. Nothing needs to
    // listen at the URL's address, as only the log is checked.
    const std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("Send action URL on event Incoming call index: " + std::to_string(index)));
    EXPECT_THAT(log, HasSubstr("num=1234"));
    // The quotes around the display name are not part of the value, and its space becomes %20.
    EXPECT_THAT(log, HasSubstr("who=Bob%20Smith"));
    EXPECT_THAT(log, HasSubstr("p=$user_pass"));
    EXPECT_THAT(log, Not(HasSubstr("hidden")));

    answer(index);
    // Removes the lines of the incoming URL, so that they cannot satisfy the checks on the hold
    // URL.
    log_clear();
    calls[index].handset_hold();
    EXPECT_THAT(log_text(), HasSubstr("Send action URL on event Hold call index: " + std::to_string(index)));
    EXPECT_THAT(log_text(), HasSubstr("id=c1%40192.0.2.20"));
}

TEST_F(action_url, connecting_and_hanging_up_send_their_urls_once) {
    user_action_connected[0] = "http://127.0.0.1:1/connected?x=1";
    user_action_disconnected[0] = "http://127.0.0.1:1/disconnected?x=1";
    user_action_onhook[0] = "http://127.0.0.1:1/onhook?x=1";
    const int index = start_incoming_call("");
    answer(index);
    calls[index].pd.set_state(call::state_connected); // entered again: no second URL
    calls[index].handset_hangup();
    const std::string log = log_text();
    // Counts the matches, since a URL sent twice would satisfy HasSubstr as well.
    const auto count = [&log](const std::string& text) {
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("Send action URL on event On Connected call index: " + std::to_string(index)), 1u);
    EXPECT_EQ(count("Send action URL on event On Disconnected hs:"), 1u);
    EXPECT_EQ(count("Send action URL on event On hook hs:"), 1u);
    // TearDown does not empty these three, so the test does. EXPECT_EQ goes on after a failure, so
    // this is reached even when a count is wrong.
    user_action_connected[0].clear();
    user_action_disconnected[0].clear();
    user_action_onhook[0].clear();
}

} // namespace
