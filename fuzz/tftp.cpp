// Packets that reach a TFTP download, each piece one datagram from the server; the first byte says whether
// the download streams its blocks or collects the file.
#include "callhub/shell/download/tftpclient.h"
#include "callhub/shell/provisioning/transfers.h"
#include "fuzz/support.h"

namespace {

void done(const str&, const str&, const str&, int, const str&) {}
bool piece(const str&, int, const str&) {
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool streamed = data[0] & 1;
    const bool started = streamed ? tftpclient::request(str("fuzz"), str("192.0.2.69"), str("f.cfg"), piece,
                                                        max_firmware_file_bytes)
                                  : tftpclient::request(str("fuzz"), str("192.0.2.69"), str("f.cfg"), done,
                                                        max_provisioning_file_bytes);
    if (!started || tftpclient::requests.empty()) return 0;
    tftpclient& download = tftpclient::requests.begin()->value;
    const ip_port server{utils::compact_ip("192.0.2.69"), 1069};
    for (const str& datagram : fuzz_pieces(data + 1, size - 1)) {
        download.on_packet(server, datagram);
        if (download.finished) break;
    }
    fuzz_run_timers();
    tftpclient::requests.clear();
    return 0;
}
