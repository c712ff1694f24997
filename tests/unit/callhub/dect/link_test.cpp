// The link's reassembly and dispatch, and the messages it answers itself.
#include "tests/unit/callhub/dect/dect_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST_F(dect_test, frames_are_dispatched_across_chunks_and_past_a_bad_channel) {
    const str ping = from_module(2, 254, str());
    process_dect(ping + ping.leftstr(4));
    EXPECT_THAT(frames(), ElementsAre("22FE0100"));
    process_dect(ping.substr(4));
    EXPECT_THAT(frames(), ElementsAre("22FE0100"));

    // A frame on channel byte 0x14 is dropped, and the one behind it is answered at once.
    str bad = ping;
    bad.set_character(3, 0x14);
    process_dect(from_hex("00 6622") + bad + from_module(1, 254, str()));
    EXPECT_THAT(frames(), ElementsAre("21FE0100"));
    EXPECT_THAT(log_text(), HasSubstr("Received illegal channel number"));
}

TEST_F(dect_test, a_key_test_is_answered_with_rows_cut_to_the_width) {
    process_dect(from_module(1, 175, from_hex("02 C3 00 04 35")));
    EXPECT_THAT(frames(), ElementsAre("20AF10"
                                      "00000000"
                                      "54657374"
                                      "54657374"
                                      "54657374"));
    EXPECT_THAT(log_text(), HasSubstr("Received key 53 from DECT"));

    process_dect(from_module(1, 175, from_hex("0A 01 00 04 35"))); // handset 10
    process_dect(from_module(1, 175, from_hex("02")));
    EXPECT_THAT(frames(), ElementsAre());
}

TEST_F(dect_test, an_unknown_type_is_logged_and_not_answered) {
    process_dect(from_module(3, 99, from_hex("ABCD")));
    EXPECT_THAT(frames(), ElementsAre());
    EXPECT_THAT(log_text(), HasSubstr("Received unknown message on channel 4 type 99: abcd"));
}

TEST_F(dect_test, the_trace_of_the_base_pin_keeps_it_secret) {
    dect_set_base_pin("4338");
    EXPECT_THAT(frames(), ElementsAre("20E1053334333338"));
    EXPECT_THAT(log_text(), HasSubstr("Tx 20E10533&#60;hidden&#62;"));
    EXPECT_THAT(log_text(), testing::Not(HasSubstr("34333338")));

    process_dect(from_module(0, 177, from_hex("01 03") + str("s3cret")));
    EXPECT_THAT(log_text(), testing::Not(HasSubstr(to_string(utils::bin2hex("s3cret", true)))));
    EXPECT_THAT(log_text(), testing::Not(HasSubstr(to_string(utils::bin2hex("s3cret")))));
}

TEST_F(dect_test, a_menu_text_is_stored_up_to_its_zero_byte_and_acknowledged) {
    str setting;
    dect_store_menu_text(setting, 2, from_hex("03 00") + str("Front") + str::x_00 + str("junk"), 2);
    EXPECT_EQ(setting, "Front");
    EXPECT_THAT(frames(), ElementsAre("22B10130"));
}

} // namespace
