#include <regex>

#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "runtime/time/time_zone.h"
#include "tests/unit/support/support.h"

namespace {

struct setting_table_test : testing::Test {
    setting_table_test() {
        apply_setting_defaults();
        register_settings(registry);
    }

    setting_container registry;
};

TEST_F(setting_table_test, every_key_starts_with_its_default) {
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"base_name", "velk-z7"},
        {"http_port", "80"},
        {"https_port", "443"},
        {"http_username", "admin"},
        {"http_password", "quillmot"},
        {"ntp_server", "pool.ntp.org"},
        {"advertisement_url", ""},
        {"tones", "1"},
        {"rtp_port_start", "49152"},
        {"rtp_port_end", "65534"},
        {"tos_rtp", "160"},
        {"base_pin", "7294"},
        {"pnp_delay", "5"},
        {"pnp_retry", "600"},
        {"read_status", "true"},
        {"telnet_enabled", "false"},
        {"rtcp_voip_metrics", "true"},
        {"dst_stop_time", "0"},
        {"zone_id", "0"},
        {"firmware_digest_key", "velkz7fw"},
        {"user_expiry1", "3600"},
        {"user_expiry9", "3600"},
        {"user_pbxtype5", "default"},
        {"user_starcode_prefix2", "*90"},
        {"user_phone3", "true"},
        {"user_rx_gain4", "192"},
        {"user_tx_handsfree_gain4", "11"},
        {"user_ldap_port6", "389"},
        {"user_payload_type7", "96"},
        {"packet_length8", "20"},
        {"user_forward_timeout1", "10"},
        {"user_active1", "false"},
        {"log1", "5"},
        {"log11", "5"},
        {"codec1_name1", "1"},
        {"codec6_name9", "6"},
        {"codec7_name1", "0"},
        {"user_rss10_name3", ""},
        {"speed10_dial9", ""},
        {"user_add_incoming8_ipuis9", ""},
    };
    for (const auto& c : cases) {
        ASSERT_NE(registry.find(c.key), nullptr) << c.key;
        EXPECT_EQ(registry.get_web(c.key), c.value) << c.key;
    }
    EXPECT_EQ(registry.get_web("config_file_key"),
              "5e0d9b27c41af36802e95d7cb14f6a38d2079ec53ba16f48c0e27d9a35b184f6");
    EXPECT_EQ(registry.find("log12"), nullptr);
    EXPECT_EQ(registry.find("user_name10"), nullptr);
    EXPECT_EQ(registry.find("user_name0"), nullptr);
}

TEST_F(setting_table_test, keys_are_bound_to_their_globals) {
    bool changed = false;
    registry.set_web("user_rss10_name3", "news", changed);
    registry.set_web("user_rss1_url1", "http://feed", changed);
    registry.set_web("log11", "9", changed);
    registry.set_web("codec2_name4", "7", changed);
    registry.set_web("speed3_dial2", "101", changed);
    registry.set_web("user_add_incoming8_ipuis9", "IPUI", changed);
    registry.set_web("user_name9", "alice", changed);
    registry.set_web("dns_server4", "192.0.2.4", changed);
    registry.set_web("short_form", "true", changed);
    registry.set_web("dst_start_week_of_month", "2", changed);

    EXPECT_EQ(rss_list[2][9].name, "news");
    EXPECT_EQ(rss_list[0][0].url, "http://feed");
    EXPECT_EQ(log_level[LOG_TLS], 9);
    EXPECT_EQ(codec_preference[3][1], 7);
    EXPECT_EQ(speed_dial[1][2], "101");
    EXPECT_EQ(user_add_incoming_ipuis[8][7], "IPUI");
    EXPECT_EQ(user_name[8], "alice");
    EXPECT_EQ(static_dns_server4, "192.0.2.4");
    EXPECT_TRUE(short_header);
    EXPECT_EQ(zone.dst_start.week_of_month, 2);
}

// What a preset puts into the zone's settings is taken back when the time page or a settings file sends it.
TEST_F(setting_table_test, every_preset_of_the_zone_table_passes_the_checks) {
    for (const zone_preset& preset : zone_descriptions) {
        const zone_rule& rule = preset.rule;
        const std::pair<const char*, int> values[] = {
            {"gmt_offset", rule.gmt_offset},
            {"dst_offset", rule.dst_offset},
            {"dst_start_month", rule.dst_start.month},
            {"dst_start_day", rule.dst_start.day},
            {"dst_start_day_of_week", rule.dst_start.day_of_week},
            {"dst_start_week_of_month", rule.dst_start.week_of_month},
            {"dst_start_time", rule.dst_start.time},
            {"dst_stop_month", rule.dst_stop.month},
            {"dst_stop_day", rule.dst_stop.day},
            {"dst_stop_day_of_week", rule.dst_stop.day_of_week},
            {"dst_stop_week_of_month", rule.dst_stop.week_of_month},
            {"dst_stop_time", rule.dst_stop.time},
            {"zone_id", preset.id},
        };
        for (const auto& [key, value] : values) {
            bool changed = false;
            EXPECT_TRUE(registry.set_web(key, str(value), changed))
                << preset.id << " " << key << " " << value;
        }
    }
}

// A weekday counts from Sunday, 1, to Saturday, 7; 0 is left by a zone without daylight saving. A week of
// the month beyond the fourth, up to the presets' 8, is the last one. A web port of 0 would be a random
// one, where SIP's 0 is its default; the radio module takes a PIN of four digits.
TEST_F(setting_table_test, the_limits_take_what_the_base_can_use) {
    const struct {
        const char* key;
        const char* text;
        bool taken;
    } cases[] = {
        {"dst_start_day_of_week", "0", true},
        {"dst_start_day_of_week", "7", true},
        {"dst_stop_day_of_week", "8", false},
        {"dst_start_week_of_month", "8", true},
        {"dst_stop_week_of_month", "0", true},
        {"dst_stop_week_of_month", "9", false},
        {"dst_start_week_of_month", "-1", false},
        {"dst_start_month", "13", false},
        {"http_port", "0", false},
        {"https_port", "0", false},
        {"https_port", "65535", true},
        {"sip_port", "0", true},
        {"base_pin", "12345", false},
        {"base_pin", "0815", true},
    };
    for (const auto& c : cases) {
        bool changed = false;
        EXPECT_EQ(bool(registry.set_web(c.key, c.text, changed)), c.taken) << c.key << " " << c.text;
    }
}

TEST_F(setting_table_test, types_and_password_flags_follow_the_table) {
    const struct {
        const char* key;
        setting_type type;
        bool password;
    } cases[] = {
        {"http_port", setting_int, false},
        {"base_name", setting_str, false},
        {"pcap_on_bootup", setting_bool, false},
        {"http_password", setting_str, true},
        {"http_password2", setting_str, true},
        {"802_1x_password", setting_str, true},
        {"tftp_secret", setting_str, true},
        {"tr69_password", setting_str, true},
        {"base_pin", setting_str, true},
        {"http_client_password", setting_str, true},
        {"http_proxy_password", setting_str, true},
        {"config_file_key", setting_str, true},
        {"firmware_digest_key", setting_str, true},
        {"user_pass4", setting_str, true},
        {"user_ldap_password2", setting_str, true},
        {"user_srtp1", setting_bool, false},
        {"codec3_name3", setting_int, false},
        {"zone_desc", setting_str, false},
    };
    for (const auto& c : cases) {
        const setting_container::setting* entry = registry.find(c.key);
        ASSERT_NE(entry, nullptr) << c.key;
        EXPECT_EQ(entry->type, c.type) << c.key;
        EXPECT_EQ(entry->password, c.password) << c.key;
        EXPECT_EQ(entry->permission, perm_read_write) << c.key;
    }
    int passwords = 0;
    for (const auto& [key, entry] : registry.entries()) passwords += entry.password;
    EXPECT_EQ(passwords, 10 + 2 * identity_count);
}

TEST_F(setting_table_test, each_identity_gets_an_instance_id_of_its_own) {
    const std::regex uuid("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const str& id : user_uid) EXPECT_TRUE(std::regex_match(to_string(id), uuid)) << id;
    EXPECT_NE(user_uid[0], user_uid[1]);
    const str first = user_uid[0];
    apply_setting_defaults();
    EXPECT_NE(user_uid[0], first);
}

TEST_F(setting_table_test, the_indexed_keys_carry_their_base) {
    EXPECT_EQ(registry.find("user_rss10_name3")->base_name, "user_rss10_name");
    EXPECT_EQ(registry.find("codec7_name1")->base_name, "codec7_name");
    EXPECT_EQ(registry.find("log11")->base_name, "log");
    EXPECT_EQ(registry.find("user_name1")->base_name, "user_name");
    EXPECT_EQ(registry.find("802_1x_username")->base_name, "");
}

} // namespace
