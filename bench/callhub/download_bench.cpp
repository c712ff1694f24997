// A download that arrives in 512-byte pieces, through the HTTP client's own receive path: assembled whole for
// a completion request, handed on piece by piece for a streaming one. The counters say how much memory the
// body took: "peak_heap_per_byte" is the most that the heap held beyond its start during the download, and
// "kept_per_byte" the size of the block delivered, each divided by the body's size.
#include <algorithm>
#include <cstddef>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "callhub/shell/download/webclient.h"

// Every allocation of the process passes here, so that the peak is exact, even inside a single call.
int64_t heap_now = 0, heap_peak = 0;

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* counted(void* block) {
    if (block) heap_now += malloc_usable_size(block), heap_peak = std::max(heap_peak, heap_now);
    return block;
}
void uncount(void* block) {
    if (block) heap_now -= malloc_usable_size(block);
}
void* malloc(size_t size) {
    return counted(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
    return counted(__libc_calloc(count, size));
}
void* realloc(void* block, size_t size) {
    uncount(block);
    return counted(__libc_realloc(block, size));
}
void free(void* block) {
    uncount(block);
    __libc_free(block);
}
}

namespace {

constexpr int piece_size = 512;
constexpr int chunk_size = 8192;
constexpr int largest_body = 16 << 20;
constexpr int body_limit = largest_body;

enum framing { by_length, chunked };

str response_of(int size, framing kind) {
    const str payload('x', size);
    if (kind == by_length)
        return str::sprintf("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", size) + payload;
    str response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int at = 0; at < size; at += chunk_size) {
        const str chunk = payload.substr(at, chunk_size);
        response += str::sprintf("%x\r\n", chunk.length()) + chunk + str::crlf;
    }
    return response + "0\r\n\r\n";
}

int delivered_code = 0;
int64_t delivered_bytes = 0;
int64_t largest_kept = 0;

void on_done(const str&, const str&, const str&, int code, const str& body, const str&) {
    delivered_code = code;
    delivered_bytes = body.length();
    largest_kept = std::max<int64_t>(largest_kept, body.capacity());
}

bool on_data(const str&, int code, const str& bytes) {
    if (code == code_piece)
        delivered_bytes += bytes.length();
    else
        delivered_code = code;
    return true;
}

// Feeds the response to a request that never connects: only the receive path is measured.
void receive(const str& response, bool streaming, int64_t* peak_heap) {
    delivered_code = 0;
    delivered_bytes = 0;
    const int key = webclient::request_id;
    const bool accepted = streaming ? webclient::request("bench", "127.0.0.1:9", "/", "http", on_data,
                                                         webclient::never_answer, body_limit)
                                    : webclient::request("bench", "127.0.0.1:9", "/", on_done, "http",
                                                         webclient::never_answer, body_limit);
    if (!accepted) return;
    webclient& request = *webclient::requests.lookup(key);
    const int64_t before = heap_now;
    heap_peak = heap_now;
    for (int at = 0; at < response.length() && !request.finished; at += piece_size)
        request.on_tcp_packet(response.substr(at, piece_size));
    if (peak_heap) *peak_heap = heap_peak - before;
    webclient::requests.erase(key);
}

void download(benchmark::State& state, framing kind, bool streaming) {
    const int size = static_cast<int>(state.range(0));
    const str response = response_of(size, kind);
    int64_t peak_heap = 0;
    largest_kept = 0;
    receive(response, streaming, &peak_heap); // once, untimed, for the peak
    for (auto _ : state) receive(response, streaming, nullptr);
    if (delivered_code != 200 || (!streaming && delivered_bytes != size))
        state.SkipWithError("not delivered");
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_heap_per_byte"] = static_cast<double>(peak_heap) / size;
    if (!streaming) state.counters["kept_per_byte"] = static_cast<double>(largest_kept) / size;
}

void assembled_by_length(benchmark::State& state) {
    download(state, by_length, false);
}
void assembled_chunked(benchmark::State& state) {
    download(state, chunked, false);
}
void streamed_by_length(benchmark::State& state) {
    download(state, by_length, true);
}
void streamed_chunked(benchmark::State& state) {
    download(state, chunked, true);
}

} // namespace

BENCHMARK(assembled_by_length)
    ->RangeMultiplier(4)
    ->Range(1 << 20, largest_body)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(assembled_chunked)->RangeMultiplier(4)->Range(1 << 20, largest_body)->Unit(benchmark::kMillisecond);
BENCHMARK(streamed_by_length)
    ->RangeMultiplier(4)
    ->Range(1 << 20, largest_body)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(streamed_chunked)->RangeMultiplier(4)->Range(1 << 20, largest_body)->Unit(benchmark::kMillisecond);
