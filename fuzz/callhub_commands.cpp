// Commands from voxpipe to callhub, one datagram per piece: port answers, RTCP reports, serial-line bytes
// and the rest, with the calls in whatever state the earlier pieces left them.
#include "callhub/shell/command_link.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const str& datagram : fuzz_pieces(data, size)) {
        on_command(datagram);
        fuzz_advance_ms(100);
    }
    fuzz_run_timers();
    fuzz_reset_calls();
    return 0;
}
