// The radio module's serial line: bytes as the serial tunnel delivers them, cut into reads at each piece, so
// that frames arrive split, joined, and among noise. They drive the handsets' calls, menus, directories,
// feeds, pictures and firmware transfers.
#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const str whole = fuzz_bytes(data, size);
    str buffer = whole;
    while (take_frame(buffer)) {
    }
    for (const str& read : fuzz_pieces(data, size)) {
        process_dect(read);
        fuzz_advance_ms(50);
    }
    fuzz_run_timers();
    fuzz_reset_calls();
    return 0;
}
