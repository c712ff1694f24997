// The handset call messages: the alert's fields, the answers the module gets, and handsets that a message
// names outside 1-9.
#include "callhub/call/call.h"
#include "callhub/dect/call_messages.h"
#include "callhub/dect/frame.h"
#include "runtime/string/bytes.h"
#include "tests/unit/callhub/dect/dect_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Takes the place of the SIP sender, so calls opened by these tests can send without a network.
void drop_message(sip_message&) {}

struct call_messages_test : dect_test {
    call_messages_test() {
        call::init();
        call_sender = drop_message;
        // Called to empty the socket, so that each test reads only the frames it causes.
        frames();
    }
    ~call_messages_test() override {
        // The records are reset while the sender is still in place, and only then is it removed.
        call::init();
        call_sender = nullptr;
    }

    // Plays one message from the module and returns what was sent since the last read, which
    // includes frames of earlier steps that nobody collected.
    std::vector<std::string> answers(int channel, int type, const std::string& hex) {
        process_dect(from_module(channel, type, from_hex(hex)));
        return frames();
    }

    // An off hook is answered with the dialling status (4) of its new call: the call id, in hex.
    std::string dialling_call_id(int channel, const std::string& off_hook) {
        const std::vector<std::string> sent = answers(channel, DECT_MSG_OFF_HOOK, off_hook);
        EXPECT_EQ(sent.size(), 1u);
        // EXPECT does not stop the function, and sent[0] would be out of range on an empty list.
        // ASSERT is no choice here, as it needs a function returning void.
        if (sent.size() != 1) return "";
        EXPECT_EQ(sent[0].substr(0, 8), "2" + std::to_string(channel) + "110400");
        EXPECT_EQ(sent[0].substr(12), "04");
        // On channel 2 a frame reads 22 11 04 00, two bytes of call id, then 04. The id is thus
        // the four hex characters from position 8.
        return sent[0].substr(8, 4);
    }
};

struct field_case {
    const char* text;
    const char* hex;
};

TEST(alert_fields, names_are_cut_to_twenty_printable_bytes_and_numbers_packed_two_codes_a_byte) {
    // Each byte outside printable ASCII becomes 3F, so one accented letter of two UTF-8 bytes
    // gives 3F3F. Short names are filled with 00, and the 26 letters and spaces of the third are
    // cut after "long ", whose final space is the 20.
    const field_case names[] = {
        {"Zo\xC3\xAB \xC3\x9Cnal", "5A6F3F3F203F3F6E616C00000000000000000000"},
        {"Front desk", "46726F6E74206465736B00000000000000000000"},
        {"An exceedingly long caller", "416E20657863656564696E676C79206C6F6E6720"},
        {"tab\there", "7461623F68657265000000000000000000000000"},
    };
    for (const field_case& c : names)
        EXPECT_EQ(to_string(utils::bin2hex(alert_name_field(c.text), true)), c.hex) << c.text;

    // Digits stand for themselves, a star is A, a hash B, a space D, plus and the letter a are E,
    // and F fills up. The field holds 16 bytes, or 32 codes: 102 becomes 10 2F and so on, and the
    // 36 digits of the last case lose four.
    const field_case numbers[] = {
        {"+49 30#7", "E49D30B7FFFFFFFFFFFFFFFFFFFFFFFF"},
        {"102", "102FFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"*9a", "A9EFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"123456789012345678901234567890123456", "12345678901234567890123456789012"},
    };
    for (const field_case& c : numbers)
        EXPECT_EQ(to_string(utils::bin2hex(alert_number_field(c.text), true)), c.hex) << c.text;
}

TEST_F(call_messages_test, an_alert_carries_its_flags_call_id_handset_mask_name_and_number) {
    calls[0].identity = 0;
    // Slot 1 sets bit 1, giving the mask 0002. The length 0x29 is 41: one flag byte, two for the
    // call id, two for the mask, 20 for the name and 16 for the number.
    dect_incoming_call(2, 0x1234, 1, "Front desk", "101", 0, true, str::null, true);
    const std::vector<std::string> sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    // channel byte, type 21, 41 bytes: refresh flag, call id, the mask of handset 2
    EXPECT_EQ(sent[0], "221529"
                       "10"
                       "1234"
                       "0002"
                       "46726F6E74206465736B00000000000000000000"
                       "101FFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
}

TEST_F(call_messages_test, the_identitys_further_handsets_ring_too_and_a_call_without_identity_alerts_none) {
    calls[0].identity = 0;
    reg_handsets[4].ipui = "0505050505";
    user_add_incoming_ipuis[0][1] = "0505050505";
    user_add_incoming_ipuis[0][2] = "0909090909"; // no handset holds it
    // The mask grows by the slot whose IPUI is listed: 2 for the given handset plus 16 for slot 4.
    // An IPUI that no slot holds adds nothing. The flag checked next lets any of the ringing
    // handsets take the call.
    EXPECT_EQ(check_for_other_handsets(0, 1 << 1), (1 << 1) | (1 << 4));
    EXPECT_TRUE(calls[0].simultaneous_call);

    calls[1].identity = -1;
    // Even the handset already in the mask is dropped, so nothing rings.
    EXPECT_EQ(check_for_other_handsets(1, 1 << 1), 0);
    EXPECT_EQ(check_for_other_handsets(8, 1 << 1), 0);
}

TEST_F(call_messages_test, statuses_and_releases_have_their_layouts) {
    dect_set_call_status(1, 0, 0x0102, 12);
    // Kind 3 leaves out the status value, so the length falls from 4 to 3 although 12 is passed
    // both times.
    dect_set_call_status(1, 3, 0x0102, 12);
    dect_onhook(3, 0xABCD);
    EXPECT_THAT(frames(), ElementsAre("2111040001020C", "211103030102", "23140400ABCD07"));
}

TEST_F(call_messages_test, messages_about_no_call_get_their_acknowledgement_or_release_and_change_nothing) {
    // 7777 is a call id that no record has, and 35 is the key. The key is acknowledged all the
    // same, and an on hook gets a release with its own id, while an answer or a handset status
    // gets no reply. The id 0A0B appears in the log in decimal, 2571.
    EXPECT_THAT(answers(1, DECT_MSG_KEY,
                        "7777"
                        "35"),
                ElementsAre("21120100"));
    EXPECT_THAT(answers(2, DECT_MSG_ON_HOOK,
                        "0A0B"
                        "02"),
                ElementsAre("221404000A0B07"));
    EXPECT_THAT(answers(0, DECT_MSG_ANSWER,
                        "0A0B"
                        "00"
                        "82"),
                ElementsAre());
    EXPECT_THAT(answers(0, DECT_MSG_HANDSET_STATUS,
                        "0000"
                        "0A0B"
                        "04"),
                ElementsAre());
    EXPECT_THAT(log_text(), HasSubstr("Could not find call by call id 2571"));
    for (const call& c : calls) EXPECT_EQ(c.state(), call::state_free);
}

TEST_F(call_messages_test, handsets_outside_one_to_nine_open_no_call_and_still_get_their_answer) {
    for (const char* handset : {"00", "0A", "FF"}) {
        // The refusal is status 09 with call id 0001. The on hook below names that same id and
        // gets it back in its release.
        EXPECT_THAT(answers(0, DECT_MSG_OFF_HOOK, std::string("00") + handset), ElementsAre("20110400000109"))
            << handset;
        EXPECT_THAT(answers(1, DECT_MSG_ON_HOOK, std::string("0001") + handset),
                    ElementsAre("21140400000107"))
            << handset;
    }
    for (const call& c : calls) EXPECT_EQ(c.state(), call::state_free);
}

TEST_F(call_messages_test, an_off_hook_with_every_call_in_use_is_refused) {
    for (call& c : calls) c.pd.set_state(call::state_connected);
    EXPECT_THAT(answers(3, DECT_MSG_OFF_HOOK, "0002"), ElementsAre("23110400000109"));
    EXPECT_THAT(log_text(),
                HasSubstr("Could not allocate new call object, rejecting going off hook for handset 2"));
    // The refused handset must not have been written into a record that is in use.
    for (const call& c : calls) EXPECT_EQ(c.handset, -1);
}

TEST_F(call_messages_test, an_off_hook_opens_a_dialling_call_that_keys_dial_and_the_on_hook_ends) {
    const std::string id = dialling_call_id(2, "0001"); // the handset learns it from its first status
    const int index = call::find_by_channel(2);
    ASSERT_GE(index, 0);
    EXPECT_EQ(calls[index].handset, 0);
    EXPECT_EQ(calls[index].state(), call::state_dialing);
    // 31 is the ASCII digit 1, which arrives in dial_digits. The acknowledgement alone would not
    // show that the key reached the call.
    EXPECT_THAT(answers(2, DECT_MSG_KEY, id + "31"), ElementsAre("22120100"));
    EXPECT_EQ(calls[index].pd.dial_digits, "1");
    EXPECT_THAT(answers(2, DECT_MSG_ON_HOOK, id + "01"), ElementsAre("22140400" + id + "07"));
    EXPECT_EQ(calls[index].state(), call::state_free);
}

TEST_F(call_messages_test, a_simultaneous_call_goes_to_the_handset_and_channel_that_pick_it_up) {
    const int index = call::find_free_call();
    call& c = calls[index];
    // The ringing call is put together by hand on slot 0 and channel 0, so that a pickup from
    // elsewhere has something to move.
    c.handset = 0;
    c.pd.set_channel(0);
    c.pd.set_state(call::state_ringing);
    c.simultaneous_call = true;
    commands();
    const str id = byte_writer().u16(c.call_number).result();
    // Channel 2 and handset 05 pick up, so the record moves to slot 4 and channel 2. Clearing the
    // flag ends the shared ringing.
    process_dect(from_module(2, DECT_MSG_ANSWER, id + from_hex("00 05")));
    EXPECT_EQ(c.handset, 4);
    EXPECT_EQ(c.pd.channel(), 2);
    EXPECT_FALSE(c.simultaneous_call);
    EXPECT_EQ(c.state(), call::state_connected);
    std::vector<int> slots;
    int media_setups = 0;
    for (const cmd_command& command : commands()) {
        if (command.code == CMD_SETUP_DEVICE && command.get_short(TLV_CALL) == index)
            slots.push_back(command.get_short(TLV_TDM_SLOT));
        media_setups += command.code == CMD_SETUP_RTP;
    }
    // Each() also holds for an empty list, so Contains() is needed to prove that a device was set
    // up at all. Together they show that the old channel 0 is not named again.
    EXPECT_THAT(slots, testing::Contains(2));
    EXPECT_THAT(slots, testing::Each(2));
    // The move sets up the media again; the answer, with no offer to answer yet, sets up none.
    EXPECT_EQ(media_setups, 1);
}

TEST_F(call_messages_test, a_pickup_key_opens_no_call_for_the_low_byte_of_the_call_id) {
    const std::string id = dialling_call_id(1, "0002");
    // In an off hook the second data byte is the handset number, but in a key message the same
    // place holds the low byte of the call id. Reading it as a handset would open a second call.
    answers(1, DECT_MSG_KEY, id + "59");
    int open = 0;
    for (const call& c : calls) open += c.state() != call::state_free;
    EXPECT_EQ(open, 1);
}

} // namespace
