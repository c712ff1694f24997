#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

// Time for the flash file system to settle: after the last writes, and once /nv is unmounted.
constexpr int sync_passes = 3;
constexpr unsigned settle_seconds_before_unmount = 1;
constexpr unsigned settle_seconds_before_reboot = 3;

} // namespace

const char* persistent_directory() {
    return "/nv/";
}

void restart() {
    for (int pass = 0; pass < sync_passes; ++pass) sync();
    sleep(settle_seconds_before_unmount);
    umount("/nv");
    sleep(settle_seconds_before_reboot);
    reboot(RB_AUTOBOOT);
}

const char* ethernet_interface() {
    return "eth1";
}

void keep_ipv6_sockets_ipv6_only() {
    const int fd = open("/proc/sys/net/ipv6/bindv6only", O_WRONLY);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = write(fd, "1", 1);
    close(fd);
}

bool raise_to_realtime_priority() {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    return sched_setscheduler(0, SCHED_RR, &parameters) == 0;
}

} // namespace platform
