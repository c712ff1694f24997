/*
 * Checks how a handset slot is bound to an ipui, how that binding reaches the settings and the
 * settings file, and how often a handset is told of changed settings. Slots and identities are
 * numbered separately: set_ipui fills a slot and may store the ipui at a free identity, and the
 * lookups lead from an ipui or an identity back to the slot. A new missed-call count or the hourly
 * timer starts a run of notices, which the tests drive with the test clock.
 */
#include "callhub/identity/handset.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/string/str.h"
#include "tests/unit/callhub/identity/identity_fixture.h"

namespace {

class handsets : public testing::Test {
protected:
    void SetUp() override {
        apply_setting_defaults();
        settings.init();
        registered_handset::init();
    }
};

TEST_F(handsets, a_new_ipui_takes_the_first_identity_without_one_and_is_saved) {
    user_ipui[0] = "0123456789";
    user_ipui[1] = "1111111111";
    // Identities 0 and 1 are taken, so the ipui goes to identity 2 although the handset sits in
    // slot 4.
    reg_handsets[4].set_ipui("ABCDEF0123", 4);
    EXPECT_EQ(user_ipui[2], "ABCDEF0123");
    EXPECT_EQ(find_hs_by_ipui("ABCDEF0123"), 4);
    EXPECT_EQ(registered_handset::find_ipui_registerd_handset(2), 4);
    EXPECT_NE(str::read_file(settings_file_path()).find("ABCDEF0123"), -1);
}

TEST_F(handsets, a_bound_ipui_changes_no_setting_and_with_all_nine_taken_none_is_stored) {
    for (int i = 0; i < identity_count; ++i) user_ipui[i] = str::sprintf("00000000%d0", i);
    // This ipui already belongs to identity 3, so there is nothing to store.
    reg_handsets[0].set_ipui("0000000030", 0);
    reg_handsets[1].set_ipui("FFFFFFFFFF", 1);
    for (int i = 0; i < identity_count; ++i) EXPECT_EQ(user_ipui[i], str::sprintf("00000000%d0", i));
    // Neither call wrote the settings file: the first ipui was known and the second found no free
    // identity.
    EXPECT_TRUE(str::read_file(settings_file_path(), true).empty());
    EXPECT_EQ(find_hs_by_ipui("FFFFFFFFFF"), 1); // the slot keeps it all the same
}

TEST_F(handsets, an_ipui_stands_in_one_slot_only) {
    reg_handsets[5].set_ipui("ABCDEF0123", 5);
    // The later slot wins and slot 5 is emptied, which keeps the lookup by ipui unambiguous.
    reg_handsets[3].set_ipui("ABCDEF0123", 3);
    EXPECT_TRUE(reg_handsets[5].ipui.empty());
    EXPECT_EQ(find_hs_by_ipui("ABCDEF0123"), 3);
    reg_handsets[3].set_ipui(str::null, 3);
    EXPECT_EQ(find_ipui_registerd_handset("ABCDEF0123"), -1);
}

TEST_F(handsets, lookups_of_nothing_find_nothing) {
    EXPECT_EQ(find_hs_by_ipui(str::null), -1); // though every slot is empty
    EXPECT_EQ(registered_handset::find_ipui_registerd_handset(-1), -1);
    EXPECT_EQ(registered_handset::find_ipui_registerd_handset(9), -1);
    // Identity 0 is in range but has no ipui, and an empty one must not match the empty slots.
    EXPECT_EQ(registered_handset::find_ipui_registerd_handset(0), -1);
}

TEST_F(handsets, the_settings_notice_repeats_twice_and_then_rests) {
    test_clock clock;
    registered_handset& handset = reg_handsets[2];
    // The ipui comes first, since a slot without one sends no notice. The counter of notices is
    // made after it and sees only what follows.
    handset.set_ipui("ABCDEF0123", 2);
    const settings_notices notices;
    // The change from 0 to 1 sends the first notice at once. Two more follow at 500 ms steps, and
    // the third step only stops the timer, which leaves three in all.
    handset.set_missed_calls(1);
    EXPECT_EQ(handset.resend_counter, 1);
    EXPECT_EQ(notices.to(2), 1);
    clock.advance_ms(500);
    EXPECT_EQ(handset.resend_counter, 2);
    EXPECT_EQ(notices.to(2), 2);
    clock.advance_ms(500);
    EXPECT_EQ(handset.resend_counter, 3);
    EXPECT_EQ(notices.to(2), 3);
    clock.advance_ms(500);
    EXPECT_FALSE(handset.resend_timer.active());
    EXPECT_EQ(notices.to(2), 3);
    handset.stop_resend_timer();
    EXPECT_EQ(handset.resend_counter, registered_handset::resend_idle);
}

TEST_F(handsets, an_unchanged_missed_call_count_starts_no_notice) {
    test_clock clock;
    registered_handset& handset = reg_handsets[0];
    handset.set_ipui("ABCDEF0123", 0);
    // The count is already 0 after init, so this is no change.
    handset.set_missed_calls(0);
    EXPECT_FALSE(handset.resend_timer.active());
    handset.set_missed_calls(3);
    EXPECT_TRUE(handset.resend_timer.active());
    EXPECT_EQ(handset.missed_calls, 3);
}

TEST_F(handsets, a_missed_call_count_without_ipui_is_stored_without_notice) {
    test_clock clock;
    reg_handsets[1].set_missed_calls(2);
    EXPECT_EQ(reg_handsets[1].missed_calls, 2);
    EXPECT_FALSE(reg_handsets[1].resend_timer.active());
}

TEST_F(handsets, clearing_a_slot_keeps_its_call_lists) {
    registered_handset& handset = reg_handsets[0];
    handset.set_ipui("ABCDEF0123", 0);
    handset.logged_in(true);
    handset.missed_list.push_back("entry");
    // Only the binding and the login state go; the entry in the missed list must survive.
    handset.clear();
    EXPECT_TRUE(handset.ipui.empty());
    EXPECT_EQ(handset.logged, 0);
    EXPECT_EQ(handset.missed_list.size(), 1);
}

TEST_F(handsets, every_hour_each_handset_with_an_ipui_is_told_again) {
    test_clock clock;
    reg_handsets[6].set_ipui("ABCDEF0123", 6);
    start_resend_settings_every_hour();
    const settings_notices notices;
    // One second short of the hour nothing has happened yet. The next second starts the same run
    // of notices as a new missed-call count does.
    clock.advance_s(3599);
    EXPECT_FALSE(reg_handsets[6].resend_timer.active());
    clock.advance_s(1);
    EXPECT_TRUE(reg_handsets[6].resend_timer.active());
    EXPECT_EQ(notices.to(6), 1);
    EXPECT_FALSE(reg_handsets[5].resend_timer.active());
    // The hourly timer is still active after it fired, so the next hour brings another run.
    EXPECT_TRUE(resend_settings_change_every_hour.active());
}

} // namespace
