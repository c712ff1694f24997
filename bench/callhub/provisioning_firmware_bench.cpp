// A firmware update of one large record that arrives in 512-byte pieces, as a TFTP transfer brings it: the
// time should grow with the size alone, and the memory held stay within twice the record.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "callhub/shell/provisioning/firmware/update.h"
#include "callhub/shell/provisioning/transfers.h"
#include "callhub/shell/settings/setting_table.h"
#include "tests/unit/support/maker_record.h"

namespace {

constexpr int piece_size = 512;

piece_callback stream_data = nullptr;

std::string record(const std::string& name, const std::string& data) {
    return maker_record(name, data, std::string(firmware_digest_key.view()));
}

// Updates write their files in the working directory, which must not be the source tree.
void enter_scratch_folder() {
    static bool entered = false;
    if (entered) return;
    std::string path = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
    if (mkdtemp(path.data())) std::filesystem::current_path(path);
    entered = true;
}

void one_large_record(benchmark::State& state) {
    enter_scratch_folder();
    apply_setting_defaults();
    downloads.stream = [](const str&, const url_parts&, piece_callback data) { stream_data = data; };
    const int size = static_cast<int>(state.range(0));
    const std::string file = record("image.bin", std::string(size, 'x'));
    std::vector<str> pieces;
    for (size_t at = 0; at < file.size(); at += piece_size) pieces.emplace_back(file.substr(at, piece_size));

    int64_t peak = 0;
    for (auto _ : state) {
        perform_software_upgrade("1 page", "tftp://fw/z7.bin");
        const int64_t before = str::statistics().large_bytes_in_use;
        for (const str& piece : pieces) {
            stream_data("1 page", code_piece, piece);
            peak = std::max(peak, str::statistics().large_bytes_in_use - before);
        }
        stream_data("1 page", 200, str());
    }
    if (str::file_size("image.bin") != size) state.SkipWithError("the record was not applied");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
    state.SetComplexityN(size);
    state.counters["peak_held_per_record_byte"] = static_cast<double>(peak) / size;
}

} // namespace

// The length field has 24 bits, so the largest record holds 16 MB less one byte.
BENCHMARK(one_large_record)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg((16 << 20) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
