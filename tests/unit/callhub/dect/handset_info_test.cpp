// The idle-screen information of a handset, and the action URLs of handset events.
#include "callhub/dect/handset_info.h"
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/registration.h"
#include "tests/unit/callhub/dect/menu_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

struct handset_info_test : menu_test {
    std::vector<std::string> info(const std::string& hex) { return answers(30, hex); }
};

TEST_F(handset_info_test, shows_the_state_of_the_identity_the_names_of_all_slots_and_the_gains) {
    user_realname[0] = "Front &amp; back desk, ground floor";
    user_dnd[0] = true;
    user_forward_mode[0] = 2;
    user_forward_number[0] = "555";
    mwi_subscriptions[0].voice_messages = 4;
    mwi_subscriptions[0].message_waiting = true;
    user_ear_protection[0] = true;
    user_active[2] = true;
    user_ipui[2] = "0303030303";
    user_realname[2] = "";
    user_name[2] = "";
    reg_handsets[4].ipui = "0303030303";

    const std::vector<std::string> sent = info("01");
    ASSERT_EQ(sent.size(), 1u);
    const str data = from_hex(sent[0]);
    ASSERT_EQ(data.length(), 194);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 1);
    EXPECT_EQ(data[2], 0x02 | 0x04 | 0x40);
    EXPECT_EQ(data.substr(4, 20), "Front & back desk, g"); // decoded, then cut to 20
    EXPECT_EQ(data.substr(24, 20), str('\0', 20));         // slot 2's IPUI belongs to no identity
    EXPECT_EQ(data.substr(4 + 4 * 20, 20), "[---]" + str('\0', 15));
    EXPECT_EQ(sent[0].substr(368), "0004"
                                   "0000"
                                   "CB"
                                   "CB"
                                   "CBCBCBCB");

    user_forward_mode[0] = 1;
    reg_handsets[0].missed_calls = 3;
    const str again = from_hex(info("01")[0]);
    EXPECT_EQ(again[2], 0x02 | 0x04 | 0x08 | 0x10 | 0x40);
    EXPECT_EQ(again.substr(186, 2), from_hex("0003"));
}

TEST_F(handset_info_test, a_handset_without_identity_gets_its_missed_calls_only_and_others_no_answer) {
    reg_handsets[1].missed_calls = 2;
    const std::vector<std::string> sent = info("02");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 8), "00021000");
    EXPECT_EQ(sent[0].size(), 188u * 2);
    EXPECT_EQ(sent[0].substr(368), "00000002");
    for (const char* request : {"00", "0A", "FF"}) EXPECT_THAT(info(request), IsEmpty()) << request;
}

TEST_F(handset_info_test, a_handset_that_only_dials_out_through_a_registered_identity_shows_that_one) {
    user_ipui[5] = "0505050505";
    user_realname[5] = "Sales";
    user_add_incoming_ipuis[5][0] = "0606060606";
    reg_handsets[6].ipui = "0606060606";
    EXPECT_EQ(from_hex(info("07")[0]).length(), 188) << "while the identity is not registered";
    registrations[5].set_registered_until(60, 200, "OK");
    const str data = from_hex(info("07")[0]);
    ASSERT_EQ(data.length(), 194);
    EXPECT_EQ(data[2] & 0x01, 0x01);
    EXPECT_EQ(data.substr(4 + 6 * 20, 20), "Sales" + str('\0', 15));
    registrations[5].set_registered_until(0);
    user_add_incoming_ipuis[5][0].clear();
}

TEST_F(handset_info_test, answering_ends_the_repetition_of_the_settings_notice) {
    reg_handsets[0].start_resend_settings_timer(0);
    info("01");
    EXPECT_FALSE(reg_handsets[0].resend_timer.active());
}

TEST_F(handset_info_test, action_url_variables_are_settings_of_the_identity_encoded_and_masked_in_the_log) {
    user_name[0] = "101";
    user_realname[0] = "Front desk & co";
    user_pass[0] = "s3cr&t";
    const struct {
        const char* url;
        const char* request;
        const char* logged;
    } cases[] = {
        {"http://h/a?u=$user_name&n=$user_realname", "http://h/a?u=101&n=Front%20desk%20%26%20co",
         "http://h/a?u=101&n=Front%20desk%20%26%20co"},
        {"http://h/a?p=$user_pass&x=1", "http://h/a?p=s3cr%26t&x=1", "http://h/a?p=$user_pass&x=1"},
        {"http://h/a?x=1&&y=2&", "http://h/a?x=1&y=2", "http://h/a?x=1&y=2"},
        {"http://h/a?x=1&r=$remote&i=$call-id&v=$vlan_id", "http://h/a?x=1&v=0", "http://h/a?x=1&v=0"},
        {"http://h/a?r=$remote", "", ""}, // the first item stands with the address
        {"http://h/a?k=1&x=$&y=$a$b&$user_name&z=$nothing", "http://h/a?k=1", "http://h/a?k=1"},
    };
    for (const auto& c : cases) {
        const expanded_url expanded = expand_handset_action_url(c.url, 0);
        EXPECT_EQ(expanded.request, c.request) << c.url;
        EXPECT_EQ(expanded.logged, c.logged) << c.url;
    }
    EXPECT_THAT(log_text(), HasSubstr("Unknown settings parameter nothing1"));
    EXPECT_THAT(log_text(), Not(HasSubstr("s3cr")));
}

TEST_F(handset_info_test, dnd_and_forwarding_changes_pick_the_url_of_the_new_state) {
    user_pass[0] = "hidden";
    user_action_dnd_on[0] = "http://127.0.0.1:1/dnd?on=1&p=$user_pass";
    user_action_dnd_off[0] = "http://127.0.0.1:1/dnd?on=0";
    user_action_forwarding_on[0] = "http://127.0.0.1:1/cf?on=1";
    user_action_forwarding_off[0] = "http://127.0.0.1:1/cf?on=0";
    user_dnd[0] = true;
    handle_action_url_dnd(0, 0);
    user_dnd[0] = false;
    handle_action_url_dnd(0, 0);
    user_forward_mode[0] = 1;
    handle_action_url_call_forwarding(0, 0); // no number: off
    user_forward_number[0] = "555";
    handle_action_url_call_forwarding(0, 0);
    handle_action_url_dnd(9, 0);
    const std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("p=$user_pass"));
    EXPECT_THAT(log, HasSubstr("Send action URL on event dnd changed hs:0, http://127.0.0.1:1/dnd?on=0"));
    const size_t off = log.find("event cf changed hs:0, http://127.0.0.1:1/cf?on=0");
    const size_t on = log.find("event cf changed hs:0, http://127.0.0.1:1/cf?on=1");
    ASSERT_NE(off, std::string::npos);
    ASSERT_NE(on, std::string::npos);
    EXPECT_LT(off, on);
    EXPECT_THAT(log, Not(HasSubstr("hidden")));
}

// The registrations report logs handsets on and off; each change is announced by the action URL of the
// handset's identity, once, and a handset whose IPUI arrives after its log-on is announced then.
TEST_F(handset_info_test, registrations_announce_log_on_and_log_off_by_the_identitys_action_url) {
    for (int i = 0; i < identity_count; ++i) user_ipui[i].clear();
    user_ipui[3] = "0A0B0C0D0E";
    user_action_logon[3] = "http://127.0.0.1:1/on?user=$user_name";
    user_action_logoff[3] = "http://127.0.0.1:1/off";
    user_name[3] = "a b";
    reg_handsets[1].ipui = "0A0B0C0D0E";
    const auto report = [this](const char* bitmap) { process_dect(from_module(0, 22, from_hex(bitmap))); };
    const auto sent = [](const std::string& log, const std::string& line) {
        int count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    };
    report("00 02");
    report("00 02"); // no change, no announcement
    const std::string on =
        "Send action URL on event Handset logged on hs:1, http://127.0.0.1:1/on?user=a%20b";
    EXPECT_EQ(sent(log_text(), on), 1);
    report("00 00");
    EXPECT_EQ(sent(log_text(), "Send action URL on event Handset logged off hs:1, http://127.0.0.1:1/off"),
              1);

    // Logged on before its IPUI is known: the IPUI's arrival announces it.
    report("00 04");
    EXPECT_EQ(sent(log_text(), "Handset logged on hs:2"), 0);
    process_dect(from_module(0, 225, from_hex("47 03 0A 0B 0C 0D 0E")));
    EXPECT_EQ(sent(log_text(), "Handset logged on hs:2, http://127.0.0.1:1/on"), 1);
}

// A web change of do-not-disturb or forwarding fires the identity's URL for the handset bound to it.
TEST_F(handset_info_test, web_changes_of_dnd_and_forwarding_fire_the_url_for_the_bound_handset) {
    user_ipui[2] = "0303030303";
    reg_handsets[3].ipui = "0303030303";
    user_action_dnd_on[2] = "http://127.0.0.1:1/dnd";
    user_action_forwarding_off[2] = "http://127.0.0.1:1/cf";
    user_dnd[2] = true;
    for (const char* key : {"user_dnd3", "user_forward_number3", "user_name3", "user_dnd", "user_dndx3",
                            "user_dnd10", "user_dnd5"})
        handle_action_url_setting_changed(key);
    const std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("event dnd changed hs:3, http://127.0.0.1:1/dnd"));
    EXPECT_THAT(log, HasSubstr("event cf changed hs:3, http://127.0.0.1:1/cf"));
    EXPECT_EQ(log.find("Send action URL", log.find("event cf changed") + 1), std::string::npos);
    EXPECT_THAT(log, HasSubstr("No handset registered for this identity 4, action url ignored"));
}

} // namespace
