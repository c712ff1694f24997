#include "voxpipe/shell/main_loop.h"

#include "runtime/loop/select_set.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/shell/link.h"
#include "voxpipe/tdm/devmgr.h"
#include "voxpipe/tunnel/sigchan.h"

namespace {

// Each descriptor is asked of its owner again, since serving one may close another.
void serve_descriptors(const select_set& ready) {
    for (devmgr& device : devmgrs) {
        if (ready.readable(device.get_fd())) device.read_audio();
        if (ready.writable(device.get_fd())) device.write_audio();
    }
    for (channel& media : channels) {
        if (ready.readable(media.get_fd_rtp4())) media.process_rtp4();
        if (ready.readable(media.get_fd_rtcp4())) media.process_rtcp4();
        if (ready.readable(media.get_fd_rtp6())) media.process_rtp6();
        if (ready.readable(media.get_fd_rtcp6())) media.process_rtcp6();
    }
    if (ready.readable(command_fd)) process_command();
    if (ready.readable(sigchan_fd)) sigchan_process();
    if (ready.writable(sigchan_fd)) sigchan_write_pending();
}

} // namespace

void watch_descriptors(select_set& set) {
    for (const devmgr& device : devmgrs) {
        set.watch_read(device.get_fd());
        if (device.output_available()) set.watch_write(device.get_fd());
    }
    for (const channel& media : channels) {
        set.watch_read(media.get_fd_rtp4());
        set.watch_read(media.get_fd_rtcp4());
        set.watch_read(media.get_fd_rtp6());
        set.watch_read(media.get_fd_rtcp6());
    }
    set.watch_read(command_fd);
    set.watch_read(sigchan_fd);
    if (sigchan_output_pending()) set.watch_write(sigchan_fd);
}

// A timer that is due fires after the sockets are served, so that no flood of datagrams stops the clock.
void main_loop() {
    for (;;) {
        select_set set;
        watch_descriptors(set);
        set.wait_and_serve(serve_descriptors);
    }
}
