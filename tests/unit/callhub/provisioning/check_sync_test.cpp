#include <cstdio>

#include "callhub/shell/provisioning/check_sync.h"
#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/settings/setting_table.h"
#include "tests/unit/support/support.h"

namespace {

constexpr auto none = check_sync_action::none;
constexpr auto reprovision = check_sync_action::reprovision;
constexpr auto reboot = check_sync_action::reboot;

TEST(check_sync, only_an_asterisk_identity_with_the_setting_on_is_obeyed) {
    apply_setting_defaults();
    user_pbxtype[2] = "asterisk";
    const struct {
        int identity;
        bool allowed;
        const char* event;
        int status;
        check_sync_action action;
    } cases[] = {
        {2, true, "check-sync", 200, reboot},
        {2, true, " check-sync \r\n", 200, reboot},
        {2, true, "check-sync;reboot=false", 200, reprovision},
        {2, true, "check-sync;reboot=\"false\"", 200, reprovision},
        {2, true, "check-sync; Reboot = false ,x=1", 200, reprovision},
        {2, true, "check-sync;reboot=reregister-only", 200, none},
        {2, true, "check-sync;reboot=true", 200, reboot},
        {2, false, "check-sync;reboot=false", 401, none},
        {1, true, "check-sync", 401, none},
        {9, true, "check-sync", 200, none},
        {-1, true, "check-sync", 200, none},
    };
    for (const auto& c : cases) {
        allow_check_sync = c.allowed;
        const auto decision = decide_check_sync(c.identity, c.event);
        ASSERT_TRUE(decision) << c.event;
        EXPECT_EQ(decision->status, c.status) << c.identity << " " << c.event;
        EXPECT_EQ(decision->action, c.action) << c.identity << " " << c.event;
        EXPECT_EQ(decision->reason, c.status == 200 ? "Ok" : "Unauthorized") << c.identity << " " << c.event;
    }
}

TEST(check_sync, other_events_are_left_to_the_caller) {
    for (const char* event : {"message-summary", "check-sync-x", "Check-Sync", "", ";check-sync"})
        EXPECT_FALSE(decide_check_sync(0, event)) << event;
}

TEST(check_sync, a_restart_ends_the_process_for_its_restarter) {
    EXPECT_EXIT(
        {
            test_clock clock;
            carry_out_check_sync(reboot);
            clock.advance_ms(499);
            std::fprintf(stderr, "still running\n");
            clock.advance_ms(1);
        },
        testing::ExitedWithCode(75), "still running");
}

TEST(check_sync, reprovisioning_waits_for_the_last_call) {
    static bool calling = true;
    has_active_call = [] { return calling; };
    carry_out_check_sync(reprovision);
    EXPECT_TRUE(request_settings_file_pending);

    calling = false;
    carry_out_check_sync(reprovision);
    EXPECT_FALSE(request_settings_file_pending);
    has_active_call = nullptr;
}

} // namespace
