// The registry on variables of the test's own, so that each case starts from known values.
#include "callhub/shell/settings/registry.h"
#include "runtime/log/log_buffer.h"
#include "tests/unit/support/support.h"

namespace {

// The limits are passed to the registry by address; at namespace scope they outlive each fixture
// that uses them.
constexpr setting_limits ring_limits{.min = 1, .max = 86400};
constexpr setting_limits pin_limits{.form = text_form::digits, .min_length = 4, .max_length = 4};
constexpr setting_limits key_limits{.form = text_form::hex_digits, .min_length = 4, .max_length = 4};

// Binds a registry to the members below. Member initialisers run before the constructor body, so
// the variables hold their starting values when they are registered, and googletest builds a new
// fixture for each test, so no change carries over.
struct registry_test : testing::Test {
    registry_test() {
        registry.register_int("http_port", port, false);
        registry.register_str("base_name", name, false);
        registry.register_bool("telnet_enabled", telnet, false);
        // The true marks a secret, whose value is shown as the mask. The base pin and the key are
        // registered the same way.
        registry.register_str("http_password", password, true);
        // The overload with a number registers the key with the index appended: "user_dnd" and 3
        // become "user_dnd3".
        registry.register_bool("user_dnd", 3, dnd, false);
        registry.register_str("user_forward_number", 1, forward, false);
        // The base name has a digit of its own, so the index can't be found by looking for the
        // first digit in the key: the full key is "user_add_incoming3_ipuis2".
        registry.register_str("user_add_incoming3_ipuis", 2, incoming, false);
        registry.register_int("ring_duration", ring, false, &ring_limits);
        registry.register_str("base_pin", pin, true, &pin_limits);
        registry.register_str("key", key, true, &key_limits);
    }

    setting_container registry;
    int port = 80;
    str name = "base";
    bool telnet = false;
    str password = "secret";
    bool dnd = false;
    str forward;
    str incoming;
    int ring = 60;
    str pin = "7294";
    str key = "c0de";
};

TEST_F(registry_test, getters_give_the_typed_value_or_nothing) {
    EXPECT_EQ(registry.get_web("http_port"), "80");
    EXPECT_EQ(registry.get_web("telnet_enabled"), "false");
    EXPECT_EQ(registry.get_web("nothing"), "");
    EXPECT_EQ(registry.get_int("http_port"), 80);
    // A getter of the wrong type gives the empty value of its own type and does not convert, so
    // the port read as a string is "" and not "80".
    EXPECT_EQ(registry.get_int("base_name"), 0);
    EXPECT_EQ(registry.get_str("base_name"), "base");
    EXPECT_EQ(registry.get_str("http_port"), "");
    EXPECT_FALSE(registry.get_bool("nothing"));
    // An unknown key counts as read-write, so the permission alone does not tell whether a setting
    // exists.
    EXPECT_EQ(registry.get_permission("nothing"), perm_read_write);
    // base_name is filled only for settings registered with an index.
    EXPECT_EQ(registry.find("user_dnd3")->base_name, "user_dnd");
    EXPECT_EQ(registry.find("http_port")->base_name, "");
}

// A value that its setting can't take is refused by both writers, and the old one stays; a number never
// wraps.
TEST_F(registry_test, texts_become_values_by_type_or_are_refused) {
    // The third column is what get_web gives afterwards: the old value after a refusal, otherwise
    // the new one in its normal form, so "+12" reads back as "12" and "On" as "true". Numbers may
    // have blanks around them, while in strings blanks are kept. Text that is no number is told
    // apart from a number that does not fit: "12ab" is not_a_number, 2147483648 is out_of_range.
    // The pin is stored as text, so "0582" keeps its zero.
    const struct {
        const char* key;
        const char* text;
        const char* stored;
        setting_refusal refusal;
    } cases[] = {
        {"http_port", " \t-7 ", "-7", setting_refusal::none},
        {"http_port", "+12", "12", setting_refusal::none},
        {"http_port", "2147483647", "2147483647", setting_refusal::none},
        {"http_port", "-2147483648", "-2147483648", setting_refusal::none},
        {"http_port", "12ab", "80", setting_refusal::not_a_number},
        {"http_port", "abc", "80", setting_refusal::not_a_number},
        {"http_port", "", "80", setting_refusal::not_a_number},
        {"http_port", "-", "80", setting_refusal::not_a_number},
        {"http_port", "99999999999", "80", setting_refusal::out_of_range},
        {"http_port", "2147483648", "80", setting_refusal::out_of_range},
        {"http_port", "-99999999999999999999999", "80", setting_refusal::out_of_range},
        {"ring_duration", "-5", "60", setting_refusal::out_of_range},
        {"ring_duration", "0", "60", setting_refusal::out_of_range},
        {"ring_duration", "86401", "60", setting_refusal::out_of_range},
        {"ring_duration", "86400", "86400", setting_refusal::none},
        {"telnet_enabled", "On", "true", setting_refusal::none},
        {"telnet_enabled", "YES", "true", setting_refusal::none},
        {"telnet_enabled", "off", "false", setting_refusal::none},
        {"telnet_enabled", "1", "false", setting_refusal::not_its_form},
        {"telnet_enabled", "maybe", "false", setting_refusal::not_its_form},
        {"base_name", " two words ", " two words ", setting_refusal::none},
        {"base_pin", "12ab", "7294", setting_refusal::not_its_form},
        {"base_pin", "", "7294", setting_refusal::not_its_form},
        {"base_pin", "123456789", "7294", setting_refusal::not_its_form},
        {"base_pin", "58213", "7294", setting_refusal::not_its_form},
        {"base_pin", "582", "7294", setting_refusal::not_its_form},
        {"base_pin", "0582", "0582", setting_refusal::none},
        {"key", "C0DEX", "c0de", setting_refusal::not_its_form},
        {"key", "C0DE", "C0DE", setting_refusal::none},
    };
    for (const auto& c : cases) {
        // Assigned directly and not through the registry, which reads the variables themselves and
        // so sees these values at once. The second writer below needs the same start, or a value
        // stored by the first would hide a refusal.
        port = 80;
        ring = 60;
        telnet = false;
        pin = "7294";
        key = "c0de";
        bool changed = false;
        EXPECT_EQ(registry.set_web(c.key, c.text, changed).refusal, c.refusal) << c.key << " " << c.text;
        EXPECT_EQ(registry.get_web(c.key), c.stored) << c.key << " " << c.text;

        port = 80;
        ring = 60;
        telnet = false;
        pin = "7294";
        key = "c0de";
        // The letter R gives the write a second effect to watch: the setting becomes read-only if
        // the value was accepted and keeps its permission if not.
        EXPECT_EQ(registry.set_provision(c.key, c.text, "R", "").refusal, c.refusal)
            << c.key << " " << c.text;
        EXPECT_EQ(registry.get_web(c.key), c.stored) << c.key << " " << c.text;
        // A refused value marks nothing either.
        EXPECT_EQ(registry.get_permission(c.key) == perm_read_only, c.refusal == setting_refusal::none)
            << c.key;
        // Several rows share a key, and a read-only setting would make set_web refuse the next
        // one. Writing the current value back with RW lifts that; provisioning may write a
        // read-only setting, and the current value is sure to be accepted.
        registry.set_provision(c.key, registry.get_web(c.key), "RW", "");
    }
}

TEST_F(registry_test, a_refusal_says_what_the_setting_takes) {
    // The range comes from the limits given at registration, so http_port, which has none, gets
    // the sentence without numbers. For the pin the shortest and longest lengths are both 4, so
    // one number is named.
    EXPECT_EQ(registry.refusal_text("ring_duration", setting_refusal::out_of_range),
              "must be a whole number from 1 to 86400");
    EXPECT_EQ(registry.refusal_text("http_port", setting_refusal::not_a_number), "must be a whole number");
    EXPECT_EQ(registry.refusal_text("base_pin", setting_refusal::not_its_form), "must be 4 digits");
    EXPECT_EQ(registry.refusal_text("key", setting_refusal::not_its_form), "must be 4 hex digits");
    EXPECT_EQ(registry.refusal_text("telnet_enabled", setting_refusal::not_its_form),
              "must be true or false");
    EXPECT_EQ(registry.refusal_text("nothing", setting_refusal::unknown_key), "no such setting");
}

TEST_F(registry_test, a_form_refuses_unknown_and_read_only_keys) {
    // Starts as true to show that the call for an unknown key clears it.
    bool changed = true;
    EXPECT_FALSE(registry.set_web("nothing", "1", changed));
    EXPECT_FALSE(changed);

    log_level[LOG_GENERAL] = 5;
    const int logged = log_len();
    registry.set_provision("http_port", "81", "R", "");
    changed = true;
    EXPECT_FALSE(registry.set_web("http_port", "90", changed));
    // For a read-only key the flag is left as it was, so it means something only after a
    // successful write; a caller has to look at the returned result first.
    EXPECT_TRUE(changed);
    EXPECT_EQ(port, 81);
    // The refused write adds one log line; the one for the unknown key came before the count was
    // taken.
    EXPECT_EQ(log_len(), logged + 1);
}

// The changed flag is set when a setting with an index gets a value that differs from the stored
// one. Writing "on" over true is no change, and http_port clears the flag although it goes from 80
// to 8080, because it belongs to no handset.
TEST_F(registry_test, handsets_hear_of_a_changed_handset_setting_only) {
    bool changed = false;
    EXPECT_TRUE(registry.set_web("user_dnd3", "On", changed));
    EXPECT_TRUE(dnd);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(registry.set_web("user_dnd3", "on", changed));
    EXPECT_FALSE(changed);

    EXPECT_TRUE(registry.set_web("user_forward_number1", "200", changed));
    EXPECT_EQ(forward, "200");
    EXPECT_TRUE(changed);
    EXPECT_TRUE(registry.set_web("user_add_incoming3_ipuis2", "0123456789", changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(registry.set_web("http_port", "8080", changed));
    EXPECT_FALSE(changed);
}

TEST_F(registry_test, perm_letters_set_the_permission) {
    // The cases build on each other, as the permission stays from one to the next. Letters count
    // in either case and order. "x" and "" name no permission and follow "W", so write-only is
    // also what stood before them.
    const struct {
        const char* letters;
        setting_permission after;
    } cases[] = {
        {"r", perm_read_only},  {"RW", perm_read_write}, {"wr", perm_read_write},
        {"W", perm_write_only}, {"x", perm_write_only},  {"", perm_write_only},
    };
    for (const auto& c : cases) {
        registry.set_provision("base_name", "new", c.letters, "");
        EXPECT_EQ(registry.get_permission("base_name"), c.after) << c.letters;
    }
    registry.set_provision("base_name", "read-only too", "R", "");
    // Provisioning is not bound by the read-only mark, unlike a form or an upload.
    registry.set_provision("base_name", "written anyway", "", "");
    EXPECT_EQ(name, "written anyway");
}

TEST_F(registry_test, the_mask_of_a_form_keeps_the_stored_value) {
    bool changed = true;
    // A form shows the mask in place of a secret and sends it back if the user leaves the field
    // alone. The write then reports success but stores nothing, so the password does not become a
    // row of asterisks.
    EXPECT_TRUE(registry.set_web("http_password", setting_mask, changed));
    EXPECT_EQ(password, "secret");
    EXPECT_TRUE(registry.set_web("http_password", "new", changed));
    EXPECT_EQ(password, "new");

    // Write-only hides a value just as registration as a secret does, so the mask now also stands
    // for base_name, both when shown and when written back.
    registry.set_provision("base_name", "hidden", "W", "");
    EXPECT_EQ(registry.get_shown("base_name"), setting_mask);
    EXPECT_EQ(registry.get_shown("http_password"), setting_mask);
    EXPECT_EQ(registry.get_shown("http_port"), "80");
    EXPECT_TRUE(registry.set_web("base_name", setting_mask, changed));
    EXPECT_EQ(name, "hidden");
}

TEST_F(registry_test, an_upload_changes_no_read_only_value_and_loosens_nothing) {
    registry.set_provision("http_port", "81", "R", "");
    // The upload is refused as a whole: neither the value 99 nor the wider permission RW gets
    // through.
    registry.set_provision("http_port", "99", "RW", "", setting_source::upload);
    EXPECT_EQ(port, 81);
    EXPECT_EQ(registry.get_permission("http_port"), perm_read_only);

    registry.set_provision("base_name", "hidden", "W", "");
    // A write-only setting does accept a new value from an upload, but RW does not make it
    // readable again, which would reveal what was hidden.
    registry.set_provision("base_name", "shown", "RW", "", setting_source::upload);
    EXPECT_EQ(name, "shown");
    EXPECT_EQ(registry.get_permission("base_name"), perm_write_only);
    registry.set_provision("base_name", setting_mask, "W", "", setting_source::upload);
    EXPECT_EQ(name, "shown");

    // An upload may tighten a permission. The value in the same call is still stored, because the
    // setting was writable when the call came.
    registry.set_provision("telnet_enabled", "true", "R", "", setting_source::upload);
    EXPECT_TRUE(telnet);
    EXPECT_EQ(registry.get_permission("telnet_enabled"), perm_read_only);

    // No permission letters are given here, so the mask is recognised from the registration as a
    // secret alone.
    registry.set_provision("http_password", setting_mask, "", "", setting_source::upload);
    EXPECT_EQ(password, "secret");
}

// A file that another base showed holds the mask for what that base hides: its passwords, and what the file
// marks write-only, whatever this base knew of the setting. Either keeps the stored value, and a key that
// must be hex digits is not refused for the mask either.
TEST_F(registry_test, the_mask_of_a_file_keeps_the_stored_value) {
    // variable is a reference to a fixture member, so each row compares the value as it is after
    // the write. The index comes either on its own or as part of the key, and both must lead to
    // the same setting.
    const struct {
        const char* name;
        const char* index;
        const char* permission;
        setting_source source;
        const str& variable;
        const char* stored;
    } cases[] = {
        {"http_password", "", "", setting_source::provisioning, password, "secret"},
        {"key", "", "", setting_source::provisioning, key, "c0de"},
        {"user_forward_number", "1", "W", setting_source::provisioning, forward, "300"},
        {"user_forward_number", "1", "W", setting_source::upload, forward, "300"},
        {"user_forward_number1", "", "w", setting_source::provisioning, forward, "300"},
        // Where nothing is masked the mask is a value like any other.
        {"user_forward_number", "1", "RW", setting_source::provisioning, forward, "**********"},
        {"base_name", "", "", setting_source::provisioning, name, "**********"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.permission);
        forward = "300";
        // Sets the permission back as well as the value; otherwise the W of one row would still
        // hold in the rows after it, also in the one that expects the mask to be stored as text.
        registry.set_provision("user_forward_number", "300", "RW", "1");
        // A kept value counts as accepted, so the call returns true although nothing is stored.
        EXPECT_TRUE(registry.set_provision(c.name, setting_mask, c.permission, c.index, c.source));
        EXPECT_EQ(c.variable, c.stored);
    }
    // Read-write comes from the reset before the last row, which itself writes another setting.
    EXPECT_EQ(registry.get_permission("user_forward_number1"), perm_read_write);
    // Only the value is skipped for the mask: the W that comes with it still takes effect.
    registry.set_provision("user_forward_number", setting_mask, "W", "1");
    EXPECT_EQ(registry.get_permission("user_forward_number1"), perm_write_only);

    bool changed = false;
    EXPECT_TRUE(registry.set_web("key", setting_mask, changed));
    EXPECT_EQ(key, "c0de");
}

TEST_F(registry_test, an_element_with_an_index_names_the_indexed_key) {
    // Name and index are joined before the lookup, so "user_forward_number" with "1" and
    // "user_forward_number1" without an index reach the same variable.
    registry.set_provision("user_forward_number", "300", "", "1");
    EXPECT_EQ(forward, "300");
    registry.set_provision("user_forward_number1", "400", "", "");
    EXPECT_EQ(forward, "400");
    // No setting was registered with index 2, so the write finds nothing and does not fall back to
    // index 1.
    registry.set_provision("user_forward_number", "500", "", "2");
    EXPECT_EQ(forward, "400");
}

} // namespace
