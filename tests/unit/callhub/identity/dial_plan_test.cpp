/*
 * Follows a dialled string to the number that is called: through the country and area codes, the
 * mailbox key, and the rules a server supplies. Rules reach a registration as one text through
 * apply_dialplan, and handle_localtion_profile makes such a text from XML. The settings,
 * registrations and subscriptions are globals, so the fixture resets them before each test.
 */
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/registration.h"
#include "runtime/text/xml_tree.h"
#include "tests/unit/support/support.h"

namespace {

class dial_plan : public testing::Test {
protected:
    void SetUp() override {
        apply_setting_defaults();
        registration::init();
        mwi_subscription::init();
    }
    // The false marks a call that is not an OCS call, so the server's rules stay out of these
    // results.
    static str dial(const str& keys) { return registrations[0].process_user_input(keys, false); }
};

// Area code and number are joined only when the length fits: 617 and 4441234 make ten digits and
// become +16174441234, while 6170 makes eleven and 12345 makes eight, and both stay as dialled.
// For country 49 the leading 0 of the area code is dropped, so 030 and 1234567 give +49301234567.
// Input with * or #, an empty country code or one that is not a number leaves the text alone.
TEST_F(dial_plan, numbers_become_e164_by_the_country_and_area_codes) {
    const struct {
        const char* country;
        const char* area;
        const char* dialled;
        const char* target;
    } cases[] = {
        {"1", "", "01149301234", "+49301234"},      {"1", "", "16175551234", "+16175551234"},
        {"1", "", "6175551234", "+16175551234"},    {"1", "", "5551234", "+15551234"},
        {"1", "", "15551234", "+15551234"},         {"1", "617", "4441234", "+16174441234"},
        {"1", "6170", "4441234", "4441234"},        {"1", "617", "12345", "12345"},
        {"49", "030", "00331234567", "+331234567"}, {"49", "030", "0301234567", "+49301234567"},
        {"49", "030", "1234567", "+49301234567"},   {"49", "", "1234567", "1234567"},
        {"49", "030", "*901234567", "*901234567"},  {"49", "030", "123456#", "123456#"},
        {"", "030", "0301234567", "0301234567"},    {"4x", "030", "0301234567", "0301234567"},
    };
    for (const auto& c : cases) {
        user_country_code[0] = c.country;
        user_area_code[0] = c.area;
        EXPECT_EQ(dial(c.dialled), c.target) << c.country << " " << c.area << " " << c.dialled;
    }
}

TEST_F(dial_plan, the_mailbox_key_dials_the_account_then_the_setting) {
    EXPECT_EQ(dial("M"), "M");
    user_mailbox[0] = "8000";
    EXPECT_EQ(dial("M"), "8000");
    // The account from the message subscription wins over the setting, and only its user part,
    // 8500, is dialled.
    mwi_subscriptions[0].message_account = "sip:8500@pbx.example";
    EXPECT_EQ(dial("M"), "8500");
}

TEST_F(dial_plan, only_an_ocs_call_applies_the_servers_rules) {
    user_country_code[0] = "49";
    user_area_code[0] = "030";
    // Rules are separated by blanks, each in the form !pattern!replacement, with \1 for the first
    // group. The first one turns 1234 into +4930555 followed by 1234.
    registrations[0].apply_dialplan("!^([0-9]{4})$!+4930555\\1 !^9(.*)$!\\1");
    EXPECT_EQ(registrations[0].process_user_input("1234", true), "+49305551234");
    EXPECT_EQ(registrations[0].process_user_input("1234", false), "1234");
    EXPECT_EQ(registrations[0].process_user_input("1234567", false), "+49301234567");
    str text = "90301234";
    // The text is rewritten in place. The result tells whether a rule matched, and without a match
    // the text stays as it was.
    EXPECT_TRUE(registrations[0].apply_dialplan_to_dialed(text));
    EXPECT_EQ(text, "0301234");
    text = "55";
    EXPECT_FALSE(registrations[0].apply_dialplan_to_dialed(text));
    EXPECT_EQ(text, "55");
}

TEST_F(dial_plan, a_plan_holds_at_most_300_rules) {
    str rules;
    for (int i = 0; i < 301; ++i) rules += str::sprintf("!^%d$!x ", i);
    registrations[0].apply_dialplan(rules);
    EXPECT_EQ(registrations[0].dial_plan.size(), max_dial_plan_rules);
    // An empty text removes the old rules, so a plan replaces the one before it and does not add
    // to it.
    registrations[0].apply_dialplan("");
    EXPECT_TRUE(registrations[0].dial_plan.empty());
}

TEST_F(dial_plan, a_location_profile_becomes_rules_of_our_dialect) {
    const xml_tree profile(
        "<LocationProfileDescription><Name>x</Name>"
        "<Rule><Pattern>^(\\d{4})$</Pattern><Translation>+4930$1</Translation></Rule>"
        "<rule><Pattern>^\\+ 1\\s(\\D)\\w\\W\\S</Pattern><Translation>$x&amp;</Translation></rule>"
        "</LocationProfileDescription>");
    // Classes such as \d are spelled out, \S becomes a dot and $1 becomes \1, while $x stays
    // because x is no digit. The blank and the \s in the pattern are dropped, as a blank separates
    // rules in the result.
    EXPECT_EQ(handle_localtion_profile(profile),
              "!^([0-9]{4})$!+4930\\1 !^\\+1([^0-9])[a-zA-Z_0-9][^a-zA-Z_0-9].!$x& ");
    EXPECT_TRUE(handle_localtion_profile(xml_tree("<LocationProfileDescription/>")).empty());
}

} // namespace
