#include "voxpipe/codec/g722.h"

#include <algorithm>

namespace {

constexpr int clamp16(int value) {
    return std::clamp(value, -32768, 32767);
}

// The QMF coefficients; the filter is symmetric, so the odd ones are the even ones backwards.
constexpr int qmf_even[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};
constexpr int qmf_odd[12] = {-11, 53, -156, 362, -805, 3876, 951, -210, 32, 12, -11, 3};

// Lower band: decision levels of the 6-bit quantizer, and its codes for negative and positive differences.
constexpr int q6[31] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,
                        473,  530,  587,  650,  714,  786,  858,  940,  1023, 1121, 1219,
                        1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0};
constexpr int iln[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                         18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
constexpr int ilp[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                         46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
constexpr int ihn[3] = {0, 1, 0};
constexpr int ihp[3] = {0, 3, 2};

// Inverse quantizers: 4 bits for the lower band's predictor, 6 bits for its output, 2 bits for the higher.
constexpr int qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                         20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int qm6[64] = {-136,   -136,   -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280,
                         -11192, -10232, -9360, -8576, -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
                         -4008,  -3576,  -3168, -2776, -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
                         21904,  19008,  16704, 14984, 13512,  12280,  11192,  10232,  9360,   8576,   7856,
                         7192,   6576,   6000,  5456,  4944,   4464,   4008,   3576,   3168,   2776,   2400,
                         2032,   1688,   1360,  1040,  728,    432,    136,    -432,   -136};
constexpr int qm2[4] = {-7408, -1616, 7408, 1616};

// Scale factor adaptation: code to log-scale index, its multipliers, and the antilogarithm.
constexpr int rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr int wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr int rh2[4] = {2, 1, 2, 1};
constexpr int wh[3] = {0, -214, 798};
constexpr int ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                         2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                         3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

constexpr int nbl_limit = 18432, nbh_limit = 22528;

// LOGSCL and SCALEL (or their higher-band twins): the new log scale factor, and the scale factor from it.
void adapt_scale(g722::band& band, int weight, int limit, int shift_base) {
    band.nb = std::clamp((band.nb * 127 >> 7) + weight, 0, limit);
    const int antilog = ilb[band.nb >> 6 & 31];
    const int shift = shift_base - (band.nb >> 11);
    band.det = (shift < 0 ? antilog << -shift : antilog >> shift) << 2;
}

int sign_of(int value) {
    return value < 0;
}

} // namespace

int g722::block4::process(int dq) {
    d[0] = dq;
    const int r0 = clamp16(s + dq);  // RECONS
    const int p0 = clamp16(sz + dq); // PARREC

    // UPPOL2
    const bool p_same1 = sign_of(p0) == sign_of(p[1]);
    const bool p_same2 = sign_of(p0) == sign_of(p[2]);
    const int a1_scaled = clamp16(a[1] << 2);
    const int a2_gradient = std::min(p_same1 ? -a1_scaled : a1_scaled, 32767) >> 7;
    const int a2_new = std::clamp(a2_gradient + (p_same2 ? 128 : -128) + (a[2] * 32512 >> 15), -12288, 12288);

    // UPPOL1
    const int a1_limit = clamp16(15360 - a2_new);
    const int a1_new =
        std::clamp(clamp16((p_same1 ? 192 : -192) + (a[1] * 32640 >> 15)), -a1_limit, a1_limit);

    // UPZERO, DELAYA and FILTEZ in one pass from the oldest value: each coefficient is updated with the sign
    // of its old difference, which then moves up one place, and the zero section sums the new pairs.
    const int step = dq == 0 ? 0 : 128;
    const int sign0 = sign_of(dq);
    int zero_section = 0;
#pragma GCC unroll 6
    for (int i = 6; i > 0; --i) {
        b[i] = clamp16((sign_of(d[i]) == sign0 ? step : -step) + (b[i] * 32640 >> 15));
        d[i] = d[i - 1];
        zero_section += b[i] * clamp16(d[i] + d[i]) >> 15;
    }
    r[2] = r[1], r[1] = r0;
    p[2] = p[1], p[1] = p0;
    a[1] = a1_new, a[2] = a2_new;

    // FILTEP and PREDIC
    const int sp = clamp16((a[1] * clamp16(r[1] + r[1]) >> 15) + (a[2] * clamp16(r[2] + r[2]) >> 15));
    sz = clamp16(zero_section);
    s = clamp16(sp + sz);
    return s;
}

int g722::encoder::process(int first, int second) {
    // Transmit QMF. The delay line is kept twice over, so that its 24 samples from the newest on always lie
    // side by side without being moved.
    newest_ = (newest_ + 22) % 24;
    x_[newest_] = x_[newest_ + 24] = second;
    x_[newest_ + 1] = x_[newest_ + 25] = first;
    const int* const x = x_ + newest_;
    int sum_even = 0, sum_odd = 0;
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) {
        sum_even += x[2 * i] * qmf_even[i];
        sum_odd += x[2 * i + 1] * qmf_odd[i];
    }
    const int xl = (sum_even + sum_odd) >> 13;
    const int xh = (sum_even - sum_odd) >> 13;

    // Lower band: SUBTRA, QUANTL, INVQAL
    const int el = clamp16(xl - low_.predictor.s);
    const int wd = el >= 0 ? el : -(el + 1);
    // The first decision level above wd: the levels rise, so a binary search finds it.
    int level = 1;
    for (int step = 16; step > 0; step >>= 1)
        if (level + step <= 30 && wd >= q6[level + step - 1] * low_.det >> 12) level += step;
    const int ilow = el < 0 ? iln[level] : ilp[level];
    const int ril = ilow >> 2;
    const int dlow = low_.det * qm4[ril] >> 15;
    adapt_scale(low_, wl[rl42[ril]], nbl_limit, 8);
    low_.predictor.process(dlow);

    // Higher band: SUBTRA, QUANTH, INVQAH
    const int eh = clamp16(xh - high_.predictor.s);
    const int wdh = eh >= 0 ? eh : -(eh + 1);
    const int mih = wdh >= (564 * high_.det >> 12) ? 2 : 1;
    const int ihigh = eh < 0 ? ihn[mih] : ihp[mih];
    const int dhigh = high_.det * qm2[ihigh] >> 15;
    adapt_scale(high_, wh[rh2[ihigh]], nbh_limit, 10);
    high_.predictor.process(dhigh);

    return ihigh << 6 | ilow;
}

int g722::decoder::process(int lower_code, int higher_code) {
    // Lower band: INVQBL for the output, INVQAL for the predictor, LIMIT
    const int ril = lower_code >> 2;
    const int rlow = std::clamp(low_.predictor.s + (low_.det * qm6[lower_code] >> 15), -16384, 16383);
    const int dlow = low_.det * qm4[ril] >> 15;
    adapt_scale(low_, wl[rl42[ril]], nbl_limit, 8);
    low_.predictor.process(dlow);

    // Higher band
    const int dhigh = high_.det * qm2[higher_code] >> 15;
    const int rhigh = std::clamp(high_.predictor.s + dhigh, -16384, 16383);
    adapt_scale(high_, wh[rh2[higher_code]], nbh_limit, 10);
    high_.predictor.process(dhigh);

    // Receive QMF, with delay lines kept twice over as the transmit QMF's
    newest_ = (newest_ + 11) % 12;
    xd_[newest_] = xd_[newest_ + 12] = rlow - rhigh;
    xs_[newest_] = xs_[newest_ + 12] = rlow + rhigh;
    const int* const xd = xd_ + newest_;
    const int* const xs = xs_ + newest_;
    int out_first = 0, out_second = 0;
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) {
        out_first += xd[i] * qmf_even[i];
        out_second += xs[i] * qmf_odd[i];
    }
    return ((out_first >> 12) + (out_second >> 12)) / 2;
}

void g722::encode(int count, const int16_t* samples, uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        const int x = samples[i] / 4;
        out[i] = static_cast<uint8_t>(encoder_.process((x + previous_) / 2, x));
        previous_ = x;
    }
}

// A loud peer can drive the mean of the QMF's pair beyond 14 bits, so the 16-bit sample saturates.
void g722::decode(int count, int16_t* samples, const uint8_t* in) {
    for (int i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(clamp16(decoder_.process(in[i] & 0x3F, in[i] >> 6) * 4));
}
