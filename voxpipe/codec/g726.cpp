#include "voxpipe/codec/g726.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace {

// Per rate (index bits − 2): the quantizer's decision levels in the log domain (QUAN), the inverse
// quantizer's outputs (RECONST, -2048 standing for minus infinity), W(I) × 32 (FUNCTW) and F(I) (FUNCTF), the
// last three by magnitude of I.
struct rate_tables {
    int levels;
    int decision[15];
    int reconstruction[16];
    int w[16];
    int f[16];
};

constexpr rate_tables tables[] = {
    {1, {261}, {116, 365}, {-704, 14048}, {0, 7}},
    {3, {8, 218, 331}, {-2048, 135, 273, 373}, {-128, 960, 4384, 18624}, {0, 1, 2, 7}},
    {7,
     {-124, 80, 178, 246, 300, 349, 400},
     {-2048, 4, 135, 213, 273, 323, 373, 425},
     {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904},
     {0, 0, 0, 1, 1, 1, 3, 7}},
    {15,
     {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553},
     {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566},
     {448, 448, 768, 1248, 1280, 1312, 1856, 3200, 4512, 5728, 7008, 8960, 11456, 14080, 16928, 22272},
     {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6}},
};

constexpr uint16_t float_reset = 32; // zero, as the recommendation writes it: exponent 0, mantissa 32

// The recommendation's floating-point format: sign in bit 10, exponent in bits 6-9, 6-bit mantissa.
uint16_t to_float(int value) {
    const int magnitude = (value < 0 ? -value : value) & 32767;
    const int exponent = std::bit_width(static_cast<unsigned>(magnitude));
    const int mantissa = magnitude == 0 ? 32 : (magnitude << 6) >> exponent;
    return static_cast<uint16_t>((value < 0) << 10 | exponent << 6 | mantissa);
}

bool float_negative(uint16_t number) {
    return number >> 10 & 1;
}

// FMULT: a predictor coefficient times a delayed signal in floating point.
int fmult(int coefficient, uint16_t number) {
    // The coefficient's magnitude in 13 bits, a negative one rounded up as the recommendation's
    // arithmetic does.
    const int magnitude = (coefficient < 0 ? -(coefficient >> 2) : coefficient >> 2) & 8191;
    const int exponent = std::bit_width(static_cast<unsigned>(magnitude));
    const int mantissa = magnitude == 0 ? 32 : (magnitude << 6) >> exponent;
    const int product_exponent = exponent + (number >> 6 & 15);
    const int product_mantissa = ((number & 63) * mantissa + 48) >> 4;
    const int product = product_exponent <= 26 ? (product_mantissa << 7) >> (26 - product_exponent)
                                               : ((product_mantissa << 7) << (product_exponent - 26)) & 32767;
    return (coefficient < 0) != float_negative(number) ? -product : product;
}

// Codes count up from 0 for positive differences and down from all ones for negative ones.
bool code_negative(unsigned code, int bits) {
    return code >> (bits - 1) & 1;
}

unsigned code_magnitude(unsigned code, int bits) {
    return code_negative(code, bits) ? (1u << bits) - 1 - code : code;
}

} // namespace

void g726::reset() {
    a1 = a2 = 0;
    speed = 0;
    std::fill(std::begin(b), std::end(b), 0);
    std::fill(std::begin(dq), std::end(dq), float_reset);
    dms = dml = 0;
    pk1 = pk2 = 0;
    sr1 = sr2 = float_reset;
    td = false;
    yl = 34816;
    yu = 544;
}

unsigned g726::encode(unsigned sample) {
    return static_cast<unsigned>(encode_decode(sample & 0xFFFF, true));
}

int g726::decode(unsigned code) {
    return encode_decode(code & ((1u << rate_) - 1), false);
}

int g726::encode_decode(unsigned value, bool encoding) {
    const int al = adaptation_speed_control1();
    const int y = quantizer_scale_factor_adaptation1(al);
    const estimate e = adaptative_predictor_and_reconstructed_signal_calculator1();
    unsigned i = value;
    if (encoding) {
        const int sl = static_cast<int16_t>(value) >> 2;
        i = adaptive_quantizer(difference_signal_computation(sl, e.se), y);
    }
    const int dq_now = inverse_adaptive_quantizer(i, y);
    const bool dq_negative = code_negative(i, rate_); // kept apart, since DQ has a negative zero
    const bool tr = tone_and_transition_detector1(dq_now);
    const int sr = adaptative_predictor_and_reconstructed_signal_calculator2(dq_now, dq_negative, e, tr);
    tone_and_transition_detector2(tr);
    adaptation_speed_control2(i, y, tr);
    quantizer_scale_factor_adaptation2(i, y);
    return encoding ? static_cast<int>(i) : output_limiting(sr);
}

// LIMA
int g726::adaptation_speed_control1() const {
    return speed >= 256 ? 64 : speed >> 2;
}

// MIX: the magnitude of the product is truncated, then the sign is put back.
int g726::quantizer_scale_factor_adaptation1(int al) const {
    const int difference = yu - (yl >> 6);
    const int product = (difference < 0 ? -difference : difference) * al >> 6;
    return (yl >> 6) + (difference < 0 ? -product : product);
}

// FMULT and ACCUM
g726::estimate g726::adaptative_predictor_and_reconstructed_signal_calculator1() const {
    int sez = 0;
    for (int n = 0; n < 6; ++n) sez += fmult(b[n], dq[n]);
    const int se = sez + fmult(a1, sr1) + fmult(a2, sr2);
    return {se >> 1, sez >> 1};
}

// SUBTA
int g726::difference_signal_computation(int sl, int se) {
    return sl - se;
}

// LOG, SUBTB and QUAN
unsigned g726::adaptive_quantizer(int d, int y) const {
    const int magnitude = d < 0 ? -d : d;
    const int exponent = magnitude == 0 ? 0 : std::bit_width(static_cast<unsigned>(magnitude)) - 1;
    const int dl = exponent << 7 | ((magnitude << 7) >> exponent & 127);
    const int dln = dl - (y >> 2);

    const rate_tables& table = tables[rate_ - 2];
    int level = 0;
    while (level < table.levels && dln >= table.decision[level]) ++level;
    // Beyond 2 bits per code the all-zero code is never sent: the smallest positive difference takes the code
    // of the smallest negative one.
    const unsigned top = (1u << rate_) - 1;
    if (d < 0) return top - static_cast<unsigned>(level);
    return level == 0 && rate_ != rate_16k ? top : static_cast<unsigned>(level);
}

// RECONST, ADDA and ANTILOG. The result is in two's complement, not the recommendation's sign and magnitude.
int g726::inverse_adaptive_quantizer(unsigned i, int y) const {
    const int dql = tables[rate_ - 2].reconstruction[code_magnitude(i, rate_)] + (y >> 2);
    if (dql < 0) return 0;
    const int exponent = dql >> 7 & 15;
    const int magnitude = ((128 + (dql & 127)) << 7) >> (14 - exponent);
    return code_negative(i, rate_) ? -magnitude : magnitude;
}

// TRANS
bool g726::tone_and_transition_detector1(int dq_now) const {
    const int yl_int = yl >> 15;
    const int threshold = yl_int > 9 ? 31 << 10 : (32 + (yl >> 10 & 31)) << yl_int;
    const int magnitude = dq_now < 0 ? -dq_now : dq_now;
    return td && magnitude > (threshold + (threshold >> 1)) >> 1;
}

// ADDB, ADDC, UPA2, LIMC, UPA1, LIMD, UPB, TRIGB, FLOAT_A, FLOAT_B and the delays. Gives SR.
int g726::adaptative_predictor_and_reconstructed_signal_calculator2(int dq_now, bool dq_negative, estimate e,
                                                                    bool tr) {
    const int sr = e.se + dq_now;
    const int dqsez = e.sez + dq_now;
    const int pk0 = dqsez < 0;
    const bool sigpk = dqsez == 0;

    int a2_new = a2 - (a2 >> 7);
    if (!sigpk) {
        const int fa1 = std::clamp(a1, -8191, 8191) << 2;
        const int fa = pk0 != pk1 ? fa1 : -fa1;
        a2_new += ((pk0 != pk2 ? -16384 : 16384) + fa) >> 7;
    }
    a2_new = std::clamp(a2_new, -12288, 12288);

    int a1_new = a1 - (a1 >> 8);
    if (!sigpk) a1_new += pk0 != pk1 ? -192 : 192;
    const int a1_limit = 15360 - a2_new;
    a1_new = std::clamp(a1_new, -a1_limit, a1_limit);

    const int leak = rate_ == rate_40k ? 9 : 8;
    for (int n = 0; n < 6; ++n) {
        b[n] -= b[n] >> leak;
        if (dq_now != 0) b[n] += float_negative(dq[n]) == dq_negative ? 128 : -128;
    }

    if (tr) {
        a1_new = a2_new = 0;
        std::fill(std::begin(b), std::end(b), 0);
    }
    a1 = a1_new;
    a2 = a2_new;
    for (int n = 5; n > 0; --n) dq[n] = dq[n - 1];
    dq[0] = static_cast<uint16_t>(to_float(dq_now < 0 ? -dq_now : dq_now) | dq_negative << 10);
    sr2 = sr1;
    sr1 = to_float(sr);
    pk2 = pk1;
    pk1 = pk0;
    return sr;
}

// TONE and TRIGB
void g726::tone_and_transition_detector2(bool tr) {
    td = !tr && a2 < -11776;
}

// FUNCTF, FILTA, FILTB, SUBTC, FILTC and TRIGA
void g726::adaptation_speed_control2(unsigned i, int y, bool tr) {
    const int f = tables[rate_ - 2].f[code_magnitude(i, rate_)];
    dms += ((f << 9) - dms) >> 5;
    dml += ((f << 11) - dml) >> 7;
    const int difference = (dms << 2) - dml;
    const bool settled = (difference < 0 ? -difference : difference) < dml >> 3 && y >= 1536 && !td;
    speed += ((settled ? 0 : 512) - speed) >> 4;
    if (tr) speed = 256;
}

// FUNCTW, FILTD, LIMB and FILTE
void g726::quantizer_scale_factor_adaptation2(unsigned i, int y) {
    const int w = tables[rate_ - 2].w[code_magnitude(i, rate_)];
    yu = std::clamp(y + ((w - y) >> 5), 544, 5120);
    yl += yu + (-yl >> 6);
}

// The decoder's output for uniform PCM: 14 bits, as a 16-bit sample.
int g726::output_limiting(int sr) {
    return std::clamp(sr, -8192, 8191) * 4;
}
