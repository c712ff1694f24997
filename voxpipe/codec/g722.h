// G.722 (ITU-T G.722, 64 kbit/s sub-band ADPCM) on the media process's 8 kHz audio. The RTP stream is
// standard G.722, one codeword per 8 kHz sample: the encoder is fed pairs of 16 kHz samples made by
// interpolating between 8 kHz ones, and the decoder gives the mean of each pair it produces.
//
// The standard's blocks work on 14-bit samples; its names are kept so that the code can be read beside it.
#pragma once

#include <cstdint>

class g722 {
public:
    // Block 4: the adaptive predictor of one band.
    struct block4 {
        int process(int d); // takes the new quantized difference, gives the next prediction

        int d[7] = {}; // quantized difference signal, d[0] the newest
        int b[7] = {}; // zero-predictor coefficients b1-b6 (b[0] unused)
        int a[3] = {}; // pole-predictor coefficients a1, a2 (a[0] unused)
        int r[3] = {}; // reconstructed signal, r[0] the newest
        int p[3] = {}; // partially reconstructed signal
        int sz = 0;    // zero-section output
        int s = 0;     // predictor output
    };

    struct band {
        explicit band(int initial_det) : det(initial_det) {}

        int nb = 0; // scale factor logarithm (nbl, nbh)
        int det;    // quantizer scale factor (detl, deth)
        block4 predictor;
    };

    class encoder {
    public:
        // One pair of 14-bit samples at 16 kHz, the earlier first. Gives the codeword: lower band in bits
        // 0-5, higher band in bits 6-7.
        int process(int first, int second);

    private:
        int x_[48] = {}; // transmit QMF delay line, twice over
        int newest_ = 0;
        band low_{32};
        band high_{8};
    };

    class decoder {
    public:
        // One codeword; gives the mean of the two 14-bit samples at 16 kHz that the QMF produces.
        int process(int lower_code, int higher_code);

    private:
        int xd_[24] = {}; // receive QMF delay lines of difference and sum signals, twice over
        int xs_[24] = {};
        int newest_ = 0;
        band low_{32};
        band high_{8};
    };

    void encode(int count, const int16_t* samples, uint8_t* out);
    void decode(int count, int16_t* samples, const uint8_t* in);

private:
    encoder encoder_;
    decoder decoder_;
    int previous_ = 0; // the last 14-bit input sample
};
