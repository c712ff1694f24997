#include <deque>
#include <map>
#include <string>
#include <vector>

#include "callhub/identity/registration.h"
#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/provisioning/transfers.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/mac_address.h"
#include "tests/unit/support/support.h"

namespace {

// Servers as a table of URL to status and content. Requests are answered one at a time, when the test says
// so, as a real client answers from a later pass of the loop.
struct fake_servers {
    struct answer {
        int code;
        std::string content;
    };
    std::map<std::string, answer> files;
    std::vector<std::string> asked; // the id, and for TFTP the file read
    std::deque<std::pair<str, file_callback>> pending;

    static fake_servers* current;

    static void fetch(const str& id, const url_parts& url, file_callback done) {
        current->asked.push_back(to_string(id) +
                                 (url.scheme == url_scheme::tftp ? " file " + to_string(url.path) : ""));
        current->pending.emplace_back(id, done);
    }

    // Answers what is asked until nothing more is, as long as timers need not fire in between.
    void answer_all() {
        while (!pending.empty()) answer_next();
    }

    void answer_next() {
        auto [id, done] = pending.front();
        pending.pop_front();
        const auto found = files.find(to_string(id));
        if (found == files.end())
            done(id, 404, str());
        else
            done(id, found->second.code, str(found->second.content));
    }
};

fake_servers* fake_servers::current = nullptr;

std::string file_list(std::vector<std::string> urls) {
    std::string text = "<?xml version=\"1.0\"?>\n<setting-files>";
    for (const auto& url : urls) text += "<file url=\"" + url + "\"/>";
    return text + "</setting-files>";
}

std::string settings_with(const std::string& elements) {
    return "<?xml version=\"1.0\"?><settings><phone-settings>" + elements + "</phone-settings></settings>";
}

class pnp : public testing::Test {
protected:
    void SetUp() override {
        // A completed pass starts the phone, which makes every identity register.
        init_identities();
        apply_setting_defaults();
        init_identities(); // the phone's start registers them
        settings = setting_container();
        settings.init();
        mac_addr = "00A0C9123456";
        str("3F2A1B0C9D").write_file(str::persistent_path("rfpi.txt"));
        fake_servers::current = &servers;
        downloads.fetch = fake_servers::fetch;
    }

    // A pass from its start to its end.
    void run_pass() {
        start_pnp(0);
        clock.advance_ms(0);
        servers.answer_all();
    }

    test_clock clock;
    fake_servers servers;
};

TEST_F(pnp, a_chain_of_files_is_fetched_in_order_and_the_phone_starts_once) {
    provisioning_server = "http://prov/{mac}.xml";
    servers.files["http://prov/00A0C9123456.xml"] = {200, file_list({"http://prov/a.xml", "10.0.0.1/b.xml"})};
    servers.files["http://prov/a.xml"] = {200, settings_with("<base_name>from a</base_name>")};
    servers.files["tftp://10.0.0.1/b.xml"] = {200, settings_with("<asset_id>from b</asset_id>")};

    EXPECT_TRUE(start_phone_pending);
    start_pnp(pnp_delay);
    clock.advance_s(4);
    EXPECT_TRUE(servers.asked.empty());
    clock.advance_s(1);
    servers.answer_all();

    EXPECT_THAT(servers.asked, testing::ElementsAre("http://prov/00A0C9123456.xml", "http://prov/a.xml",
                                                    "tftp://10.0.0.1/b.xml file /b.xml"));
    EXPECT_EQ(base_name, "from a");
    EXPECT_EQ(asset_id, "from b");
    EXPECT_FALSE(start_phone_pending);
    EXPECT_TRUE(settings.get_web("base_name") == "from a");
}

// A query may carry a password for the server; it is sent, and the log shows "?..." in its place.
TEST_F(pnp, a_query_in_a_url_is_asked_but_kept_out_of_the_log) {
    log_level[LOG_GENERAL] = 9;
    provisioning_server = "http://prov/velk.xml?token=s3cret";
    servers.files["http://prov/velk.xml?token=s3cret"] = {200, file_list({"http://prov/b.xml?token=s3cret"})};
    run_pass();
    EXPECT_THAT(servers.asked,
                testing::ElementsAre("http://prov/velk.xml?token=s3cret", "http://prov/b.xml?token=s3cret"));
    std::string log;
    for (int i = 0; i < log_len(); ++i) log += to_string(get_log_html(i));
    EXPECT_THAT(log, testing::HasSubstr("Downloaded file http://prov/velk.xml?... ("));
    EXPECT_THAT(log, testing::HasSubstr("Downloading http://prov/b.xml?... failed with code 404"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("s3cret")));
}

TEST_F(pnp, a_box_without_factory_data_asks_the_factory_alone) {
    str::remove_file(str::persistent_path("rfpi.txt"));
    provisioning_server = "http://prov/velk.xml";
    run_pass();
    EXPECT_THAT(servers.asked, testing::ElementsAre("http://velk-factory/init.xml"));
}

TEST_F(pnp, a_list_that_names_itself_is_read_once_in_a_pass) {
    provisioning_server = "http://prov/list.xml";
    servers.files["http://prov/list.xml"] = {
        200, file_list({"http://prov/list.xml", "http://prov/{model}.xml", "http://prov/z7.xml"})};
    servers.files["http://prov/z7.xml"] = {200, file_list({"http://prov/list.xml"})};
    run_pass();
    EXPECT_THAT(servers.asked, testing::ElementsAre("http://prov/list.xml", "http://prov/z7.xml"));

    // The next pass is a pass of its own.
    servers.asked.clear();
    run_pass();
    EXPECT_EQ(servers.asked.size(), 2);
}

TEST_F(pnp, a_tftp_server_without_a_file_is_asked_for_the_default_name) {
    provisioning_server = "tftp://10.0.0.1";
    run_pass();
    EXPECT_THAT(servers.asked, testing::ElementsAre("tftp://10.0.0.1 file velk-z7-00A0C9123456.xml"));
}

TEST_F(pnp, a_pass_that_read_nothing_is_tried_again_after_the_retry_time) {
    provisioning_server = "http://dead/velk.xml";
    pnp_retry = 30;
    run_pass();
    EXPECT_FALSE(start_phone_pending); // the phone starts even when no server answers
    EXPECT_EQ(servers.asked.size(), 1);

    clock.advance_s(29);
    EXPECT_EQ(servers.asked.size(), 1);
    clock.advance_s(1);
    EXPECT_EQ(servers.asked.size(), 2);
    servers.answer_all();

    // A pass that read a file, even a failed one, waits for the next reason.
    servers.files["http://dead/velk.xml"] = {200, "not a configuration file"};
    clock.advance_s(30);
    servers.answer_all();
    EXPECT_EQ(servers.asked.size(), 3);
    clock.advance_s(3600);
    EXPECT_EQ(servers.asked.size(), 3);
}

TEST_F(pnp, without_a_retry_time_a_failed_pass_is_the_last) {
    provisioning_server = "http://dead/velk.xml";
    pnp_retry = 0;
    run_pass();
    clock.advance_s(24 * 3600);
    EXPECT_EQ(servers.asked.size(), 1);
}

TEST_F(pnp, a_pass_started_during_a_download_takes_over_the_queue) {
    provisioning_server = "http://prov/list.xml";
    servers.files["http://prov/list.xml"] = {200, file_list({"http://prov/a.xml"})};
    start_pnp(0);
    clock.advance_ms(0);
    start_pnp(0);
    clock.advance_ms(0);
    ASSERT_EQ(servers.pending.size(), 2);
    servers.answer_all();
    EXPECT_FALSE(start_phone_pending);
    EXPECT_EQ(std::count(servers.asked.begin(), servers.asked.end(), "http://prov/list.xml"), 2);
}

TEST_F(pnp, the_refresh_timer_runs_from_a_provisioned_setting_and_waits_for_calls) {
    static bool calling = false;
    has_active_call = [] { return calling; };
    provisioning_server = "http://prov/velk.xml";
    servers.files["http://prov/velk.xml"] = {
        200, settings_with("<settings_refresh_timer>30</settings_refresh_timer>")};
    run_pass();
    EXPECT_EQ(settings_refresh_timer, 60); // the shortest period

    clock.advance_s(59);
    EXPECT_EQ(servers.asked.size(), 1);
    clock.advance_s(1);
    servers.answer_all();
    EXPECT_EQ(servers.asked.size(), 2);

    calling = true;
    clock.advance_s(60);
    EXPECT_TRUE(request_settings_file_pending);
    EXPECT_EQ(servers.asked.size(), 2);

    calling = false;
    request_settings_file(); // the call control, when the last call ends
    clock.advance_ms(0);
    EXPECT_EQ(servers.asked.size(), 3);
    EXPECT_FALSE(request_settings_file_pending);
    has_active_call = nullptr;
}

TEST_F(pnp, a_refresh_period_of_zero_or_less_refreshes_nothing) {
    for (int period : {0, -5}) {
        settings_refresh_timer = period;
        start_refresh_settings();
        EXPECT_EQ(settings_refresh_timer, period);
    }
    provisioning_server = "http://prov/velk.xml";
    pnp_retry = 0;
    run_pass();
    clock.advance_s(24 * 3600);
    EXPECT_EQ(servers.asked.size(), 1);
}

} // namespace
