/*
 * Runs the string type's file functions on the real file system, in the current folder, and looks
 * at the outcome from outside: by stat, by a descriptor opened beforehand, by the latest log line.
 * SetUp clears the log first, so that line belongs to the running test. Tests that need a full
 * disk or a size limit run in a forked child, whose failures reach the parent only through its
 * exit status.
 */
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/log/log_buffer.h"
#include "runtime/loop/descriptor.h"
#include "runtime/text/lists.h"
#include "tests/unit/support/support.h"

using namespace std::string_view_literals;

namespace {

// The text of the latest log line, empty when nothing was logged since the test began.
std::string last_log_line() {
    return log_len() ? to_string(get_log_html(log_len() - 1)) : std::string();
}

int mode_of(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

class str_file : public testing::Test {
protected:
    void SetUp() override {
        // Modes such as 0644 and 0755 can depend on the umask, which the test process would
        // otherwise inherit.
        umask(022);
        log_clear();
    }
};

TEST_F(str_file, writes_whole_files_and_makes_their_folders) {
    EXPECT_TRUE(str("settings").write_file("nv\\dir\\file.txt"));
    EXPECT_EQ(str::read_file("nv/dir/file.txt"), "settings");
    EXPECT_EQ(str::file_type("nv\\dir"), str::c_dir);
    EXPECT_EQ(mode_of("nv/dir/file.txt"), 0644);

    EXPECT_TRUE(str().write_file("nv/dir/file.txt"));
    EXPECT_EQ(str::file_size("nv/dir/file.txt"), 0);
    EXPECT_EQ(str::file_type("nv/dir/file.txt"), str::c_file);

    EXPECT_FALSE(str("x").write_file(""));
    EXPECT_THAT(last_log_line(), testing::HasSubstr("Could not open  for writing"));
}

// The new content goes to a file of its own and takes the old one's name only once it is safely on disk.
TEST_F(str_file, replaces_a_file_whole_and_never_changes_it_in_place) {
    ASSERT_TRUE(str("old").write_file("settings.xml"));
    const descriptor old_file(open("settings.xml", O_RDONLY));
    ASSERT_TRUE(str("new").write_file("settings.xml"));
    char content[8] = {};
    // The descriptor still refers to the old file; a write in place would show "new" here.
    EXPECT_EQ(read(old_file, content, sizeof content), 3);
    EXPECT_STREQ(content, "old");
    EXPECT_EQ(str::read_file("settings.xml"), "new");
}

TEST_F(str_file, keeps_the_mode_of_the_file_it_replaces) {
    EXPECT_TRUE(str("key").write_file("key.pem", str::private_mode));
    // No mode is given, so the 0600 of the existing file must carry over.
    EXPECT_TRUE(str("new key").write_file("key.pem"));
    EXPECT_EQ(mode_of("key.pem"), 0600);
    EXPECT_TRUE(str("#!/bin/sh").write_file("rc.velk", str::program_mode));
    EXPECT_EQ(mode_of("rc.velk"), 0755);
    // Just two names may appear, so no helper file may be left over and the folder must start
    // empty. Splitting at '\n' leaves the '\r' of each line end on its name.
    EXPECT_THAT(to_strings(utils::split_list(str::get_dir(".", false), '\n')),
                testing::UnorderedElementsAre("key.pem\r", "rc.velk\r"));
}

TEST_F(str_file, writes_through_a_link_and_into_a_device_in_place) {
    ASSERT_TRUE(str("old").write_file("real.txt"));
    ASSERT_EQ(symlink("real.txt", "link.txt"), 0);
    // Renaming a new file onto link.txt would replace the link and leave real.txt old.
    EXPECT_TRUE(str("new").write_file("link.txt"));
    EXPECT_EQ(str::read_file("real.txt"), "new");
    EXPECT_EQ(str::file_type("link.txt"), str::c_file);

    EXPECT_TRUE(str("velk-test").write_file("/proc/self/comm"));
    EXPECT_EQ(str::read_file("/proc/self/comm"), "velk-test\n");
    EXPECT_TRUE(str("nothing").write_file("/dev/null"));
    EXPECT_EQ(str::file_type("/dev/null"), "");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(str_file, reads_what_the_kernel_says_is_empty) {
    // Files in /proc report a size of 0, so reading has to go on until the end and not trust that
    // size.
    EXPECT_THAT(to_string(str::read_file("/proc/self/status")), testing::HasSubstr("Name:"));
    EXPECT_EQ(str::read_file("missing.txt"), "");
    EXPECT_EQ(str::read_file(""), "");
    EXPECT_EQ(log_len(), 0);
    ASSERT_TRUE(str().write_file("empty.txt"));
    EXPECT_EQ(str::read_file("empty.txt"), "");
}

TEST_F(str_file, lists_a_folder_with_or_without_details) {
    ASSERT_TRUE(str("abc").write_file("folder/a.txt"));
    ASSERT_TRUE(str().write_file("folder/sub/b.txt"));
    const str listing = str::get_dir("folder", true);
    EXPECT_EQ(str::get_dir("folder/", true), listing);
    EXPECT_EQ(listing.get_record("a.txt", ' ', ""), "a.txt file 3");
    EXPECT_EQ(listing.get_record("sub", ' ', "").get_field(1, ' '), str::c_dir);
    // The two entries fill fields 0 and 1; an empty third shows that . and .. are not listed.
    EXPECT_EQ(listing.get_field(2, str::crlf), "");
    EXPECT_EQ(str::get_dir("missing", true), "");
    EXPECT_EQ(str::file_type("missing"), "");
    EXPECT_EQ(str::file_size("missing"), 0);
}

TEST_F(str_file, removes_and_renames_and_says_when_it_cannot) {
    ASSERT_TRUE(str("x").write_file("a.txt"));
    EXPECT_TRUE(str::rename_file("a.txt", "b.txt"));
    EXPECT_EQ(str::read_file("b.txt"), "x");
    EXPECT_TRUE(str::remove_file("b.txt"));
    EXPECT_EQ(str::file_type("b.txt"), "");

    EXPECT_FALSE(str::remove_file("b.txt", true));
    EXPECT_EQ(log_len(), 0);
    EXPECT_FALSE(str::remove_file("b.txt"));
    EXPECT_THAT(last_log_line(), testing::HasSubstr("Cannot remove file b.txt"));
    EXPECT_FALSE(str::rename_file("b.txt", "c.txt"));
    EXPECT_THAT(last_log_line(), testing::HasSubstr("Cannot rename file b.txt to c.txt"));
}

TEST(str_path, is_safe_without_parent_steps_or_nul_bytes) {
    // Only a whole step of .. is refused: a/..b/c passes, a/../b does not, even though it stays
    // inside. A NUL is refused too, since system calls end a path there.
    const std::pair<str, bool> cases[] = {
        {"a/b.txt", true}, {"a/..b/c", true}, {"...", true}, {"../x", false}, {"..\\..\\x", false},
        {"a/../b", false}, {"a\\..", false},  {"..", false}, {"a/..", false}, {str("a\0b"sv), false},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(str::is_safe_path(path), safe) << path;
}

// A folder on a small file system of its own. It is mounted by a child process in a mount namespace of the
// child alone, which ends with the child, so nothing is ever unmounted; the child runs the checks and reports
// whether they held.
class str_file_on_small_disk : public str_file {
protected:
    template <class Checks>
    void on_small_disk(Checks checks) {
        const pid_t child = fork();
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) {
            prepare_small_disk();
            // A failed ASSERT only leaves prepare_small_disk(), so its outcome is checked before
            // going on.
            if (!HasFailure()) checks();
            // _exit keeps the child from returning into the test runner but flushes no buffers, so
            // stdout is flushed by hand.
            std::fflush(stdout);
            _exit(HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit status means something only if the child exited and was not ended by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the checks on the small disk failed";
    }

    static void expect_old_file_kept() {
        EXPECT_EQ(str::read_file("small/settings.xml"), "old settings");
        EXPECT_EQ(mode_of("small/settings.xml"), 0640);
        EXPECT_EQ(str::get_dir("small", false), "settings.xml\r\n");
    }

private:
    static void prepare_small_disk() {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        // Mounts marked shared would pass a new mount on to the parent's namespace, so all are
        // made private before tmpfs is mounted.
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(mkdir("small", 0700), 0);
        ASSERT_EQ(mount("small", "small", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        ASSERT_TRUE(str("old settings").write_file("small/settings.xml", 0640));
    }
};

TEST_F(str_file_on_small_disk, a_write_that_fills_the_disk_keeps_the_old_file) {
    on_small_disk([] {
        EXPECT_FALSE(str('x', 200'000).write_file("small/settings.xml"));
        EXPECT_THAT(last_log_line(), testing::HasSubstr("File system full while writing small/settings.xml"));
        expect_old_file_kept();
        // This would not fit if the failed write still held its space.
        EXPECT_TRUE(str("new settings").write_file("small/settings.xml"));
        EXPECT_EQ(str::read_file("small/settings.xml"), "new settings");
    });
}

TEST_F(str_file_on_small_disk, a_write_beyond_the_size_limit_keeps_the_old_file) {
    on_small_disk([] {
        rlimit old_limit{};
        getrlimit(RLIMIT_FSIZE, &old_limit);
        // The hard limit is left alone, because lowering it could not be undone without privilege.
        const rlimit small_limit = {1000, old_limit.rlim_max};
        // SIGXFSZ ends a process by default; ignored, it lets the write fail with an error that
        // can be checked.
        std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small_limit);
        const bool written = str('x', 5000).write_file("small/settings.xml");
        // The limit is lifted before the checks, since their output may go to a file as well.
        setrlimit(RLIMIT_FSIZE, &old_limit);

        EXPECT_FALSE(written);
        EXPECT_THAT(last_log_line(), testing::HasSubstr("Could not write small/settings.xml"));
        expect_old_file_kept();
    });
}

} // namespace
