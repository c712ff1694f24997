// Pairing the candidates of a large SDP happens on the main loop, between two datagrams: it must not hold
// the loop up. A 64 KB SDP carries about 650 candidate lines; with our three candidates that is about a
// thousand pairs. The merge sort is set beside the repeated pick of the best pair, which gives the same
// order.
#include <benchmark/benchmark.h>

#include "callhub/call/ice/ice_candidate.h"
#include "runtime/net/address.h"
#include "runtime/text/encoding.h"

namespace {

constexpr int sdp_bytes = 64 * 1024;

str unpadded(const str& bytes) {
    str text = utils::encode64(bytes);
    while (text.ends_with("=")) text = text.leftstr(text.length() - 1);
    return text;
}

slist<str> candidate_lines() {
    slist<str> lines;
    const char* q[] = {"1", "0.5", "0.3"};
    for (int n = 0, total = 0; total < sdp_bytes; ++n) {
        const str id = unpadded(str::sprintf("%032d", n)), password = unpadded(str::sprintf("%016d", n * 7));
        for (int component : {1, 2}) {
            const str line = str::sprintf("%s %d %s UDP %s 198.51.%d.%d %d", id, component, password,
                                          q[n % 3], n / 250, n % 250, 20000 + 2 * n + component - 1);
            total += line.length() + 14; // "a=candidate:" and CR LF
            lines.push_back(line);
        }
    }
    return lines;
}

ice_ocs_data with_own_candidates() {
    ice_ocs_data data;
    const str host = utils::compact_ip("192.0.2.1");
    for (int rank = 1; rank <= 3; ++rank)
        data.local_candidates.push_back(ice_candidate(true, ip_port(host, 40000 + 2 * rank),
                                                      ip_port(host, 40001 + 2 * rank), "1", rank,
                                                      ice_candidate::addr_host));
    return data;
}

void read_the_candidates_of_a_64_kb_sdp(benchmark::State& state) {
    const slist<str> lines = candidate_lines();
    for (auto _ : state) {
        slist<ice_candidate> remote;
        set_remote_candidates(lines, ip_port(), remote);
        benchmark::DoNotOptimize(remote.size());
    }
    state.counters["lines"] = lines.size();
}
BENCHMARK(read_the_candidates_of_a_64_kb_sdp)->Unit(benchmark::kMillisecond);

void pair_the_candidates_of_a_64_kb_sdp(benchmark::State& state) {
    ice_ocs_data data = with_own_candidates();
    set_remote_candidates(candidate_lines(), ip_port(), data.remote_candidates);
    for (auto _ : state) {
        data.candidate_pairs.pair_up_ice_candidates(data.local_candidates, data.remote_candidates, data);
        benchmark::DoNotOptimize(data.candidate_pairs.pairs.size());
    }
    state.counters["pairs"] = data.candidate_pairs.pairs.size();
}
BENCHMARK(pair_the_candidates_of_a_64_kb_sdp)->Unit(benchmark::kMillisecond);

// The order by repeated picks of the best pair, for comparison: quadratic in the pairs.
void pick_the_pairs_one_by_one(benchmark::State& state) {
    ice_ocs_data data = with_own_candidates();
    set_remote_candidates(candidate_lines(), ip_port(), data.remote_candidates);
    data.candidate_pairs.pair_up_ice_candidates(data.local_candidates, data.remote_candidates, data);
    for (auto _ : state) {
        ice_candidate_pairs pairs = data.candidate_pairs;
        slist<ice_candidate_pair> ordered;
        while (!pairs.pairs.empty()) ordered.push_back(pairs.find_next());
        benchmark::DoNotOptimize(ordered.size());
    }
}
BENCHMARK(pick_the_pairs_one_by_one)->Unit(benchmark::kMillisecond);

} // namespace
