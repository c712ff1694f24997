/*
 * Listens to the tone generators by measuring their output: peaks over 100 ms windows show when a
 * call progress tone sounds, and the power at single frequencies shows which keypad tones are
 * present. Both generators give out frames of 10 ms and keep their place between calls, so the
 * order and number of calls decide which moment a test looks at.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/command/command.h"
#include "tests/unit/support/support.h"
#include "voxpipe/tone/audio_frame.h"
#include "voxpipe/tone/dtmf_synthesizer.h"
#include "voxpipe/tone/synth.h"

namespace {

std::vector<int> samples_of(const str& frame) {
    std::vector<int> samples;
    for (int i = 0; i < samples_per_frame; ++i) samples.push_back(sample_at(frame, i));
    return samples;
}

int peak(const str& frame) {
    int highest = 0;
    // The absolute value lets the negative half of the wave count as well.
    for (int sample : samples_of(frame)) highest = std::max(highest, std::abs(sample));
    return highest;
}

// The peak of each 100 ms over the given time; two components beat, so a single frame may miss the peak.
std::vector<int> peaks_by_100ms(synth& tone, int seconds_tenths) {
    std::vector<int> peaks;
    for (int i = 0; i < seconds_tenths; ++i) {
        int highest = 0;
        for (int frame = 0; frame < 10; ++frame) highest = std::max(highest, peak(tone.get_10ms()));
        peaks.push_back(highest);
    }
    return peaks;
}

// The window at last is not looked at: 0 and 19 mean windows 0 to 18.
bool all_between(const std::vector<int>& peaks, int first, int last, int low, int high) {
    return std::all_of(peaks.begin() + first, peaks.begin() + last,
                       [&](int p) { return p >= low && p <= high; });
}

// The power of one frequency in a signal (Goertzel).
double power_at(const std::vector<int>& signal, double frequency_hz) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency_hz / sample_rate_hz);
    double previous = 0, before = 0;
    for (int sample : signal) {
        const double next = sample + coefficient * previous - before;
        before = previous;
        previous = next;
    }
    // The result grows with the length of the signal and is not scaled, so it serves only to
    // compare frequencies within one signal.
    return previous * previous + before * before - coefficient * previous * before;
}

TEST(synth, plays_the_us_ringback_two_seconds_on_and_four_off) {
    synth tone;
    ASSERT_TRUE(tone.set_tone(1, TONE_RINGBACK));
    const std::vector<int> rising = samples_of(tone.get_10ms());
    // 16 ms are 128 samples and this is the eighth, a sixteenth of the way up: about 256 of the
    // full 4095.
    EXPECT_LE(std::abs(rising[7]), 256); // the envelope rises over 16 ms
    const std::vector<int> peaks = peaks_by_100ms(tone, 120);

    // The frame taken above shifts the windows by 10 ms, so window 19 runs from 1.91 to 2.01 s and
    // contains the end of the tone. Windows 19, 20, 59, 79 and 80 lie at such edges and are left
    // out.
    EXPECT_TRUE(all_between(peaks, 0, 19, 3900, 4095));
    EXPECT_TRUE(all_between(peaks, 21, 59, 0, 0));
    EXPECT_TRUE(all_between(peaks, 60, 79, 3900, 4095));
    EXPECT_TRUE(all_between(peaks, 81, 119, 0, 0));
}

TEST(synth, plays_a_burst_first_when_the_table_has_a_delay) {
    synth tone;
    ASSERT_TRUE(tone.set_tone(3, TONE_RINGBACK)); // 425 Hz: 2000 samples, then 32000 off and 8000 on
    const std::vector<int> peaks = peaks_by_100ms(tone, 60);
    // At 8000 samples a second the burst lasts 250 ms, the pause 4 s and the tone 1 s, so the
    // changes fall at 0.25, 4.25 and 5.25 s. Windows 2, 42 and 52 contain them and are skipped.
    EXPECT_TRUE(all_between(peaks, 0, 2, 3900, 4095));
    EXPECT_TRUE(all_between(peaks, 3, 42, 0, 0));
    EXPECT_TRUE(all_between(peaks, 43, 52, 3900, 4095));
    EXPECT_TRUE(all_between(peaks, 53, 60, 0, 0));
}

TEST(synth, plays_each_kind_of_each_table_and_nothing_else) {
    for (int table = 1; table <= 3; ++table)
        for (int kind : {TONE_RINGBACK, TONE_BUSY, TONE_CONGESTION}) {
            synth tone;
            EXPECT_TRUE(tone.set_tone(table, kind));
            EXPECT_FALSE(tone.empty());
            // Each tone has to be heard within its first 300 ms.
            EXPECT_GE(std::ranges::max(peaks_by_100ms(tone, 3)), 2000) << table << " " << kind;
        }

    synth tone;
    ASSERT_TRUE(tone.set_tone(1, TONE_BUSY));
    // Two pairs have a table outside 1 to 3, the other two a kind that is none of the three. The
    // first refusal must also stop the busy tone that was set before.
    for (const auto [table, kind] : {std::array{0, 2}, {2, 4}, {4, 1}, {1, 0}}) {
        EXPECT_FALSE(tone.set_tone(table, kind));
        EXPECT_TRUE(tone.empty());
    }
}

TEST(synth, gives_the_sine_of_its_table) {
    EXPECT_EQ(synth_sine(0, 123), 0);
    // A period of 1000 Hz is 8 samples: sample 2 is the crest, 6 the trough, and 8 begins the next
    // period at zero.
    EXPECT_EQ(synth_sine(1000, 2), 32767); // a quarter period
    EXPECT_EQ(synth_sine(1000, 6), -32767);
    EXPECT_EQ(synth_sine(1000, 8), 0);
}

TEST(dtmf_synthesizer, sounds_the_two_tones_of_each_key) {
    constexpr double low[] = {697, 770, 852, 941}, high[] = {1209, 1336, 1477};
    // Each entry gives the places in low and high. Rows 0 to 9 are the digits, 10 is the star and
    // 11 the hash; row 5, for example, is {1, 1}, which is 770 and 1336 Hz.
    constexpr int keys[12][2] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1},
                                 {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 2}};
    for (int row = 0; row < 12; ++row) {
        dtmf_synthesizer dtmf;
        std::vector<int> signal;
        // Five frames are 400 samples or 50 ms, which tells apart tones about 20 Hz from each
        // other; the closest two here differ by 73 Hz.
        for (int frame = 0; frame < 5; ++frame)
            for (int sample : samples_of(dtmf.get_samples(row))) signal.push_back(sample);
        EXPECT_LE(std::ranges::max(signal), 16000);

        const auto strongest = [&](const auto& group) {
            return std::ranges::max_element(group, {}, [&](double f) { return power_at(signal, f); }) -
                   std::begin(group);
        };
        EXPECT_EQ(strongest(low), keys[row][0]) << row;
        EXPECT_EQ(strongest(high), keys[row][1]) << row;
    }
}

TEST(dtmf_synthesizer, continues_a_held_key_and_restarts_a_new_one) {
    dtmf_synthesizer held, fresh;
    const std::vector<int> first = samples_of(held.get_samples(5)), second = samples_of(held.get_samples(5));
    // 770 Hz repeats after 52 samples and 1336 Hz after 6, so the sum after 156.
    std::vector<int> both = first;
    both.insert(both.end(), second.begin(), second.end());
    // Two frames hold 160 samples, so four can be compared with their repeat. Those repeats lie at
    // the end of the second frame and match only if it carried on where the first stopped.
    for (int i = 0; i + 156 < 160; ++i) EXPECT_EQ(both[i], both[i + 156]);

    // The held synthesizer changes from row 5 to 7 and must begin the new key as a fresh one does.
    EXPECT_EQ(samples_of(held.get_samples(7)), samples_of(fresh.get_samples(7)));
    // Row 12 is past the last key and gives a frame of silence.
    EXPECT_EQ(samples_of(held.get_samples(12)), std::vector<int>(80, 0));
}

} // namespace
