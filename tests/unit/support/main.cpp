// Every test runs in an empty folder, which is its persistent directory, and in a network of its own that has
// nothing but loopback.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "runtime/fatal.h"
#include "runtime/loop/descriptor.h"

namespace {

// The machine's own user namespace maps every user id onto itself.
bool in_initial_user_namespace() {
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1, outside = 1, count = 0;
    map >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295UL;
}

void enter_private_network() {
    const auto user = getuid();
    const auto group = getgid();
    // A process with threads, as under an emulator, cannot enter a new user namespace; one that already runs
    // in a namespace of its own needs only a network of its own.
    const bool new_user_namespace = in_initial_user_namespace();
    if (unshare(CLONE_NEWNET | (new_user_namespace ? CLONE_NEWUSER : 0)) != 0)
        fatal("The tests need user and network namespaces");
    if (new_user_namespace) {
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << user << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << group << " 1";
    }

    ifreq loopback{.ifr_ifrn = {"lo"}, .ifr_ifru = {.ifru_flags = IFF_UP}};
    const descriptor control(socket(AF_INET, SOCK_DGRAM, 0));
    if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) fatal("Cannot bring loopback up");
}

class private_folder : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        path_ = std::filesystem::temp_directory_path() / "velk-test-XXXXXX";
        if (!mkdtemp(path_.data())) fatal("Cannot make a temporary folder");
        std::filesystem::current_path(path_);
    }

    void OnTestEnd(const testing::TestInfo&) override { std::filesystem::remove_all(path_); }

    std::string path_;
};

} // namespace

int main(int argc, char** argv) {
    enter_private_network();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new private_folder);
    return RUN_ALL_TESTS();
}
