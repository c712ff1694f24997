#include <filesystem>

#include <sys/stat.h>

#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/settings_document.h"
#include "runtime/log/log_buffer.h"
#include "tests/unit/support/support.h"

namespace {

// A fresh start of the program, as far as the settings go.
void restart() {
    apply_setting_defaults();
    settings = setting_container();
    settings.init();
}

str stored_file() {
    return str::read_file(settings_file_path());
}

TEST(settings_file, a_fresh_save_holds_every_key_in_key_order) {
    restart();
    EXPECT_TRUE(stored_file().empty());
    EXPECT_TRUE(settings.save());

    const std::string text = to_string(stored_file());
    EXPECT_TRUE(text.starts_with(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<settings>\r\n <phone-settings>\r\n"));
    EXPECT_TRUE(text.ends_with(" </phone-settings>\r\n</settings>\r\n"));
    EXPECT_THAT(text, testing::HasSubstr("\r\n  <http_port perm=\"RW\">80</http_port>\r\n"));
    EXPECT_THAT(text, testing::HasSubstr("\r\n  <asset_id perm=\"RW\" />\r\n"));
    EXPECT_THAT(text, testing::HasSubstr("\r\n  <user_name perm=\"RW\" idx=\"1\" />\r\n"));
    EXPECT_THAT(text, testing::HasSubstr("\r\n  <user_rss10_name perm=\"RW\" idx=\"3\" />\r\n"));
    EXPECT_THAT(text, testing::HasSubstr("\r\n  <http_password perm=\"RW\">quillmot</http_password>\r\n"));
    EXPECT_THAT(text, testing::HasSubstr(
                          "<log perm=\"RW\" idx=\"1\">5</log>\r\n  <log perm=\"RW\" idx=\"10\">5</log>\r\n"
                          "  <log perm=\"RW\" idx=\"11\">5</log>\r\n  <log perm=\"RW\" idx=\"2\">5</log>"));

    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, settings.entries().size() + 5);
}

TEST(settings_file, values_read_back_as_they_were_stored) {
    restart();
    base_name = " <a & \"b\"> ";
    user_realname[3] = "line\r\nbreak \xC3\xA4";
    pnp_retry = -8;
    telnet_enabled = true;
    settings.save();
    EXPECT_THAT(to_string(stored_file()), testing::HasSubstr("&lt;a &amp; &quot;b&quot;&gt;"));

    restart();
    EXPECT_EQ(base_name, " <a & \"b\"> ");
    EXPECT_EQ(user_realname[3], "line\r\nbreak \xC3\xA4");
    EXPECT_EQ(pnp_retry, -8);
    EXPECT_TRUE(telnet_enabled);
}

TEST(settings_file, the_instance_id_is_kept_once_saved) {
    restart();
    const str first = user_uid[0];
    settings.save();
    restart();
    EXPECT_EQ(user_uid[0], first);
}

TEST(settings_file, markings_survive_a_restart) {
    restart();
    settings.set_provision("http_port", "81", "R", "");
    settings.set_provision("user_pass", "pw", "W", "2");
    settings.save();
    EXPECT_THAT(to_string(stored_file()), testing::HasSubstr("<http_port perm=\"R\">81</http_port>"));
    EXPECT_THAT(to_string(stored_file()),
                testing::HasSubstr("<user_pass perm=\"W\" idx=\"2\">pw</user_pass>"));

    restart();
    EXPECT_EQ(http_port, 81);
    EXPECT_EQ(settings.get_permission("http_port"), perm_read_only);
    EXPECT_EQ(settings.get_permission("user_pass2"), perm_write_only);
}

TEST(settings_file, the_shown_form_masks_passwords_and_write_only_values) {
    restart();
    http_password2.clear();
    settings.set_provision("base_name", "hidden", "W", "");
    const std::string shown = to_string(settings.serialize(false));
    EXPECT_THAT(shown, testing::HasSubstr("<http_password perm=\"RW\">**********</http_password>"));
    EXPECT_THAT(shown, testing::HasSubstr("<http_password2 perm=\"RW\">**********</http_password2>"));
    EXPECT_THAT(shown, testing::HasSubstr("<base_name perm=\"W\">**********</base_name>"));
    EXPECT_THAT(shown, testing::Not(testing::HasSubstr("quillmot")));
    EXPECT_THAT(to_string(settings.serialize(true)), testing::HasSubstr(">quillmot<"));
}

TEST(settings_file, uploading_the_shown_file_changes_nothing) {
    restart();
    http_password1 = "mine";
    user_pass[0] = "sip secret";
    settings.set_provision("http_port", "81", "R", "");
    settings.set_provision("base_name", "hidden", "W", "");
    const str shown = settings.serialize(false);
    const str stored = settings.serialize(true);

    str edited = shown.replace("<http_port perm=\"R\">81<", str("<http_port perm=\"RW\">90<"));
    const settings_report upload = apply_settings_xml(settings, edited, setting_source::upload);
    EXPECT_EQ(settings.serialize(true), stored);
    EXPECT_THAT(to_strings(upload.refused), testing::ElementsAre("http_port: read-only"));
    EXPECT_EQ(upload.stored, settings.entries().size() - 1);

    // Provisioned from a file that another base showed, every password stays, and so do the two keys that
    // stand in for constants of the build.
    const settings_report provisioned = apply_settings_xml(settings, shown, setting_source::provisioning);
    EXPECT_TRUE(provisioned.refused.empty());
    EXPECT_EQ(settings.serialize(true), stored);
    EXPECT_EQ(http_password1, "mine");
    EXPECT_EQ(config_file_key.length(), 64);
    EXPECT_EQ(firmware_digest_key, "velkz7fw");
}

// Each of these is refused whole: not one of its settings is applied, and the report says why.
TEST(settings_file, a_file_that_is_not_one_well_formed_settings_document_applies_nothing) {
    const struct {
        const char* name;
        const char* text;
        const char* why;
    } cases[] = {
        {"a missing end tag",
         "<?xml version=\"1.0\"?>\n<settings><phone-settings>\n<http_port>81</http_port>\n"
         "<ntp_server>ntp.example</phone-settings></settings>",
         "an end tag that closes another element in line 4, where <ntp_server> is open"},
        {"a root that does not end",
         "<?xml version=\"1.0\"?><settings><phone-settings><http_port>81</http_port>",
         "an element that is not closed in line 1, where <phone-settings> is open"},
        {"text after the root", "<?xml version=\"1.0\"?><settings/><http_port>81</http_port>",
         "text after the root element"},
        {"an unquoted attribute",
         "<?xml version=\"1.0\"?><settings><phone-settings><http_port perm=R>81"
         "</http_port></phone-settings></settings>",
         "an attribute value without quotes"},
        {"a bare ampersand",
         "<?xml version=\"1.0\"?><settings><phone-settings><http_port>81</http_port>"
         "<base_name>a & b</base_name></phone-settings></settings>",
         "an '&' that begins no reference"},
        {"an unknown entity",
         "<?xml version=\"1.0\"?><settings><phone-settings><http_port>81</http_port>"
         "<base_name>&nbsp;</base_name></phone-settings></settings>",
         "an unknown entity"},
        {"a stray '<'",
         "<?xml version=\"1.0\"?><settings><phone-settings><http_port>81</http_port>"
         "<base_name>a < b</base_name></phone-settings></settings>",
         "a '<' that begins no tag"},
        {"a DOCTYPE",
         "<?xml version=\"1.0\"?><!DOCTYPE settings><settings><phone-settings>"
         "<http_port>81</http_port></phone-settings></settings>",
         "a declaration inside the document"},
        {"another root",
         "<?xml version=\"1.0\"?><tbook><phone-settings><http_port>81</http_port>"
         "</phone-settings></tbook>",
         "not a settings file"},
    };
    for (const auto& c : cases) {
        restart();
        const settings_report report = apply_settings_xml(settings, c.text, setting_source::upload);
        EXPECT_EQ(http_port, 80) << c.name;
        EXPECT_EQ(ntp_server, "pool.ntp.org") << c.name;
        EXPECT_FALSE(report.held_settings()) << c.name;
        EXPECT_THAT(to_string(report.refused_file), testing::HasSubstr(c.why)) << c.name;
    }
}

// What the settings file holds is checked as a form's value is: a refused value keeps the old one and is
// named, the rest of the file is applied.
TEST(settings_file, a_refused_value_keeps_the_old_one_and_is_named) {
    restart();
    const settings_report report = apply_settings_xml(
        settings,
        "<?xml version=\"1.0\"?><settings><phone-settings><ring_duration>-5</ring_duration>"
        "<http_port>99999999999</http_port><base_pin>12ab</base_pin><user_expiry idx=\"1\">abc</user_expiry>"
        "<no_such_key>1</no_such_key><pnp_delay>7</pnp_delay></phone-settings></settings>",
        setting_source::provisioning);
    EXPECT_EQ(ring_duration, 60);
    EXPECT_EQ(http_port, 80);
    EXPECT_EQ(base_pin, "7294");
    EXPECT_EQ(user_expiry[0], 3600);
    EXPECT_EQ(pnp_delay, 7);
    EXPECT_EQ(report.stored, 1);
    EXPECT_THAT(to_strings(report.refused),
                testing::ElementsAre(
                    "ring_duration: must be a whole number from 1 to 86400",
                    "http_port: must be a whole number from 1 to 65535", "base_pin: must be 4 digits",
                    "user_expiry1: must be a whole number from 1 up", "no_such_key: no such setting"));
}

// A value that the stored file holds and the checks now refuse is dropped at start, and the log names it
// with the reason, as it names a key that no setting has.
TEST(settings_file, a_stored_value_refused_at_start_is_logged_by_key) {
    str("<?xml "
        "version=\"1.0\"?><settings><phone-settings><ring_duration>0</ring_duration><sip_prot>1</sip_prot>"
        "<pnp_delay>7</pnp_delay></phone-settings></settings>")
        .write_file(settings_file_path());
    log_level[LOG_GENERAL] = 2;
    log_clear();
    restart();
    EXPECT_EQ(ring_duration, 60);
    EXPECT_EQ(pnp_delay, 7);
    std::string logged;
    for (int i = 0; i < log_len(); ++i) logged += to_string(get_log_html(i));
    EXPECT_THAT(logged, testing::HasSubstr("ring_duration: must be a whole number from 1 to 86400"));
    EXPECT_THAT(logged, testing::HasSubstr("sip_prot: no such setting"));
    log_level[LOG_GENERAL] = default_log_level;
}

TEST(settings_file, is_readable_by_its_owner_alone) {
    restart();
    settings.save();
    struct stat status {};
    ASSERT_EQ(stat(settings_file_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600);
}

TEST(settings_file, an_unchanged_configuration_is_not_written_again) {
    restart();
    int saved = 0;
    static int* counter = &saved;
    settings.on_saved = [] { ++*counter; };
    EXPECT_TRUE(settings.save());
    EXPECT_FALSE(settings.save());
    http_port = 8080;
    EXPECT_TRUE(settings.save());
    EXPECT_EQ(saved, 2);
}

TEST(settings_file, a_failed_write_keeps_the_old_file) {
    restart();
    settings.save();
    const str old = stored_file();
    // The file is written beside itself first; a folder in that place makes the write fail.
    std::filesystem::create_directories(to_string(settings_file_path()) + ".part/full");
    http_port = 8080;
    EXPECT_FALSE(settings.save());
    EXPECT_EQ(stored_file(), old);
}

TEST(settings_file, a_canonical_file_is_made_of_any_readable_one) {
    str("<?xml version=\"1.0\"?><settings><phone-settings><http_port>8081</http_port>"
        "<user_name idx=\"2\">bob</user_name><no_such_key>1</no_such_key></phone-settings>"
        "<other><base_name>x</base_name></other></settings>")
        .write_file(settings_file_path());
    restart();
    EXPECT_EQ(http_port, 8081);
    EXPECT_EQ(user_name[1], "bob");
    EXPECT_EQ(base_name, "velk-z7");
    EXPECT_THAT(to_string(stored_file()),
                testing::HasSubstr("  <user_name perm=\"RW\" idx=\"2\">bob</user_name>\r\n"));
    EXPECT_THAT(to_string(stored_file()), testing::Not(testing::HasSubstr("no_such_key")));
}

TEST(settings_file, what_is_not_xml_leaves_the_defaults) {
    for (const char* text :
         {"\xEF\xBB\xBF<?xml version=\"1.0\"?><settings><phone-settings><http_port>1</http_port>"
          "</phone-settings></settings>",
          "http_port=1"}) {
        str(text).write_file(settings_file_path());
        restart();
        EXPECT_EQ(http_port, 80);
        EXPECT_EQ(stored_file(), text);
    }
}

TEST(settings_file, a_reset_leaves_an_empty_file) {
    restart();
    http_port = 8080;
    settings.save();
    settings.reset_settings();
    EXPECT_TRUE(stored_file().empty());
    restart();
    EXPECT_EQ(http_port, 80);
}

} // namespace
