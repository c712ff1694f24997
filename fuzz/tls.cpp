// TLS records from a peer, in both roles. The first byte chooses the role; each piece is what one read from
// the socket delivered, and every answer the engine gives is taken as the socket would take it. The server
// role has a certificate and key of the fuzzer's own (keys/), made for this and used nowhere else.
#include "callhub/security/tls.h"

#include "fuzz/support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_enter_own_folder();
    const str folder = str(VELK_FUZZ_SOURCE "/keys/");
    certificate own;
    own.load_text(str::read_file(folder + "fuzz_certificate.pem"), str::read_file(folder + "fuzz_key.pem"));
    certificate::certs[""] = own;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tls engine;
    engine.session_caching = data[0] & 2;
    if (data[0] & 1) {
        engine.set_domain(str("fuzz.example"));
        engine.start_client();
    }
    (void)engine.filter_output(str());
    for (const str& received : fuzz_pieces(data + 1, size - 1)) {
        (void)engine.filter_input(received);
        (void)engine.filter_output(str());
        if (engine.established()) (void)engine.filter_output(str("GET / HTTP/1.0\r\n\r\n"));
        if (engine.failed()) break;
    }
    tls::sessions.clear();
    fuzz_run_timers();
    return 0;
}
