#include "voxpipe/tone/dtmf_synthesizer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "voxpipe/tone/audio_frame.h"

namespace {

// k whole periods in n samples come closest to the group frequency. Entries are 8000 sin(2 pi k i / n),
// truncated.
struct cyclic_table {
    int n;
    int k;
};

constexpr int max_table_length = 65;
constexpr int amplitude = 8000;
constexpr cyclic_table cyclic_tables[] = {
    {23, 2},  // 697 Hz
    {52, 5},  // 770 Hz
    {47, 5},  // 852 Hz
    {17, 2},  // 941 Hz
    {53, 8},  // 1209 Hz
    {6, 1},   // 1336 Hz
    {65, 12}, // 1477 Hz
};
enum group_table { hz697, hz770, hz852, hz941, hz1209, hz1336, hz1477, table_total };

struct key_tones {
    group_table low, high;
};

constexpr key_tones rows[] = {
    {hz941, hz1336}, {hz697, hz1209}, {hz697, hz1336}, {hz697, hz1477}, {hz770, hz1209}, {hz770, hz1336},
    {hz770, hz1477}, {hz852, hz1209}, {hz852, hz1336}, {hz852, hz1477}, {hz941, hz1209}, {hz941, hz1477},
};
constexpr int row_count = std::size(rows);

using wave = std::array<int16_t, max_table_length>;

const std::array<wave, table_total> waves = [] {
    std::array<wave, table_total> all{};
    for (int t = 0; t < table_total; ++t) {
        const auto [n, k] = cyclic_tables[t];
        for (int i = 0; i < n; ++i) {
            // An exact peak, which only the 770 Hz table has, is 7999: the truncation of what sin() gives.
            const int value = static_cast<int>(amplitude * std::sin(2 * M_PI * k * i / n));
            all[t][i] = static_cast<int16_t>(std::clamp(value, 1 - amplitude, amplitude - 1));
        }
    }
    return all;
}();

} // namespace

str dtmf_synthesizer::get_samples(int row) {
    std::array<int16_t, samples_per_frame> samples{};
    if (row < 0 || row >= row_count) return frame_of(samples);

    if (row != last_row) {
        clear();
        last_row = row;
    }
    const key_tones& tones = rows[row];
    const int low_length = cyclic_tables[tones.low].n, high_length = cyclic_tables[tones.high].n;
    for (int16_t& sample : samples) {
        sample = static_cast<int16_t>(waves[tones.low][low_phase] + waves[tones.high][high_phase]);
        low_phase = (low_phase + 1) % low_length;
        high_phase = (high_phase + 1) % high_length;
    }
    return frame_of(samples);
}
