// What strings cost where the network feeds them: sharing must allocate nothing, and appending and splitting
// must take time in proportion to their input. Each size-dependent case runs at 64 KiB and at 1 MiB.
#include <benchmark/benchmark.h>

#include "runtime/string/str.h"

namespace {

constexpr int small_input = 64 << 10;
constexpr int large_input = 1 << 20;
constexpr int tcp_segment_bytes = 1460;

// A running total for the whole process, so only the difference between two readings says anything
// about a benchmark.
int64_t blocks_taken() {
    return str::statistics().blocks_taken;
}

void report_blocks_per_iteration(benchmark::State& state, int64_t before) {
    // kAvgIterations divides the total by the number of iterations. The caller must read "before"
    // after its input is built, or the blocks of the input count as well.
    state.counters["blocks_per_iteration"] =
        benchmark::Counter(static_cast<double>(blocks_taken() - before), benchmark::Counter::kAvgIterations);
}

void report_input(benchmark::State& state) {
    // Uses the nominal size; generated input can exceed it by up to one line, which hardly matters
    // from 64 KiB upwards.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Lines of a SIP or HTTP header block, some of them folded.
str header_lines(int size) {
    str text;
    for (int line = 0; text.length() < size; ++line)
        text += line % 10 == 9
                    ? str::sprintf("Via: SIP/2.0/UDP 192.0.2.%d\r\n ;branch=z9hG4bK%d\r\n", line, line)
                    : str::sprintf("X-Header-%d: a value of some length\r\n", line);
    return text;
}

void copies_and_substrings(benchmark::State& state) {
    const str message = header_lines(4096);
    const int64_t before = blocks_taken();
    for (auto _ : state) {
        str copy = message;
        str part = copy.substr(100, 50);
        str tail = message.rightstr(20);
        // Replaces the share in the message by a share in its part, so the release of a shared
        // block is exercised too.
        copy = part;
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(tail);
    }
    report_blocks_per_iteration(state, before);
}
BENCHMARK(copies_and_substrings);

void append_segments(benchmark::State& state) {
    const str segment('x', tcp_segment_bytes);
    const int64_t before = blocks_taken();
    for (auto _ : state) {
        str download;
        while (download.length() < state.range(0)) download += segment;
        benchmark::DoNotOptimize(download);
    }
    report_blocks_per_iteration(state, before);
    report_input(state);
}
BENCHMARK(append_segments)->Arg(small_input)->Arg(large_input);

void append_bytes(benchmark::State& state) {
    for (auto _ : state) {
        str text;
        while (text.length() < state.range(0)) text += 'x';
        benchmark::DoNotOptimize(text);
    }
    report_input(state);
}
BENCHMARK(append_bytes)->Arg(small_input)->Arg(large_input);

void split_lines(benchmark::State& state) {
    const str input = header_lines(static_cast<int>(state.range(0)));
    const int64_t before = blocks_taken();
    for (auto _ : state) {
        int lines = 0;
        // get_first_line also takes the line off rest, which is what ends the loop. Only the copy
        // shrinks; input stays whole for the next iteration.
        for (str rest = input; !rest.empty(); ++lines) benchmark::DoNotOptimize(rest.get_first_line());
        benchmark::DoNotOptimize(lines);
    }
    report_blocks_per_iteration(state, before);
    report_input(state);
}
BENCHMARK(split_lines)->Arg(small_input)->Arg(large_input);

// Each field from the front, the rest carried on: get_field(n) alone would count from the start every time.
void split_fields(benchmark::State& state) {
    const str input = header_lines(static_cast<int>(state.range(0)));
    const int64_t before = blocks_taken();
    for (auto _ : state) {
        int fields = 0;
        // Each step drops one field from the front, so get_field(0) has just the next field to
        // find.
        for (str rest = input; !rest.empty(); rest = rest.get_rest(1, str::lws), ++fields)
            benchmark::DoNotOptimize(rest.get_field(0, str::lws));
        benchmark::DoNotOptimize(fields);
    }
    report_blocks_per_iteration(state, before);
    report_input(state);
}
BENCHMARK(split_fields)->Arg(small_input)->Arg(large_input);

void find_the_last_record(benchmark::State& state) {
    // The wanted record comes last, so the search must pass over all the other lines. It is asked
    // for in lower case, so a match has to ignore case.
    const str input = header_lines(static_cast<int>(state.range(0))) + "Content-Length: 12\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(input.get_record_content("content-length", ':', str::lws));
    report_input(state);
}
BENCHMARK(find_the_last_record)->Arg(small_input)->Arg(large_input);

void format_a_line(benchmark::State& state) {
    const str host = "proxy.example.net";
    for (auto _ : state)
        benchmark::DoNotOptimize(str::sprintf("Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%h", host, 5060, host));
}
BENCHMARK(format_a_line);

} // namespace
