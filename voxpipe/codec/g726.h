// G.726 ADPCM (ITU-T G.726) for uniform PCM. One object codes one direction; the member functions carry the
// names of the recommendation's blocks, and the state those of its variables (in lower case), so the code can
// be read beside it. The media process uses it at 32 kbit/s.
//
// Numbers are held as plain signed integers wherever the recommendation uses two's complement, and in its
// floating-point format (sign, 4-bit exponent, 6-bit mantissa) for DQ and SR.
#pragma once

#include <cstdint>

class g726 {
public:
    enum rate { rate_16k = 2, rate_24k = 3, rate_32k = 4, rate_40k = 5 }; // bits per code

    g726() { reset(); }
    void reset();
    void set_rate(rate bits) { rate_ = bits; }

    unsigned encode(unsigned sample); // low 16 bits, taken as signed; gives a code of `rate` bits
    int decode(unsigned code);        // gives a 16-bit linear sample

private:
    struct estimate {
        int se;  // signal estimate
        int sez; // its zero section
    };

    int encode_decode(unsigned value, bool encoding);

    int adaptation_speed_control1() const;
    int quantizer_scale_factor_adaptation1(int al) const;
    estimate adaptative_predictor_and_reconstructed_signal_calculator1() const;
    static int difference_signal_computation(int sl, int se);
    unsigned adaptive_quantizer(int d, int y) const;
    int inverse_adaptive_quantizer(unsigned i, int y) const;
    bool tone_and_transition_detector1(int dq) const;
    int adaptative_predictor_and_reconstructed_signal_calculator2(int dq, bool dq_negative, estimate e,
                                                                  bool tr);
    void tone_and_transition_detector2(bool tr);
    void adaptation_speed_control2(unsigned i, int y, bool tr);
    void quantizer_scale_factor_adaptation2(unsigned i, int y);
    static int output_limiting(int sr);

    rate rate_ = rate_32k;
    int a1, a2;        // second-order predictor coefficients
    int speed;         // adaptation speed control (AP)
    int b[6];          // sixth-order predictor coefficients
    uint16_t dq[6];    // delayed quantized differences, floating point, dq[0] the newest
    int dms, dml;      // short- and long-term averages of F(I)
    int pk1, pk2;      // delayed signs of the partial reconstructed signal
    uint16_t sr1, sr2; // delayed reconstructed signals, floating point
    bool td;           // tone detect
    int yl;            // slow quantizer scale factor
    int yu;            // fast quantizer scale factor
};
