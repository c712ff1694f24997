// The receive path's own work, without sockets: the framing of a TCP stream that arrives in small pieces,
// the Via marking of a request, and the ordering of an SRV answer.
#include <benchmark/benchmark.h>

#include "callhub/identity/registration.h"
#include "callhub/sip/transport/routing.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/log/log_buffer.h"

namespace {

// About 350 bytes long. The Content-Length is what lets a receiver find the end of each copy in an
// unbroken stream.
const str response("SIP/2.0 200 OK\r\n"
                   "Via: SIP/2.0/TCP 192.0.2.10:5060;branch=z9hG4bK-abcdef;rport=5060;received=192.0.2.10\r\n"
                   "From: <sip:101@pbx.example.com>;tag=ab12cd\r\n"
                   "To: <sip:101@pbx.example.com>;tag=srv77\r\n"
                   "Call-ID: bench0001@velk\r\n"
                   "CSeq: 1200 REGISTER\r\n"
                   "Contact: <sip:101@192.0.2.10:5060;transport=tcp;line=q8w7e6>;expires=3600\r\n"
                   "Server: registrar\r\n"
                   "Content-Length: 0\r\n\r\n");

// The responses reach the identities, as in the running system, and nobody logs.
void quiet() {
    init_identities();
    // The reference matters: the loop sets the global levels themselves, not copies, and they stay
    // at 0 for the benchmarks that run later in the process.
    for (int& level : log_level) level = 0;
}

void stream_framing(benchmark::State& state) {
    quiet();
    const int piece = static_cast<int>(state.range(0));
    str stream;
    for (int i = 0; i < 16; ++i) stream += response;
    // One connection serves all iterations and may hold a partial message between calls. The
    // stream ends exactly at the end of a response, so the next pass starts on a message boundary.
    sip_tcp_connection connection;
    connection.peer = {utils::compact_ip("192.0.2.10"), 5060};
    for (auto _ : state) {
        for (int at = 0; at < stream.length(); at += piece)
            benchmark::DoNotOptimize(connection.recv_raw(stream.substr(at, piece)));
    }
    state.SetBytesProcessed(state.iterations() * stream.length());
}
// A piece of 64 bytes cuts a response into about six parts, while one of 1460 bytes brings about
// four responses at once.
BENCHMARK(stream_framing)->Arg(64)->Arg(1460);

void via_marking(benchmark::State& state) {
    const sip_message parsed(str("OPTIONS sip:101@192.0.2.1 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK-abc\r\n"
                                 "Call-ID: x\r\nCSeq: 1 OPTIONS\r\n\r\n"));
    for (auto _ : state) {
        // A fresh copy each time, so that mark_via finds an unmarked Via on each pass; the copy is
        // part of the measured time.
        sip_message request = parsed;
        // Differs from the Via line in both host and port, and that line carries an empty rport,
        // so there is something to mark.
        request.source = {utils::compact_ip("192.0.2.9"), 2048};
        mark_via(request);
        benchmark::DoNotOptimize(request.via.front());
    }
}
BENCHMARK(via_marking);

void srv_order(benchmark::State& state) {
    // Each line reads priority, weight, host, port. Two priorities are shared by two hosts each,
    // one of them with a weight of 0, and the last priority has a single host.
    const str answer("10 60 a.example.com 5060\r\n10 40 b.example.com 5060\r\n20 0 c.example.com 5060\r\n"
                     "20 10 d.example.com 5060\r\n30 5 e.example.com 5060\r\n");
    for (auto _ : state) benchmark::DoNotOptimize(resort_list(answer, true));
}
BENCHMARK(srv_order);

} // namespace
