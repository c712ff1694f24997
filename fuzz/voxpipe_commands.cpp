// Commands that reach voxpipe's command socket from loopback, one datagram per piece.
#include "fuzz/support.h"
#include "runtime/command/command.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/shell/link.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_enter_own_folder();
    for (int index = 0; index < channel_count; ++index) channels[index].set_id(index);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ip_port control{utils::compact_ip("127.0.0.1"), cmd_default_control_port};
    for (const str& datagram : fuzz_pieces(data, size)) {
        on_command(datagram, control);
        fuzz_advance_ms(20);
    }
    fuzz_run_timers();
    for (channel& ch : channels) {
        ch.init();
        ch.close_sockets();
    }
    return 0;
}
