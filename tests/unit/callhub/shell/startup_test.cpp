#include <vector>

#include "callhub/call/call.h"
#include "callhub/dect/base.h"
#include "callhub/directory/identity_data.h"
#include "callhub/net/dhcp/dhcp.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/main_loop.h"
#include "callhub/shell/provisioning/check_sync.h"
#include "callhub/shell/provisioning/config_file.h"
#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/start_script.h"
#include "callhub/shell/startup.h"
#include "runtime/log/log_buffer.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/socket.h"
#include "runtime/time/time_zone.h"
#include "tests/unit/support/support.h"

namespace {

bool read(std::vector<const char*> words, start_options& options) {
    words.insert(words.begin(), "callhub");
    return read_options(static_cast<int>(words.size()), words.data(), options);
}

TEST(options, each_takes_the_next_word_as_its_value) {
    apply_setting_defaults();
    start_options options;
    EXPECT_TRUE(read({"--http-port", "8080", "--https-port", "8443", "--media-adr", "127.0.0.2",
                      "--media-port", "2000", "--port", "3000", "--log", "9"},
                     options));
    EXPECT_EQ(http_port, 8080);
    EXPECT_EQ(https_port, 8443);
    EXPECT_EQ(media_adr, (ip_port{utils::compact_ip("127.0.0.2"), 2000}));
    EXPECT_EQ(options.command_port, 3000);
    EXPECT_FALSE(run_daemon);
    for (int level : log_level) EXPECT_EQ(level, 9);
}

TEST(options, the_media_port_alone_keeps_the_address) {
    start_options options;
    EXPECT_TRUE(read({"--media-port", "2000"}, options));
    EXPECT_EQ(media_adr, (ip_port{utils::compact_ip("127.0.0.1"), 2000}));
}

TEST(options, the_web_folder_ends_in_a_slash) {
    const struct {
        const char* value;
        const char* folder;
    } cases[] = {{"html", "html/"}, {"/srv/", "/srv/"}, {"", "/"}, {"/", "/"}};
    for (const auto& c : cases) {
        start_options options;
        EXPECT_TRUE(read({"--http-dir", c.value}, options));
        EXPECT_EQ(path_to_http_files, c.folder);
    }
}

TEST(options, a_stray_word_or_a_missing_value_is_refused) {
    for (const auto& words : std::vector<std::vector<const char*>>{
             {"--log"}, {"stray", "5"}, {"--http-port", "80", "--port"}, {"--LOG", "5"}}) {
        start_options options;
        EXPECT_FALSE(read(words, options)) << words[0];
    }
}

// The shell sits below these neighbours and reaches them through the pointers that the start-up sets.
TEST(start_up, hands_the_shell_the_neighbours_it_calls_back) {
    run_daemon = false;
    apply_setting_defaults();
    start_up(start_options());
    EXPECT_EQ(has_active_call, &call::has_active);
    EXPECT_EQ(on_first_pass_done, &start_phone);
    EXPECT_EQ(provisioning_check_sync.decide, &decide_check_sync);
    EXPECT_EQ(provisioning_check_sync.carry_out, &carry_out_check_sync);
    EXPECT_NE(on_address_applied, nullptr);
    EXPECT_EQ(clear_address_books, &identity_data::clear_adrbooks);
    EXPECT_EQ(add_provisioned_contact, &add_provisioned_entry);
    EXPECT_EQ(on_time_zone_change, &dect_send_time_zone_change);
    EXPECT_EQ(on_number_mode_change, &send_settings_change_for_all_hs);
}

TEST(main_loop, due_timers_fire_one_a_pass) {
    int fired = 0;
    static int* counter = &fired;
    timeout first, second;
    first.callback(0, [] { ++*counter; });
    second.callback(0, [] { ++*counter; });
    main_loop_pass();
    EXPECT_EQ(fired, 1);
    main_loop_pass();
    EXPECT_EQ(fired, 2);
}

TEST(main_loop, a_busy_command_socket_does_not_stop_the_timers) {
    const descriptor media = utils::open_loopback_socket(0);
    media_adr = utils::get_sockname(media);
    ASSERT_TRUE(open_command_link(0));
    bool fired = false;
    static bool* flag = &fired;
    timeout due;
    due.callback(0, [] { *flag = true; });
    utils::send_udp_packet(media, utils::get_sockname(command_fd), cmd_get_tlv_str(CMD_START_SESSION, str()));
    utils::send_udp_packet(media, utils::get_sockname(command_fd), cmd_get_tlv_str(CMD_START_SESSION, str()));
    main_loop_pass();
    EXPECT_TRUE(media_session_established);
    EXPECT_TRUE(fired);
}

} // namespace
