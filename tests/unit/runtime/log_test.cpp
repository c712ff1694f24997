/*
 * Checks the in-memory log: messages go into a ring of one hundred, come back by index as HTML
 * table rows, and may be copied to standard error. The tests write through log_add_message, which
 * stored each line given here, or through log_line, which first asks the threshold of the
 * category. Ring, time zone, thresholds and run_daemon are shared by the whole process, so the
 * fixture or the test has to put them back.
 */
#include "runtime/log/log_buffer.h"
#include "runtime/time/time_zone.h"
#include "tests/unit/support/support.h"

namespace {

class log_buffer : public testing::Test {
protected:
    log_buffer() {
        log_clear();
        zone = time_zone();
    }

    test_clock clock; // at 2023-11-14 22:13:20 UTC
};

TEST_F(log_buffer, keeps_the_last_hundred_messages_oldest_first) {
    // One more than the ring holds, so message 1 is dropped and index 0 moves on to message 2. The
    // < after the number keeps "message 2" from matching "message 20".
    for (int n = 1; n <= 101; ++n) log_add_message(LOG_GENERAL, 1, str::sprintf("message %d", n));
    EXPECT_EQ(log_len(), 100);
    EXPECT_THAT(to_string(get_log_html(0)), testing::HasSubstr(": message 2<"));
    EXPECT_THAT(to_string(get_log_html(99)), testing::HasSubstr(": message 101<"));
    EXPECT_EQ(get_log_html(100), "");
    EXPECT_EQ(get_log_html(-1), "");

    log_clear();
    EXPECT_EQ(log_len(), 0);
    EXPECT_EQ(get_log_html(0), "");
    log_add_message(LOG_GENERAL, 1, "after clearing");
    EXPECT_THAT(to_string(get_log_html(0)), testing::HasSubstr(": after clearing<"));
}

TEST_F(log_buffer, renders_a_row_with_local_time_category_and_level) {
    zone.zone_id = 334; // GMT +1, and standard time in November
    set_timezone();
    log_add_message(LOG_SIP_REG, 5, "Registered <sip:101@pbx> & more");
    // 22:13:20 UTC plus one hour. Markup characters in the message are escaped as numbers, so a
    // SIP address cannot open a tag.
    EXPECT_EQ(get_log_html(0), "<TR><TD class=\"logh\">2023/11/14&nbsp;23:13:20&nbsp;[SIP-Reg:5]: Registered "
                               "&#60;sip:101@pbx&#62; &#38; more</TD></TR>\r\n");

    clock.advance_s(1);
    log_add_message(LOG_TLS, 9, "Sent", "INVITE sip:102@pbx SIP/2.0\r\nVia: x");
    // The extra text gets a row of its own, with its line ending turned into a <br>.
    EXPECT_EQ(get_log_html(1),
              "<TR><TD class=\"logh\">2023/11/14&nbsp;23:13:21&nbsp;[TLS:9]: Sent</TD></TR>\r\n"
              "<TR><TD class=\"loga\">INVITE sip:102@pbx SIP/2.0<br>\nVia: x</TD></TR>\r\n");
}

TEST_F(log_buffer, names_every_category) {
    // In the order of log_category, whose values index this array; a new category needs its name
    // here.
    const char* const names[] = {"General", "RTP",  "SIP-Reg", "SIP-Call", "SIP-Other", "HTTP",
                                 "DNS",     "LDAP", "DECT",    "Network",  "TLS"};
    for (int category = 0; category < log_category_count; ++category)
        log_add_message(static_cast<log_category>(category), 0, "x");
    for (int category = 0; category < log_category_count; ++category)
        EXPECT_THAT(to_string(get_log_html(category)),
                    testing::HasSubstr(std::string("[") + names[category] + ":0]"));
}

TEST_F(log_buffer, admits_what_the_threshold_of_its_category_allows) {
    EXPECT_TRUE(log_check_condition(LOG_DNS, 5));
    EXPECT_FALSE(log_check_condition(LOG_DNS, 6));

    // A message is admitted up to and including its threshold: 5 passes and 6 does not.
    log_line(LOG_DNS, 6, "not wanted %d", 1);
    log_line(LOG_DNS, 5, "wanted %d", 2);
    EXPECT_EQ(log_len(), 1);
    EXPECT_THAT(to_string(get_log_html(0)), testing::HasSubstr("[DNS:5]: wanted 2<"));

    log_level[LOG_DNS] = 9;
    log_line(LOG_DNS, 9, "trace");
    EXPECT_EQ(log_len(), 2);
    EXPECT_FALSE(log_check_condition(LOG_HTTP, 9));
    // The fixture does not reset the thresholds, so a 9 left here would reach later tests.
    log_level[LOG_DNS] = 5;
}

TEST_F(log_buffer, copies_each_line_to_standard_error_in_the_foreground) {
    testing::internal::CaptureStderr();
    log_add_message(LOG_GENERAL, 1, "as a daemon");
    run_daemon = false;
    log_add_message(LOG_GENERAL, 1, "in the foreground", "the extra text stays in the ring");
    run_daemon = true;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "in the foreground\r\n");
    EXPECT_EQ(log_len(), 2);
}

} // namespace
