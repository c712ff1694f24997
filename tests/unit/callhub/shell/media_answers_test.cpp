// What the media process answers for the web interface: the loop test reaches the page that waits for it,
// and the reset pin is reported.
#include "callhub/dect/base.h"
#include "callhub/shell/command_link.h"
#include "runtime/log/log_buffer.h"
#include "tests/unit/callhub/web/web_fixture.h"

namespace {

using testing::HasSubstr;

constexpr int waiting_request = 17;

TEST_F(web_test, a_loop_test_answer_completes_the_waiting_page_with_its_result) {
    // In the second case the first of two received units decides, giving "0". The third answer has
    // no such unit and so is no result at all.
    const struct {
        str answer;
        const char* result; // nullptr: the page goes on waiting
    } cases[] = {
        {cmd_get_tlv_str(CMD_LOOP_TEST, cmd_get_tlv_short(TLV_RECEIVED, 1)), "1"},
        {cmd_get_tlv_str(CMD_LOOP_TEST,
                         cmd_get_tlv_short(TLV_RECEIVED, 0) + cmd_get_tlv_short(TLV_RECEIVED, 1)),
         "0"},
        {cmd_get_tlv_str(CMD_LOOP_TEST, cmd_get_tlv_str(TLV_DATA, "x")), nullptr},
    };
    const std::string session = login();
    for (const auto& c : cases) {
        exchange(get("/page.htm", session), waiting_request);
        // The page is requested first and then marked as waiting on the same connection, which
        // gives the answer something to complete.
        http_request::hold_for_result(waiting_request);
        // Removes the result of the case before, which would otherwise pass for the result of this
        // one.
        http_sessions.lookup(str(session))->variables.erase("result");
        // Tells the answer handler which connection waits and which page to send there, here "17
        // page.htm".
        pcm_test_args = str::sprintf("%d page.htm", waiting_request);

        on_command(c.answer);
        http_request& page = connection(waiting_request);
        const str* result = http_sessions.lookup(str(session))->variables.lookup("result");
        if (!c.result) {
            EXPECT_TRUE(page.awaiting_result);
            EXPECT_EQ(result, nullptr);
            // Nothing was sent, so there is no output to check or clear.
            continue;
        }
        EXPECT_FALSE(page.awaiting_result);
        EXPECT_THAT(to_string(page.output), HasSubstr("<html>page</html>"));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(*result, c.result);
        // Output is kept on the connection, so without this the page text of this case would
        // satisfy the check in the next.
        page.output.clear();
    }
}

TEST(media_answers, only_a_reset_pin_at_0_is_reported) {
    const struct {
        int code;
        int value;
        bool reported;
    } cases[] = {{3, 0, true}, {3, 1, false}, {0, 0, false}};
    log_level[LOG_GENERAL] = 1;
    for (const auto& c : cases) {
        // The log is not emptied here, so each case compares the growth: one line for code 3 with
        // value 0, none when either number differs.
        const int before = log_len();
        on_command(cmd_get_tlv_str(CMD_RESET_BASE, cmd_get_tlv_short(TLV_RESET, c.code) +
                                                       cmd_get_tlv_short(TLV_DEVICE_DATA, c.value)));
        EXPECT_EQ(log_len(), before + (c.reported ? 1 : 0)) << c.code << " " << c.value;
    }
}

} // namespace
