// Test audio, made here: speech-like sound with a wandering pitch and loudness.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<int16_t> test_signal(int count, double peak, int rate = 8000) {
    std::vector<int16_t> samples(count);
    for (int n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3 * t);
        const double pitch = 140 + 60 * std::sin(2 * M_PI * 0.7 * t);
        double value = 0;
        for (int partial = 1; partial <= 5; ++partial)
            value += std::sin(2 * M_PI * pitch * partial * t + partial) / partial;
        // The partials sum to at most 1 + 1/2 + 1/3 + 1/4 + 1/5, about 2.28, and the envelope
        // stays between 0.1 and 1. Dividing by 2.3 therefore keeps samples within peak, and a peak
        // up to 32767 cannot overflow the cast.
        samples[n] = static_cast<int16_t>(std::lround(peak * envelope * value / 2.3));
    }
    return samples;
}
