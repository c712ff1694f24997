#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/provisioning/url.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/net/mac_address.h"
#include "tests/unit/support/support.h"

namespace {

TEST(url_template, placeholders_are_replaced_once_and_escapes_are_kept) {
    mac_addr = "00A0C9123456";
    const struct {
        const char* url;
        const char* expanded;
    } cases[] = {
        {"http://10.0.0.1/{MAC}.xml", "http://10.0.0.1/00A0C9123456.xml"},
        {"{vendor}{model}-{Version}", "velkz7-9.1.70"},
        {"a\\{mac}.xml", "a\\{mac}.xml"},
        {"a\\\\{mac}.xml", "a\\\\00A0C9123456.xml"},
        {"{other}x/", "x/"},
        {"a{mac", "a{mac"},
        {"ab{}", "ab{}"}, // a brace among the last two bytes is never looked at
        {"{mac}{mac}..", "00A0C912345600A0C9123456.."},
        {"{{mac}}xy", "}xy"}, // the name is "{mac"
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_url_template(c.url), c.expanded) << c.url;
}

TEST(url_template, an_inserted_value_is_not_expanded_again) {
    mac_addr = "{version}";
    EXPECT_EQ(expand_url_template("/{mac}/cfg"), "/{version}/cfg");
}

TEST(url, only_three_schemes_count) {
    const struct {
        const char* url;
        url_scheme scheme;
        const char* host;
        const char* path;
    } cases[] = {
        {"http://10.0.0.1/cfg/a.xml", url_scheme::http, "10.0.0.1", "/cfg/a.xml"},
        {"HTTPS://prov.example:8443", url_scheme::https, "prov.example:8443", ""},
        {"tftp://10.0.0.1/", url_scheme::tftp, "10.0.0.1", "/"},
        {"10.0.0.1:69/file", url_scheme::none, "10.0.0.1:69", "/file"},
        {"ftp://10.0.0.1/file", url_scheme::none, "ftp:", "//10.0.0.1/file"},
        {"10.0.0.1", url_scheme::none, "10.0.0.1", ""},
    };
    for (const auto& c : cases) {
        const url_parts parts = split_url(c.url);
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

TEST(url, a_pass_begins_at_the_factory_the_operator_dhcp_or_the_redirect) {
    const struct {
        bool factory_data;
        const char* server;
        const char* option_66;
        const char* option_67;
        const char* first;
    } cases[] = {
        {false, "http://ops/velk.xml", "http://10.0.0.1", "", "http://velk-factory/init.xml"},
        {true, "10.0.0.1/velk.xml", "http://10.0.0.9", "", "10.0.0.1/velk.xml"},
        {true, "", "", "base.xml", "http://provisioning.velk.invalid/velkz7/velkz7.xml"},
        {true, "", "http://10.0.0.1", "cfg/{mac}.xml", "http://10.0.0.1/cfg/{mac}.xml"},
        {true, "", "10.0.0.1", "base.xml", "tftp://10.0.0.1/base.xml"},
        {true, "", "http://10.0.0.1/own.xml", "base.xml", "http://10.0.0.1/own.xml"},
        {true, "", "tftp://10.0.0.1", "", "tftp://10.0.0.1"},
    };
    for (const auto& c : cases) {
        if (c.factory_data)
            str("3F2A1B0C9D").write_file(str::persistent_path("rfpi.txt"));
        else
            str::remove_file(str::persistent_path("rfpi.txt"), true);
        provisioning_server = c.server;
        assigned_option_66 = c.option_66;
        assigned_option_67 = c.option_67;
        EXPECT_EQ(first_provisioning_url(), c.first) << c.server << " " << c.option_66;
    }
}

} // namespace
