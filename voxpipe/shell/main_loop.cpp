#include "voxpipe/shell/main_loop.h"

#include "runtime/loop/select_set.h"
#include "voxpipe/shell/link.h"
#include "voxpipe/tdm/devmgr.h"
#include "voxpipe/tunnel/sigchan.h"

void watch_descriptors(select_set& set) {
    for (const devmgr& device : devmgrs) {
        set.watch_read(device.get_fd());
        if (device.output_available()) set.watch_write(device.get_fd());
    }
    set.watch_read(command_fd);
    set.watch_read(sigchan_fd);
    if (sigchan_output_pending()) set.watch_write(sigchan_fd);
}

// Each descriptor is asked of its owner again, since serving one may close another.
void serve_descriptors(const select_set& ready) {
    for (devmgr& device : devmgrs) {
        if (ready.readable(device.get_fd())) device.read_audio();
        if (ready.writable(device.get_fd())) device.write_audio();
    }
    if (ready.readable(command_fd)) process_command();
    if (ready.readable(sigchan_fd)) sigchan_process();
    if (ready.writable(sigchan_fd)) sigchan_write_pending();
}

// A timer that is due fires after the sockets are served, so that no flood of datagrams stops the clock.
void main_loop() {
    for (;;) {
        select_set set;
        watch_descriptors(set);
        set.wait_and_serve(serve_descriptors);
    }
}
