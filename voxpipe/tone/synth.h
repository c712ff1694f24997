// The call-progress tone of a channel: ringback, busy or congestion of one of three national tables, played
// to the handset while no received voice waits. Each component is a sine of the table below, and an
// envelope fades it in and out over 16 ms at each edge of the cadence.
#pragma once

#include "runtime/string/str.h"

class synth {
public:
    synth() { clear(); }

    void clear();
    bool empty() const { return level == 0; }

    // Kinds and tables run from 1 to 3; anything else stops the tone and gives false.
    bool set_tone(int table, int kind);
    // Times are in samples at 8 kHz; the two on and off times repeat after the delay.
    void set_program(int f1, int f2, int delay, int on1, int off1, int on2, int off2, int level);
    str get_10ms(); // the next frame

private:
    enum class envelope { rising, falling, holding };

    envelope direction() const;
    int next_sample();

    int f1 = 0, f2 = 0;
    int delay = 0;
    int on1_end = 0, off1_end = 0, on2_end = 0, period = 0;
    int level = 0; // 256 is full scale
    int gain = 0;  // 0 to 256
    int count = 0; // samples since the tone was programmed
};

// The sine of frequency f at sample n, full scale 32767, from a half-period table with linear interpolation.
// The phase is worked out in 32 bits and wraps, so a tone that plays for long jumps at each wrap.
int synth_sine(int frequency_hz, int sample);
