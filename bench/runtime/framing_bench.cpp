/*
 * Measures how a received byte stream is cut into messages. Each benchmark builds one stream and
 * hands it to frame(), which adds it to a buffer segment by segment and takes out each complete
 * packet. The streams stress different costs: many small messages, one body that completes only at
 * the end, and one header whose end comes last.
 */
#include <benchmark/benchmark.h>

#include "runtime/text/framing.h"

namespace {

constexpr int small_input = 64 << 10, large_input = 1 << 20;
constexpr int segment_size = 1400;

const str sip_message =
    "NOTIFY sip:101@192.0.2.1:5060;transport=tcp SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 192.0.2.9:5060;branch=z9hG4bK776asdhds\r\n"
    "From: <sip:pbx@example.com>;tag=1928301774\r\nTo: <sip:101@example.com>;tag=a6c85cf\r\n"
    "Call-ID: a84b4c76e66710@pbx.example.com\r\nCSeq: 314159 NOTIFY\r\n"
    "Event: message-summary\r\nContent-Type: application/simple-message-summary\r\n"
    "Content-Length: 44\r\n\r\nMessages-Waiting: yes\r\nVoice-Message: 2/8\r\n\r\n";

// Everything that one connection receives, taken apart in the pieces that TCP hands over.
int frame(const str& stream, bool resuming = true) {
    int messages = 0;
    str buffer;
    // How far the buffer has been searched without success, kept between calls so that a new
    // segment does not cause a second search of the old bytes.
    int searched = 0;
    for (int at = 0; at < stream.length(); at += segment_size) {
        buffer += stream.substr(at, segment_size);
        // An empty packet means that the buffer holds no complete message yet; the next segment is
        // then added to what is left.
        for (str packet; !(packet = resuming ? utils::get_first_packet(buffer, true, searched)
                                             : utils::get_first_packet(buffer, true))
                              .empty();
             ++messages) {
            // The packet's length leaves out the whitespace before it, so both are dropped: with a
            // CRLF in front, 2 bytes more than the packet.
            buffer = buffer.substr(utils::get_leading_whitespace(buffer) + packet.length());
            // The old position referred to the buffer before its front was cut off, and would skip
            // the start of the next message.
            searched = 0;
        }
    }
    return messages;
}

void framing_many_messages(benchmark::State& state) {
    str stream;
    while (stream.length() < state.range(0)) stream += str::crlf + sip_message;
    for (auto _ : state) benchmark::DoNotOptimize(frame(stream));
    state.SetBytesProcessed(state.iterations() * stream.length());
}

void framing_one_large_body(benchmark::State& state) {
    const int body_size = static_cast<int>(state.range(0));
    // At 1 MiB the body spans some 750 segments, and the message is complete only with the last
    // one.
    const str stream =
        str::sprintf("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", body_size) + str('x', body_size);
    for (auto _ : state) benchmark::DoNotOptimize(frame(stream));
    state.SetBytesProcessed(state.iterations() * stream.length());
}

// A peer that sends an endless header. Unless the search resumes, each piece searches it from its start.
void framing_long_header(benchmark::State& state) {
    // Without resuming, a 1 MiB header in about 750 segments is searched over half its length on
    // average each time, some 375 MiB in all.
    const bool resuming = state.range(1) != 0;
    str stream = "SIP/2.0 200 OK\r\n";
    while (stream.length() < state.range(0)) stream += "X-Padding: 0123456789abcdef0123456789abcdef\r\n";
    stream += "Content-Length: 0\r\n\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(frame(stream, resuming));
    state.SetBytesProcessed(state.iterations() * stream.length());
}

BENCHMARK(framing_many_messages)->Arg(small_input)->Arg(large_input);
BENCHMARK(framing_one_large_body)->Arg(small_input)->Arg(large_input);
BENCHMARK(framing_long_header)->ArgsProduct({{small_input, large_input}, {0, 1}});

} // namespace
