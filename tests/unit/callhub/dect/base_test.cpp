// Control of the module: resets, identity, PIN, registrations, time, notices and the character set.
#include <fstream>

#include "runtime/time/time_zone.h"
#include "tests/unit/callhub/dect/dect_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Each comparison adds 0 or 1, as bool converts to int.
int count_of(const std::vector<cmd_command>& commands, int code) {
    int count = 0;
    for (const cmd_command& command : commands) count += command.code == code;
    return count;
}

TEST_F(dect_test, the_base_pin_goes_out_only_as_four_digits) {
    // Frame layout, using the first case: 20 is the channel byte for channel 0, E1 the type 225,
    // 05 the length, 33 the function, and 34 33 33 38 are the ASCII digits of 4338. An empty list
    // means that nothing is sent.
    const struct {
        const char* pin;
        std::vector<std::string> frames;
    } cases[] = {
        {"4338", {"20E1053334333338"}},
        {"0000", {"20E1053330303030"}},
        {"43a8", {}},
        {"433", {}},
        {"43388", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        dect_set_base_pin(c.pin);
        EXPECT_EQ(frames(), c.frames) << c.pin;
    }
}

TEST_F(dect_test, start_up_resets_the_module_ten_times_then_gives_up) {
    dect_init();
    EXPECT_EQ(update_fw.state, UPDATE_RESETTING);
    // The first reset is due at exactly 2000 ms, so one millisecond earlier there must be none.
    clock.advance_ms(1999);
    EXPECT_EQ(count_of(commands(), CMD_RESET_BASE), 0);
    clock.advance_ms(1);
    const auto first = commands();
    EXPECT_EQ(count_of(first, CMD_START_SESSION), 1); // no session yet
    EXPECT_EQ(count_of(first, CMD_RESET_BASE), 1);
    clock.advance_s(30);
    // Nine more after the one at 2 s make the ten that the log reports, and then the state falls
    // back to idle.
    EXPECT_EQ(count_of(commands(), CMD_RESET_BASE), 9);
    EXPECT_EQ(update_fw.state, UPDATE_IDLE);
    EXPECT_THAT(log_text(), HasSubstr("DCM did not response after 10 times"));
}

TEST_F(dect_test, registrations_log_handsets_in_and_out_and_ask_for_missing_ipuis) {
    reg_handsets[8].ipui = "0102030405";
    reg_handsets[4].ipui = "0A0B0C0D0E";
    // The two bytes form the mask 0x0105, with bits 0, 2 and 8 set, so those slots are logged in.
    // Slots 0 and 2 have no IPUI and are asked for as handsets 1 and 3. Slot 8 keeps its own, and
    // slot 4, absent from the mask, loses it.
    process_dect(from_module(0, 22, from_hex("01 05")));
    EXPECT_THAT(frames(), ElementsAre("20160100",
                                      "20E102470"
                                      "1",
                                      "20E1024703"));
    for (int slot : {0, 2, 8}) EXPECT_EQ(reg_handsets[slot].logged, 1) << slot;
    for (int slot : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(reg_handsets[slot].logged, 0) << slot;
    EXPECT_EQ(reg_handsets[4].ipui, "");
    EXPECT_EQ(reg_handsets[8].ipui, "0102030405");
}

TEST_F(dect_test, an_ipui_is_stored_only_for_handsets_one_to_nine) {
    // After the function byte 47 comes the handset number, which is the slot plus one: 03 fills
    // slot 2.
    process_dect(from_module(0, 225, from_hex("47 03 0A 1B 2C 3D 4E")));
    EXPECT_EQ(reg_handsets[2].ipui, "0A1B2C3D4E");
    // As slots these would be -1, 9 and 254, so the message has to be dropped before it is used as
    // an index.
    for (int handset : {0, 10, 0xFF}) {
        process_dect(from_module(0, 225,
                                 str(static_cast<unsigned char>(0x47), static_cast<unsigned char>(handset)) +
                                     from_hex("0102030405")));
    }
    for (int slot = 0; slot < handset_count; ++slot) {
        if (slot == 2) continue;
        EXPECT_EQ(reg_handsets[slot].ipui, "") << slot;
    }
}

TEST_F(dect_test, the_time_before_network_time_is_sent_as_2009_and_asks_for_the_rfpi) {
    rfpi.clear();
    atimestamp::offset_seconds = [] { return int64_t{-18} * 365 * 86400; }; // back to 2005
    process_dect(from_module(0, 23, str()));
    // Put back before the first check, because a failing ASSERT leaves the test at once and later
    // tests would run with the shifted clock.
    atimestamp::offset_seconds = nullptr;
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].substr(0, 10), "2017080007");
    // The year is sent as two bytes, high byte first: 0x07D9 is 2009.
    EXPECT_EQ(sent[0].substr(8, 4), "07D9");
    EXPECT_EQ(sent[1], "20E1011E");
    EXPECT_EQ(dect_last_timestap.length(), 7);
}

TEST_F(dect_test, the_rfpi_file_beats_the_module_and_the_pin_follows) {
    base_pin = "1234";
    // With no rfpi.txt the module's value is adopted, and only the PIN goes out, 1234 as 31 32 33
    // 34.
    process_dect(from_module(0, 225, from_hex("1E 0102030406")));
    EXPECT_THAT(frames(), ElementsAre("20E1053331323334"));
    EXPECT_EQ(rfpi, from_hex("0102030406"));

    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next message is processed.
    std::ofstream("rfpi.txt") << "0102030405\n";
    process_dect(from_module(0, 225, from_hex("1E 0102030406")));
    // The file's value differs from the module's in the last byte, so it is written to the module
    // first and the PIN follows.
    EXPECT_THAT(frames(), ElementsAre("20E007017201020304"
                                      "05",
                                      "20E1053331323334"));
    EXPECT_EQ(rfpi, from_hex("0102030405"));
    std::remove("rfpi.txt");
}

TEST_F(dect_test, notices_wait_during_an_update_and_the_check_delivers_them) {
    reg_handsets[1].ipui = "0102030405";
    update_fw.init();
    update_fw.state = UPDATE_TRANSFERRING;
    dect_send_settings_changed(1);
    dect_send_time_zone_change();
    EXPECT_THAT(frames(), ElementsAre());
    EXPECT_TRUE(firmware_update_check.active());
    // 11 s and then 1 s reach the check's 12 s. Had the second notice restarted the timer, the
    // state would still not be idle here.
    clock.advance_ms(11000);
    dect_send_settings_changed(1); // does not re-arm the check
    clock.advance_ms(1000);
    EXPECT_EQ(update_fw.state, UPDATE_IDLE);
    // Slot 1 is named as handset 2, and although its notice was requested twice it goes out once.
    EXPECT_THAT(frames(), ElementsAre("20E1025D02"));

    dect_send_time_zone_change();
    EXPECT_THAT(frames(), ElementsAre("20E1015F"));
}

TEST_F(dect_test, a_new_number_mode_tells_every_handset_once) {
    dect_init();
    update_fw.init(); // the module is up: notices go out at once
    reg_handsets[1].ipui = "0102030405";
    // Starts from the opposite value, so the first call is a change and the second is not. Only
    // slot 1 holds an IPUI, so one frame is enough to tell every handset.
    number_mode = false;
    set_number_mode(true);
    EXPECT_THAT(frames(), ElementsAre("20E1025D02"));
    set_number_mode(true);
    EXPECT_THAT(frames(), ElementsAre());
}

TEST_F(dect_test, texts_are_converted_to_the_handset_character_set) {
    // Two UTF-8 bytes become one: C3 BC is the u with diaeresis and turns into 81. A character
    // with no counterpart, such as the euro sign U+20AC (8364), becomes 00 and is logged.
    EXPECT_EQ(convert_characters("M\xC3\xBCller"), from_hex("4D 81 6C 6C 65 72"));
    EXPECT_EQ(convert_characters("\xE2\x82\xAC"), from_hex("00"));
    EXPECT_THAT(log_text(), HasSubstr("No char for utf 8364"));
    EXPECT_EQ(convert_characters("\xC3\x89t\xC3\xA9 \xC2\xA7"), from_hex("90 74 82 20 15"));
    // Reading stops at the first zero byte, so the 43 behind it is lost.
    EXPECT_EQ(interpret_as_cstr(from_hex("41 42 00 43")), "AB");
}

TEST_F(dect_test, the_led_and_the_module_reset_are_requests_to_the_voice_driver) {
    set_led_stat(true);
    set_led_stat(false);
    // With a session up, reset_base() need not start one first, which keeps the list at three
    // commands.
    media_session_established = true;
    update_fw.init();
    update_fw.reset_base();
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].get_number(TLV_RESET), 1);
    EXPECT_EQ(sent[1].get_number(TLV_RESET), 2);
    EXPECT_EQ(sent[2].code, CMD_RESET_BASE);
    // The default -1 tells a value of 0 that was really sent from a missing one.
    EXPECT_EQ(sent[2].get_number(TLV_RESET, -1), 0);

    update_fw.state = UPDATE_TRANSFERRING;
    // A reset now would break off the running transfer, so none is sent.
    update_fw.reset_base();
    EXPECT_TRUE(commands().empty());
}

} // namespace

namespace {

TEST_F(dect_test, base_requests_go_out_as_special_functions_on_channel_0) {
    // Slot 4 goes out as handset 05, while paging with true leaves the number out. The four-byte
    // RFPI is too short, and its nullptr means that no frame is expected.
    const struct {
        void (*send)();
        const char* frame;
    } cases[] = {
        {dect_set_registration_open, "20E1010B"},
        {dect_delete_registrations, "20E10100"},
        {[] { dect_page_handset(0, true); }, "20E1010A"},
        {[] { dect_page_handset(4, false); }, "20E1020A05"},
        {[] { update_fw.dect_set_rfpi(from_hex("0102030405")); }, "20E00701720102030405"},
        {[] { update_fw.dect_set_rfpi(from_hex("01020304")); }, nullptr},
    };
    for (const auto& c : cases) {
        c.send();
        EXPECT_EQ(frames(), c.frame ? std::vector<std::string>{c.frame} : std::vector<std::string>{});
    }
}

TEST_F(dect_test, the_module_opens_and_closes_the_registration_window) {
    // The cases build on each other. 0B07 comes while the window is open and must leave it open,
    // so the order of the rows matters.
    const struct {
        const char* data;
        bool open;
    } cases[] = {{"0B", true}, {"0B01", false}, {"0B00", true}, {"0B07", true}, {"0B02", false}};
    for (const auto& c : cases) { // an unknown notice changes nothing
        process_dect(from_module(0, 225, from_hex(c.data)));
        EXPECT_EQ(dect_registration_mode, c.open) << c.data;
    }
    process_dect(from_module(0, 225, from_hex("63")));
    EXPECT_THAT(log_text(), HasSubstr("Unhandled special function 99"));
    EXPECT_THAT(frames(), ElementsAre());
}

TEST_F(dect_test, the_loop_test_answer_goes_on_to_voxpipe_only_while_a_test_runs) {
    process_dect(from_module(0, 225, from_hex("01")));
    EXPECT_TRUE(commands().empty());
    // The callback does nothing; what counts is that the timer is active, which marks a running
    // test. The answer then stops it.
    pcm_test_timer.callback(rtimestamp::s2ticks(3), [] {});
    process_dect(from_module(0, 225, from_hex("00")));
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CMD_LOOP_TEST);
    EXPECT_FALSE(pcm_test_timer.active());
}

} // namespace
