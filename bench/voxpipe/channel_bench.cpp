// A call in steady state: each 20 ms a PCMU packet arrives, two frames play out, two frames of the handset
// are encoded and one packet is sent, and every 2 s a report goes out. The counter says how often the system
// allocator was called on the way once the call had settled; the memory pool should serve it all.
#include <atomic>

#include <benchmark/benchmark.h>

#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/channel/rtp.h"
#include "voxpipe/tone/audio_frame.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {

std::atomic<long> system_allocations{0};

} // namespace

extern "C" void* malloc(size_t size) {
    system_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    system_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
    system_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

namespace {

constexpr int pcmu_pt = 0;
constexpr int packets_per_report = 100;

str pcmu_packet(uint16_t seq) {
    return write_rtp_header(pcmu_pt, false, seq, 160u * seq, str("\x5e\xed\x5e\xed")) +
           str(static_cast<unsigned char>(0x55), 160);
}

void steady_call(benchmark::State& state) {
    const str loopback = utils::compact_ip("127.0.0.1");
    const descriptor peer_rtp = utils::open_udp_socket(31000, false);
    const descriptor peer_rtcp = utils::open_udp_socket(31001, false);
    channel& call = channels[0];
    call.set_id(0);
    call.open(30000, 30010, 0);
    str map(static_cast<unsigned char>(0xFF), 128);
    map.set_character(pcmu_pt, CODEC_PCMU);
    call.set_codec(CODEC_PCMU, pcmu_pt, 101, map, 20);
    call.set_destination({loopback, 31000}, {loopback, 31001});
    call.set_ssrc();
    call.set_rtcp_xr("pkt-loss-rle stat-summary voip-metrics");

    const str handset(static_cast<unsigned char>(0x10), frame_bytes);
    uint16_t seq = 0;
    int64_t now_ms = 1'800'000'000'000;
    str drained;
    ip_port from;
    const auto one_packet_time = [&] {
        call.process_rtp(pcmu_packet(seq++), {loopback, 31000},
                         rtimestamp(rtimestamp::ms2ticks(now_ms += 20)));
        for (int frame = 0; frame < 2; ++frame) {
            benchmark::DoNotOptimize(call.get_samples());
            call.process_audio(handset);
        }
        if (seq % packets_per_report == 0) call.send_rtcp_sr();
        drained = utils::recv_udp_packet4(peer_rtp, from);
        if (seq % packets_per_report == 0) drained = utils::recv_udp_packet4(peer_rtcp, from);
    };
    for (int warm_up = 0; warm_up < 4 * packets_per_report; ++warm_up) one_packet_time();

    const long before = system_allocations.load();
    for (auto _ : state) one_packet_time();
    state.counters["system_allocations_per_packet"] =
        benchmark::Counter(static_cast<double>(system_allocations.load() - before) / state.iterations());
}
BENCHMARK(steady_call);

} // namespace
