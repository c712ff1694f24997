#include "voxpipe/tone/synth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/log/log.h"
#include "voxpipe/tone/audio_frame.h"

namespace {

struct tone_program {
    int f1, f2, delay, on1, off1, on2, off2, level;
};

constexpr int table_count = 3;
constexpr int kind_count = 3;

// One row for each kind (ringback, busy, congestion), and in it one for each table.
constexpr tone_program tone_programs[kind_count * table_count] = {
    {440, 480, 0, 16000, 32000, 16000, 32000, 16}, {400, 450, 0, 3200, 1600, 3200, 16000, 16},
    {425, 0, 2000, 32000, 8000, 32000, 8000, 32},  {480, 620, 0, 2000, 2000, 2000, 2000, 16},
    {400, 0, 0, 2960, 2960, 2960, 2960, 16},       {425, 0, 0, 3840, 3840, 3840, 3840, 32},
    {480, 620, 0, 2000, 2000, 2000, 2000, 64},     {400, 0, 0, 3200, 2800, 1760, 4160, 64},
    {425, 0, 0, 1920, 1920, 1920, 1920, 64},
};

constexpr int full_scale = 256;
constexpr int gain_step = 2;
constexpr int max_sample = 32767;

// Half a period: entry k is 32767 sin(pi k / 128), rounded. The other half is its negation.
constexpr int half_period_entries = 128;
constexpr uint32_t period_entries = 2 * half_period_entries;
constexpr uint32_t steps_per_entry = 8; // of the phase, interpolated between neighbouring entries

const std::array<int16_t, half_period_entries> sine_table = [] {
    std::array<int16_t, half_period_entries> table{};
    for (int k = 0; k < half_period_entries; ++k)
        table[k] = static_cast<int16_t>(std::lround(max_sample * std::sin(M_PI * k / half_period_entries)));
    return table;
}();

int sine_entry(uint32_t k) {
    return k < half_period_entries ? sine_table[k] : -sine_table[k - half_period_entries];
}

} // namespace

int synth_sine(int frequency_hz, int sample) {
    if (frequency_hz == 0) return 0;
    // phase = f × n × 2048 / 8000: steps_per_entry × period_entries steps a period.
    const uint32_t phase = static_cast<uint32_t>(frequency_hz) * static_cast<uint32_t>(sample) * 32u / 125u;
    const uint32_t i = phase / steps_per_entry % period_entries, j = (i + 1) % period_entries;
    const int r = static_cast<int>(phase % steps_per_entry);
    constexpr int steps = steps_per_entry;
    return ((steps - r) * sine_entry(i) + r * sine_entry(j)) / steps;
}

void synth::clear() {
    f1 = f2 = delay = on1_end = off1_end = on2_end = period = level = gain = count = 0;
}

bool synth::set_tone(int table, int kind) {
    if (table < 1 || table > table_count || kind < 1 || kind > kind_count) {
        clear();
        return false;
    }
    const tone_program& p = tone_programs[(kind - 1) * table_count + (table - 1)];
    set_program(p.f1, p.f2, p.delay, p.on1, p.off1, p.on2, p.off2, p.level);
    return true;
}

void synth::set_program(int f1_hz, int f2_hz, int delay_samples, int on1, int off1, int on2, int off2,
                        int output_level) {
    log_line(LOG_RTP, 7, "Synth %d %d %d %d %d %d %d %d", f1_hz, f2_hz, delay_samples, on1, off1, on2, off2,
             output_level);
    f1 = f1_hz;
    f2 = f2_hz;
    delay = delay_samples;
    on1_end = on1;
    off1_end = on1 + off1;
    on2_end = on1 + off1 + on2;
    period = on1 + off1 + on2 + off2;
    level = output_level;
    gain = count = 0;
}

// After a delay the cadence starts silent, since the delay itself was the first burst of tone.
synth::envelope synth::direction() const {
    if (delay > 0 && count < delay) return envelope::rising;
    if (period <= 0) return envelope::holding;
    const bool after_delay = delay > 0;
    const int a = (count - delay) % period;
    const bool first_or_third_segment = a < on1_end || (a >= off1_end && a < on2_end);
    return first_or_third_segment != after_delay ? envelope::rising : envelope::falling;
}

int synth::next_sample() {
    switch (direction()) {
    case envelope::rising:
        if (gain < full_scale) gain += gain_step;
        break;
    case envelope::falling:
        if (gain > 0) gain -= gain_step;
        break;
    case envelope::holding: break;
    }
    gain = std::clamp(gain, 0, full_scale);

    int value = 0;
    if (gain != 0) {
        value = synth_sine(f1, count) + synth_sine(f2, count);
        value = value * gain / full_scale;
        value = value * level / full_scale;
        value = std::clamp(value, -max_sample, max_sample);
    }
    ++count;
    return value;
}

str synth::get_10ms() {
    std::array<int16_t, samples_per_frame> samples{};
    for (int16_t& sample : samples) sample = static_cast<int16_t>(next_sample());
    return frame_of(samples);
}
