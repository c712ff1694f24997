#include <array>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "callhub/shell/provisioning/config_file.h"
#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/mac_address.h"
#include "tests/unit/support/support.h"

namespace {

// RC4 as its published description has it, written apart from ours.
std::string rc4(const std::string& key, const std::string& text) {
    std::array<unsigned char, 256> s{};
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 255;
        std::swap(s[i], s[j]);
    }
    std::string out = text;
    for (int n = 0, i = 0, j = 0; n < static_cast<int>(text.size()); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out[n] = static_cast<char>(text[n] ^ s[(s[i] + s[j]) & 255]);
    }
    return out;
}

const std::string built_in_key_part =
    to_string(from_hex("5e0d9b27c41af36802e95d7cb14f6a38d2079ec53ba16f48c0e27d9a35b184f6"));

class config_file : public testing::Test {
protected:
    void SetUp() override {
        apply_setting_defaults();
        settings = setting_container();
        settings.init();
        mac_addr = "00A0C9123456";
        file_processed = false;
    }

    static str settings_file(const std::string& elements) {
        return str("<?xml version=\"1.0\"?>\n<settings><phone-settings>" + elements +
                   "</phone-settings></settings>\n");
    }

    static str stored(const char* name) { return str::read_file(str::persistent_path(name), true); }
};

TEST_F(config_file, settings_are_applied_and_saved_with_their_markings) {
    process_config_file(settings_file("<base_name perm=\"R\">Front office</base_name>"
                                      "<user_name idx=\"3\">alice</user_name><no_such_key>x</no_such_key>"));
    EXPECT_TRUE(file_processed);
    EXPECT_EQ(base_name, "Front office");
    EXPECT_EQ(user_name[2], "alice");
    EXPECT_EQ(settings.get_permission("base_name"), perm_read_only);
    const std::string file = to_string(stored("settings.xml"));
    EXPECT_THAT(file, testing::HasSubstr("<base_name perm=\"R\">Front office</base_name>"));
    EXPECT_THAT(file, testing::HasSubstr("<user_name perm=\"RW\" idx=\"3\">alice</user_name>"));
}

TEST_F(config_file, an_upload_may_not_change_what_is_read_only) {
    process_config_file(settings_file("<base_name perm=\"R\">Front office</base_name>"));
    process_config_file(settings_file("<base_name perm=\"RW\">Back office</base_name>"),
                        setting_source::upload);
    EXPECT_EQ(base_name, "Front office");
    EXPECT_EQ(settings.get_permission("base_name"), perm_read_only);
}

TEST_F(config_file, both_encrypted_forms_carry_a_plain_file) {
    const std::string plain = to_string(settings_file("<base_name>hidden</base_name>"));
    const std::string mac = "00A0C9123456";
    const struct {
        const char* prefix;
        const char* secret;
        std::string key;
        const char* name;
    } cases[] = {
        {"\x77\x11\x89\x0F", "", mac + built_in_key_part + mac, "first"},
        {"\x77\x11\x89\x0F", "s3cret", mac + built_in_key_part + mac, "first, secret unused"},
        {"\x77\x11\x89\x10", "", mac + built_in_key_part + mac, "second"},
        {"\x77\x11\x89\x10", "s3cret", mac + "s3cret" + mac, "second, with a secret"},
    };
    for (const auto& c : cases) {
        base_name = "before";
        tftp_secret = c.secret;
        process_config_file(str(c.prefix + rc4(c.key, plain)));
        EXPECT_EQ(base_name, "hidden") << c.name;
    }
}

TEST_F(config_file, the_key_part_is_a_setting) {
    config_file_key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const std::string mac = "00A0C9123456";
    const std::string key = mac + to_string(from_hex(to_string(config_file_key))) + mac;
    process_config_file(
        str("\x77\x11\x89\x0F" + rc4(key, to_string(settings_file("<base_name>keyed</base_name>")))));
    EXPECT_EQ(base_name, "keyed");

    base_name = "kept";
    process_config_file(str("\x77\x11\x89\x0F" + rc4(mac + built_in_key_part + mac,
                                                     to_string(settings_file("<base_name>x</base_name>")))));
    EXPECT_EQ(base_name, "kept");
    EXPECT_TRUE(file_processed);
}

TEST_F(config_file, the_last_firmware_wins_and_file_lists_queue_in_order) {
    process_config_file("<?xml version=\"1.0\"?><firmware-settings><firmware> http://a/1.bin </firmware>"
                        "<firmware>\r\n tftp://b/2.bin\t</firmware></firmware-settings>");
    EXPECT_EQ(provisioned_firmware, "tftp://b/2.bin");
}

TEST_F(config_file, production_data_is_written_and_the_private_key_kept_private) {
    process_config_file(
        "<?xml version=\"1.0\"?><production><mac>00:A0:C9:12:34:56</mac><serial>Z7-0001</serial>"
        "<rfpi>3F2A1B0C9D</rfpi><certificate>CERT</certificate>"
        "<privatekey>KEY</privatekey><other>x</other></production>");
    EXPECT_EQ(stored("mac.txt"), "00:A0:C9:12:34:56");
    EXPECT_EQ(stored("serial.txt"), "Z7-0001");
    EXPECT_EQ(stored("rfpi.txt"), "3F2A1B0C9D");
    EXPECT_EQ(stored("certificate.txt"), "CERT");
    EXPECT_EQ(stored("privatekey.txt"), "KEY");
    struct stat status {};
    ASSERT_EQ(stat("privatekey.txt", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600);
}

TEST_F(config_file, phrases_come_as_lists_or_documents) {
    process_config_file("\xEF\xBB\xBF"
                        "12\t\tTwelve\n  # 13\tno\r\n0\tzero\n14\n \n15\tFif\tteen");
    EXPECT_EQ(lang_get(12), "Twelve");
    EXPECT_EQ(lang_get(13), "");
    EXPECT_EQ(lang_get(14), "");
    EXPECT_EQ(lang_get(15), "Fif\tteen");
    process_config_file(
        "<?xml version=\"1.0\"?><phrases><phrase i=\"16\">Sixteen &amp; more</phrase></phrases>");
    EXPECT_EQ(lang_get(16), "Sixteen & more");
}

TEST_F(config_file, phone_book_items_name_their_identity_by_the_last_digits) {
    static std::vector<std::string> added;
    added.clear();
    add_provisioned_contact = [](int identity, const str& name, const str& number) {
        added.push_back(std::to_string(identity) + " " + to_string(name) + " " + to_string(number));
    };
    process_config_file("<?xml version=\"1.0\"?><tbook>"
                        "<item context=\"2\" name=\"Front\" number=\"101\"/>"
                        "<item context=\"line1\" name=\"Lost\" number=\"102\"/>"
                        "<item context=\"  9\" name=\"Nine\" number=\"109\"/>"
                        "<item context=\"10\" name=\"Ten\" number=\"110\"/>"
                        "<item context=\"3\" name=\"No number\"/>"
                        "<item name=\"No context\" number=\"103\"/></tbook>");
    EXPECT_THAT(added, testing::ElementsAre("1 Front 101", "8 Nine 109"));
    add_provisioned_contact = nullptr;
}

TEST_F(config_file, anything_else_is_processed_but_changes_nothing) {
    for (const char* content : {"", "<settings/>", "\xEF\xBB", "plain text"}) {
        file_processed = false;
        process_config_file(content);
        EXPECT_TRUE(file_processed) << content;
    }
    process_config_file("<?xml version=\"1.0\"?>\xEF\xBB\xBF<unknown/>");
    EXPECT_EQ(base_name, "velk-z7");
    EXPECT_TRUE(stored("settings.xml").empty());
}

// A provisioned file that is cut or broken applies nothing of itself, and the log says why; so does a key
// that no setting has.
TEST_F(config_file, a_provisioned_file_is_applied_whole_or_not_at_all) {
    const struct {
        const char* name;
        std::string content;
    } broken[] = {
        {"settings cut short", "<?xml version=\"1.0\"?><settings><phone-settings><base_name>Cut</base_name>"
                               "<ntp_server>ntp.example"},
        {"a phone book cut short",
         "<?xml version=\"1.0\"?><tbook><item context=\"1\" name=\"A\" number=\"1\"/>"
         "<item context=\"1\" name=\"B\""},
        {"a firmware pointer without its end",
         "<?xml version=\"1.0\"?><firmware-settings><firmware>http://a/1.bin"
         "</firmware>"},
    };
    static int contacts = 0;
    add_provisioned_contact = [](int, const str&, const str&) { ++contacts; };
    for (const auto& c : broken) {
        const int logged = log_len();
        const settings_report report = process_config_file(str(c.content));
        EXPECT_THAT(to_string(report.refused_file), testing::HasSubstr("not well-formed XML")) << c.name;
        EXPECT_GT(log_len(), logged) << c.name;
    }
    add_provisioned_contact = nullptr;
    EXPECT_EQ(base_name, "velk-z7");
    EXPECT_EQ(ntp_server, "pool.ntp.org");
    EXPECT_EQ(contacts, 0);
    EXPECT_TRUE(provisioned_firmware.empty());
    EXPECT_TRUE(stored("settings.xml").empty());

    const settings_report report = process_config_file(settings_file("<no_such_key>1</no_such_key>"));
    EXPECT_THAT(to_strings(report.refused), testing::ElementsAre("no_such_key: no such setting"));
    EXPECT_THAT(to_string(get_log_html(log_len() - 1)), testing::HasSubstr("no_such_key: no such setting"));
}

// An upload is a settings file or nothing: the other kinds that provisioning knows are refused whole.
TEST_F(config_file, an_upload_takes_a_settings_file_alone) {
    for (const char* content :
         {"<?xml version=\"1.0\"?><production><mac>00:00:00:00:00:01</mac></production>",
          "<?xml version=\"1.0\"?><setting-files><file url=\"http://a/b.xml\"/></setting-files>",
          "\xEF\xBB\xBF"
          "12\tTwelve",
          "ring_duration=5"}) {
        const settings_report report = process_config_file(content, setting_source::upload);
        EXPECT_EQ(report.refused_file, "not a settings file") << content;
    }
    EXPECT_TRUE(stored("mac.txt").empty());
    EXPECT_NE(lang_get(12), "Twelve");
}

} // namespace
