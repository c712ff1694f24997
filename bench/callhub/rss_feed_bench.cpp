// A news feed from outside, parsed for the handsets: the time should grow with the feed's size alone, however
// much of it is markup the handsets never see.
#include <string>

#include <benchmark/benchmark.h>

#include "callhub/dect/rss_feed.h"

namespace {

std::string feed_of(int64_t bytes) {
    std::string document = "<rss><channel><title>News</title>";
    for (int i = 0; i < 40; ++i)
        document += "<item><title>Item &amp; more</title><description>Text</description></item>";
    const std::string other = "<other>" + std::string(2000, 'x') + "</other>";
    while (static_cast<int64_t>(document.size()) < bytes) document += other;
    return document + "</channel></rss>";
}

void rss_parse(benchmark::State& state) {
    const std::string document = feed_of(state.range(0));
    const str text{std::string_view(document)};
    for (auto _ : state) {
        rss_feed feed;
        benchmark::DoNotOptimize(feed.parse(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
}

} // namespace

BENCHMARK(rss_parse)->Arg(64 << 10)->Arg(1 << 20);
