#include <string>
#include <vector>

#include <sys/stat.h>

#include "callhub/shell/provisioning/firmware/apply.h"
#include "callhub/shell/provisioning/firmware/records.h"
#include "callhub/shell/provisioning/firmware/update.h"
#include "callhub/shell/provisioning/transfers.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "tests/unit/support/maker_record.h"
#include "tests/unit/support/support.h"

namespace {

std::string record(const std::string& name, const std::string& data, const std::string& key = "velkz7fw") {
    return maker_record(name, data, key);
}

std::string stored(const std::string& name) {
    return to_string(str::read_file(str::persistent_path(str(name)), true));
}

std::string log_text() {
    std::string all;
    for (int i = 0; i < log_len(); ++i) all += to_string(get_log_html(i));
    return all;
}

// The download of one update: the test hands it the file in pieces and ends it.
class firmware : public testing::Test {
protected:
    void SetUp() override {
        apply_setting_defaults();
        current = this;
        downloads.stream = [](const str& id, const url_parts& url, piece_callback data) {
            current->requests.push_back(to_string(id) + " " + to_string(scheme_name(url.scheme)) + " " +
                                        to_string(url.host) + " " + to_string(url.path));
            current->data = data;
        };
        answer_upgrade_request = [](int request, const str& page, const str& result) {
            current->answers.push_back(std::to_string(request) + " " + to_string(page) + " " +
                                       to_string(result));
        };
    }

    // Returns whether the download was asked to go on after the last piece.
    bool deliver(const std::string& file, int piece_size, int final_code = 200,
                 const char* reply = "7 up.htm") {
        perform_software_upgrade(reply, "http://fw/z7.bin");
        EXPECT_TRUE(upgrade_active);
        bool going_on = true;
        for (size_t at = 0; at < file.size() && going_on; at += piece_size)
            going_on = data(reply, code_piece, str(file.substr(at, piece_size)));
        data(reply, going_on ? final_code : code_stopped, str());
        EXPECT_FALSE(upgrade_active);
        return going_on;
    }

    std::string result() const {
        return answers.empty() ? "" : answers.back().substr(answers.back().rfind(' ') + 1);
    }

    static firmware* current;
    std::vector<std::string> requests;
    std::vector<std::string> answers;
    piece_callback data = nullptr;
};

firmware* firmware::current = nullptr;

TEST_F(firmware, a_record_split_anywhere_is_applied_once_when_whole) {
    const std::string file =
        "VELKVELK" + record("a.txt", "first VELK") + "VELK" + record("b/c.txt", "second");
    for (size_t split = 1; split < file.size(); ++split) {
        str::remove_file("a.txt", true);
        str::remove_file("b/c.txt", true);
        firmware_stream stream;
        stream.append(str(file.substr(0, split)));
        int records = 0;
        while (auto r = stream.next("velkz7fw")) records += r->digest_matches();
        EXPECT_EQ(records, (split >= 8 + record("a.txt", "first VELK").size()) ? 1 : 0) << split;
        stream.append(str(file.substr(split)));
        while (auto r = stream.next("velkz7fw")) records += r->digest_matches();
        EXPECT_EQ(records, 2) << split;
        EXPECT_EQ(stream.buffered(), 0) << split;
    }
    EXPECT_TRUE(deliver(file, 3));
    EXPECT_EQ(stored("a.txt"), "first VELK");
    EXPECT_EQ(stored("b/c.txt"), "second");
    EXPECT_EQ(result(), "true");
    EXPECT_THAT(requests, testing::ElementsAre("7 up.htm http fw /z7.bin"));
}

TEST_F(firmware, a_good_update_stores_its_version_and_answers_or_restarts) {
    const std::string file = record("version", "9.1.71") + record("voxpipe", "new media program");
    EXPECT_TRUE(deliver(file, 512));
    EXPECT_THAT(answers, testing::ElementsAre("7 up.htm true"));
    EXPECT_EQ(stored("version"), "9.1.71");
    EXPECT_EQ(stored("voxpipe"), "new media program");
    struct stat status {};
    ASSERT_EQ(stat("voxpipe", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755);

    str("9.1.70").write_file("version");
    EXPECT_EXIT(deliver(file, 512, 200, ""), testing::ExitedWithCode(75), "");
}

TEST_F(firmware, the_installed_version_stops_the_update_where_it_stands) {
    str("9.1.71").write_file("version");
    EXPECT_FALSE(deliver(record("version", "9.1.71") + record("a.txt", "x"), 4096));
    EXPECT_EQ(result(), "version");
    EXPECT_EQ(stored("a.txt"), "");

    EXPECT_FALSE(
        deliver(record("a.txt", "x") + record("version", "9.1.71") + record("b.txt", "y"), 4096, 200, ""));
    EXPECT_EQ(stored("a.txt"), "x");
    EXPECT_EQ(stored("b.txt"), "");
}

TEST_F(firmware, a_faulty_update_neither_stores_its_version_nor_restarts) {
    std::string bad_digest = record("a.txt", "x");
    for (size_t i = bad_digest.size() - 32; i < bad_digest.size(); ++i)
        bad_digest[i] = toupper(bad_digest[i]);
    const std::string good = record("version", "9.1.72") + record("b.txt", "y");
    const std::string damaged_program = [] {
        std::string r = record("callhub", "new control program");
        r[12] ^= 1;
        return r;
    }();
    const struct {
        const char* name;
        std::string file;
        int code;
    } cases[] = {
        {"a digest in upper case", good + bad_digest, 200},
        {"a damaged program", good + damaged_program, 200},
        {"a cut record", good + record("c.txt", "zzzz").substr(0, 10), 200},
        {"an empty download", "", 200},
        {"a download that broke off", good, 408},
        {"a file outside", good + record("../outside.txt", "x"), 200},
        {"an escape with backslashes", good + record("sub\\..\\..\\outside.txt", "x"), 200},
        {"a NUL in a name", good + record(std::string("x\0/../../outside.txt", 20), "x"), 200},
        {"a flash name with a path", good + record("/dev/mtd0/../sda", "x"), 200},
        {"a file that cannot be written", good + record("version/x", "x"), 200},
    };
    str("old control program").write_file("callhub", str::program_mode);
    for (const auto& c : cases) {
        str("9.1.70").write_file("version");
        deliver(c.file, 100, c.code);
        EXPECT_EQ(result(), "false") << c.name;
        EXPECT_EQ(stored("version"), "9.1.70") << c.name;
        EXPECT_EXIT((deliver(c.file, 100, c.code, ""), std::exit(0)), testing::ExitedWithCode(0), "")
            << c.name;
    }
    EXPECT_EQ(stored("callhub"), "old control program");
    EXPECT_EQ(stored("../outside.txt"), "");
    EXPECT_EQ(stored("flash/sda"), "");
}

// A record for a partition that this board lacks is skipped; the update still ends with its version.
TEST_F(firmware, a_flash_device_that_cannot_be_opened_is_skipped_and_the_update_finishes) {
    str("x").write_file("flash/mtd9/blocked");
    str("9.1.70").write_file("version");
    EXPECT_TRUE(deliver(record("version", "9.1.72") + record("/dev/mtd9", "x") + record("b.txt", "y"), 100));
    EXPECT_EQ(result(), "true");
    EXPECT_EQ(stored("version"), "9.1.72");
    EXPECT_EQ(stored("b.txt"), "y");
    EXPECT_THAT(log_text(), testing::HasSubstr("Could not open /dev/mtd9"));
}

TEST_F(firmware, an_update_without_a_version_record_stores_no_version_of_an_earlier_one) {
    str("9.1.70").write_file("version");
    deliver(record("version", "9.1.73") + record("../outside.txt", "x"), 4096);
    EXPECT_EQ(result(), "false");
    deliver(record("a.txt", "x"), 4096);
    EXPECT_EQ(result(), "true");
    EXPECT_EQ(stored("version"), "9.1.70");
}

TEST_F(firmware, an_unsupported_scheme_starts_nothing_and_answers_false) {
    perform_software_upgrade("3 up.htm", "ftp://fw/z7.bin");
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(upgrade_active);
    EXPECT_THAT(answers, testing::ElementsAre("3 up.htm false"));
}

TEST_F(firmware, tftp_without_a_path_reads_the_default_file) {
    perform_software_upgrade("", "tftp://10.0.0.1");
    perform_software_upgrade("", "https://fw:8443");
    EXPECT_THAT(requests, testing::ElementsAre(" tftp 10.0.0.1 z7.bin", " https fw:8443 /"));
}

TEST_F(firmware, delete_spares_the_programs_and_the_start_script_however_they_are_named) {
    for (const char* name :
         {"callhub", "rc.velk", "settings.xml", "lang/de.txt", "lang/sub/fr.txt", "keep.txt"})
        ASSERT_TRUE(str("x").write_file(name));
    const std::string list = "callhub ./callhub callhub/ .\\rc.velk settings.xml lang . / .. ../keep.txt";
    EXPECT_TRUE(deliver(record("delete", list), 512));
    EXPECT_EQ(stored("callhub"), "x");
    EXPECT_EQ(stored("rc.velk"), "x");
    EXPECT_EQ(stored("keep.txt"), "x");
    EXPECT_EQ(stored("settings.xml"), "");
    EXPECT_EQ(stored("lang/de.txt"), "");
    EXPECT_EQ(stored("lang/sub/fr.txt"), "");
    EXPECT_EQ(str::file_type("lang/sub"), str::c_dir);
}

TEST_F(firmware, pages_certificates_and_flash_each_go_their_way) {
    ASSERT_TRUE(str("old").write_file("html/old.htm"));
    ASSERT_TRUE(str("factory").write_file("certificate"));
    std::string image(65536 * 2 + 5, 'f');
    EXPECT_TRUE(deliver(record("html", "") + record("html/new.htm", "new") + record("certificate", "other") +
                            record("/dev/mtd3", image),
                        4096));
    EXPECT_EQ(stored("html/old.htm"), "");
    EXPECT_EQ(stored("html/new.htm"), "new");
    EXPECT_EQ(stored("certificate"), "factory");
    EXPECT_EQ(stored("flash/mtd3"), image);

    str::remove_file("certificate");
    EXPECT_TRUE(deliver(record("certificate", "first"), 4096));
    EXPECT_EQ(stored("certificate"), "first");
}

TEST_F(firmware, the_digest_text_is_a_setting) {
    firmware_digest_key = "otherkey";
    EXPECT_TRUE(deliver(record("a.txt", "x"), 512));
    EXPECT_EQ(result(), "false");
    EXPECT_TRUE(deliver(record("a.txt", "x", "otherkey"), 512));
    EXPECT_EQ(result(), "true");
}

} // namespace
