#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

const char* persistent_directory() {
    return "/nv/";
}

void restart() {
    for (int flush = 0; flush < 3; ++flush) sync();
    sleep(1);
    umount("/nv");
    sleep(3);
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
