// In-band DTMF: the two tones of a key, each from a short table that holds whole periods, so that a digit
// held over many frames continues without a break. Peak amplitude is 16000.
#pragma once

#include "runtime/string/str.h"

class dtmf_synthesizer {
public:
    // Rows 0 to 9 are the digits, 10 is "*" and 11 is "#"; any other row gives silence.
    str get_samples(int row);
    void clear() { low_phase = high_phase = 0; } // the row stays

private:
    int low_phase = 0;
    int high_phase = 0;
    int last_row = 0;
};
