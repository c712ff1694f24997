#include <sys/stat.h>

#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/start_script.h"
#include "runtime/net/mac_address.h"
#include "tests/unit/support/support.h"

namespace {

struct start_script_test : testing::Test {
    start_script_test() {
        apply_setting_defaults();
        settings = setting_container();
        settings.init();
        settings.on_saved = write_rc_velk;
        mac_addr = "02564B00AB12";
    }

    static str script() { return str::read_file(start_script_path(), true); }
};

TEST_F(start_script_test, starts_both_programs_with_the_mac_address) {
    write_rc_velk();
    EXPECT_EQ(script(), "#!/bin/sh\n"
                        "# Do not change, automatically generated\n"
                        "# Version: 1\n"
                        "\n"
                        "ifconfig eth1 hw ether 02:56:4B:00:AB:12\n"
                        "ifconfig eth1 up\n"
                        "ifconfig eth1 0.0.0.0\n"
                        "cd /nv\n"
                        "if [ ! -f ./callhub ]; then mv callhub* callhub; fi\n"
                        "chmod a+rx callhub voxpipe\n"
                        "insmod tdmlink.ko\n"
                        "mknod /dev/kvt0 c 253 0\n"
                        "mknod /dev/kvt1 c 253 1\n"
                        "mknod /dev/kvt2 c 253 2\n"
                        "mknod /dev/kvt3 c 253 3\n"
                        "echo 0 > /proc/sys/kernel/printk\n"
                        "./voxpipe --tunnel /dev/ttyS0&\n"
                        "./callhub&\n");
    struct stat status {};
    ASSERT_EQ(stat(start_script_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755);
}

TEST_F(start_script_test, telnet_adds_its_daemon_and_the_media_debug_option) {
    telnet_enabled = true;
    write_rc_velk();
    EXPECT_THAT(to_string(script()),
                testing::HasSubstr("# Version: 1\n\n/telnet/utelnetd&\nifconfig eth1 hw"));
    EXPECT_THAT(to_string(script()), testing::HasSubstr("\n./voxpipe --tunnel /dev/ttyS0 --debug&\n"));
}

TEST_F(start_script_test, is_written_only_for_the_makers_address) {
    for (const char* mac : {"02564B00AB1", "02564B00AB123", "02564C000001", ""}) {
        mac_addr = mac;
        write_rc_velk();
        EXPECT_TRUE(script().empty()) << mac;
    }
}

TEST_F(start_script_test, a_mac_file_that_is_not_twelve_hex_digits_gives_the_fallback) {
    const struct {
        const char* file;
        const char* mac;
    } cases[] = {
        {"02:56:4b:00:ab:12\n", "02564B00AB12"},
        {"02564B00AB12\r\n", "02564B00AB12"},
        {"02:56:4B:00:AB:12; reboot\n", "02564C000001"},
        {"02564B00AB1G", "02564C000001"},
        {"02564B00AB12 &", "02564C000001"},
        {"", "02564C000001"},
    };
    for (const auto& c : cases) {
        str(c.file).write_file(str::persistent_path("mac.txt"));
        EXPECT_EQ(utils::get_mac_addr(), c.mac) << c.file;
    }
}

TEST_F(start_script_test, at_start_a_script_with_a_version_stays) {
    const struct {
        const char* text;
        bool rewritten;
    } cases[] = {
        {"", true},
        {"#!/bin/sh\n# Version: 1\nmine\n", false},
        {"## version : 2\nmine\n", false},
        {"# Version: 0\nmine\n", true},
        {"# Version: 3\n# Version: 0\nmine\n", true},
        {"#!/bin/sh\nmine\n", true},
    };
    for (const auto& c : cases) {
        str(c.text).write_file(start_script_path());
        check_rc_velk();
        EXPECT_EQ(script() == start_script_text(), c.rewritten) << c.text;
    }
}

TEST_F(start_script_test, a_saved_change_rewrites_the_script) {
    write_rc_velk();
    bool changed = false;
    settings.set_provision("telnet_enabled", "true", "", "");
    settings.save();
    EXPECT_THAT(to_string(script()), testing::HasSubstr("/telnet/utelnetd&\n"));

    settings.set_web("telnet_enabled", "false", changed);
    settings.save();
    EXPECT_THAT(to_string(script()), testing::Not(testing::HasSubstr("telnet")));
}

TEST_F(start_script_test, the_factory_reset_removes_the_settings_and_telnet) {
    telnet_enabled = true;
    settings.save();
    reset_to_default_settings();
    EXPECT_EQ(str::file_type(settings_file_path()), "");
    EXPECT_FALSE(telnet_enabled);
    EXPECT_THAT(to_string(script()), testing::Not(testing::HasSubstr("telnet")));
}

TEST_F(start_script_test, only_the_exact_word_false_means_a_static_address) {
    for (const char* value : {"False", "", "true", "0"}) {
        use_dhcp = value;
        EXPECT_FALSE(use_static_ip()) << value;
    }
    use_dhcp = "false";
    EXPECT_TRUE(use_static_ip());
}

TEST_F(start_script_test, the_colon_form_keeps_the_case) {
    mac_addr = "0011223344aa";
    EXPECT_EQ(get_mac_with_dots(), "00:11:22:33:44:aa");
}

} // namespace
