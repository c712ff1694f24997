// Modular powers and inverses. Powers of moduli up to 8192 bits run on arrays on the stack, with a fixed
// window of four exponent bits; larger ones take the same steps on vint values.
#include <algorithm>
#include <array>

#include "callhub/security/limbs.h"
#include "callhub/security/vint.h"

namespace {

constexpr int fast_limbs = 256;
constexpr int window_bits = 4;

// A modulus of k limbs and its Barrett constant mu = floor(b^2k / m), which has k + 1 limbs at most.
struct barrett_modulus {
    int k = 0;
    std::array<uint32_t, fast_limbs + 1> m{};
    std::array<uint32_t, fast_limbs + 2> mu{};
};

using number = std::array<uint32_t, fast_limbs>;
using product = std::array<uint32_t, 2 * fast_limbs + 2>;

void load(const str& digits, uint32_t* to, int count) {
    const limbs::reader in(digits);
    for (int i = 0; i < count; ++i) to[i] = in[i];
}

vint to_vint(const uint32_t* from, int count) {
    str bytes;
    for (int i = count - 1; i >= 0; --i)
        bytes += str(static_cast<unsigned char>(from[i] >> 24), static_cast<unsigned char>(from[i] >> 16),
                     static_cast<unsigned char>(from[i] >> 8), static_cast<unsigned char>(from[i]));
    return vint(bytes);
}

void multiply(const uint32_t* a, const uint32_t* b, int k, uint32_t* out) {
    std::fill_n(out, 2 * k, 0);
    for (int i = 0; i < k; ++i) {
        uint64_t carry = 0;
        const uint64_t factor = a[i];
        for (int j = 0; j < k; ++j) {
            carry += factor * b[j] + out[i + j];
            out[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        out[i + k] = static_cast<uint32_t>(carry);
    }
}

// A square needs each cross product once, doubled.
void square(const uint32_t* a, int k, uint32_t* out) {
    std::fill_n(out, 2 * k, 0);
    for (int i = 0; i < k; ++i) {
        uint64_t carry = 0;
        const uint64_t factor = a[i];
        for (int j = i + 1; j < k; ++j) {
            carry += factor * a[j] + out[i + j];
            out[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        out[i + k] = static_cast<uint32_t>(carry);
    }
    uint32_t top = 0;
    for (int i = 0; i < 2 * k; ++i) {
        const uint32_t next = out[i] >> 31;
        out[i] = out[i] << 1 | top;
        top = next;
    }
    uint64_t carry = 0;
    for (int i = 0; i < k; ++i) {
        carry += uint64_t{a[i]} * a[i] + out[2 * i];
        out[2 * i] = static_cast<uint32_t>(carry);
        carry >>= 32;
        carry += out[2 * i + 1];
        out[2 * i + 1] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
}

// x mod m for x of 2k limbs (Handbook of Applied Cryptography 14.42). q2 is formed only from the partial
// products that reach limb k - 1, which makes q3 at most one too small; the last loop makes up for it.
void reduce(const uint32_t* x, const barrett_modulus& modulus, uint32_t* out) {
    const int k = modulus.k;
    const uint32_t* q1 = x + (k - 1); // k + 1 limbs
    product q2{};
    for (int i = 0; i <= k; ++i) {
        uint64_t carry = 0;
        const uint64_t factor = q1[i];
        for (int j = std::max(0, k - 1 - i); j <= k; ++j) {
            carry += factor * modulus.mu[j] + q2[i + j];
            q2[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        q2[i + k + 1] = static_cast<uint32_t>(carry);
    }
    const uint32_t* q3 = q2.data() + (k + 1); // k + 1 limbs
    std::array<uint32_t, fast_limbs + 1> r2{};
    for (int i = 0; i <= k; ++i) {
        uint64_t carry = 0;
        const uint64_t factor = q3[i];
        for (int j = 0; i + j <= k; ++j) {
            carry += factor * modulus.m[j] + r2[i + j];
            r2[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
    }
    std::array<uint32_t, fast_limbs + 1> r{};
    uint32_t borrow = 0;
    for (int i = 0; i <= k; ++i) {
        const uint64_t difference = uint64_t{x[i]} - r2[i] - borrow;
        r[i] = static_cast<uint32_t>(difference);
        borrow = difference >> 63;
    }
    for (;;) {
        bool smaller = false;
        for (int i = k; i >= 0; --i)
            if (r[i] != modulus.m[i]) {
                smaller = r[i] < modulus.m[i];
                break;
            }
        if (smaller) break;
        borrow = 0;
        for (int i = 0; i <= k; ++i) {
            const uint64_t difference = uint64_t{r[i]} - modulus.m[i] - borrow;
            r[i] = static_cast<uint32_t>(difference);
            borrow = difference >> 63;
        }
    }
    std::copy_n(r.data(), k, out);
}

barrett_modulus prepare(const vint& m, const vint& mu) {
    barrett_modulus modulus;
    modulus.k = m.count_digits();
    load(m.limbs(), modulus.m.data(), modulus.k + 1);
    load(mu.limbs(), modulus.mu.data(), modulus.k + 2);
    return modulus;
}

// Left to right over fixed windows of the exponent, with the first 15 powers of the base at hand.
vint fast_pow(const vint& base, const vint& exponent, const barrett_modulus& modulus) {
    const int k = modulus.k;
    product wide{};
    std::array<number, 1 << window_bits> powers{};
    powers[0][0] = 1;
    load(base.limbs(), powers[1].data(), k);
    for (int w = 2; w < 1 << window_bits; ++w) {
        multiply(powers[w - 1].data(), powers[1].data(), k, wide.data());
        reduce(wide.data(), modulus, powers[w].data());
    }
    const limbs::reader e(exponent.limbs());
    number result = powers[0];
    bool started = false;
    for (int position = (exponent.count_bits() + window_bits - 1) / window_bits * window_bits - window_bits;
         position >= 0; position -= window_bits) {
        if (started)
            for (int s = 0; s < window_bits; ++s) {
                square(result.data(), k, wide.data());
                reduce(wide.data(), modulus, result.data());
            }
        const unsigned window = e[position / 32] >> (position % 32) & ((1u << window_bits) - 1);
        if (window == 0) continue;
        if (started) {
            multiply(result.data(), powers[window].data(), k, wide.data());
            reduce(wide.data(), modulus, result.data());
        } else {
            result = powers[window];
            started = true;
        }
    }
    return to_vint(result.data(), k);
}

} // namespace

vint vint::barrett_mu(const vint& m) {
    return (one << (64 * m.count_digits())) / m.magnitude();
}

// Handbook of Applied Cryptography 14.42, with b = 2^32.
vint vint::barrett_reduction(const vint& x, const vint& m, const vint& mu) {
    const int k = m.count_digits();
    const vint q3 = ((x >> (32 * (k - 1))) * mu) >> (32 * (k + 1));
    const limbs::reader low_x(x.digits), quotient(q3.digits), modulus(m.digits);
    limbs::writer r1(k + 1), r2(k + 1);
    for (int i = 0; i <= k; ++i) r1.set(i, low_x[i]);
    for (int i = 0; i < quotient.count && i <= k; ++i) {
        uint64_t carry = 0;
        for (int j = 0; i + j <= k; ++j) {
            carry += uint64_t{quotient[i]} * modulus[j] + r2[i + j];
            r2.set(i + j, static_cast<uint32_t>(carry));
            carry >>= 32;
        }
    }
    vint r = from(r1.result(), false) - from(r2.result(), false);
    if (r.negative) r = r + (one << (32 * (k + 1)));
    const vint magnitude = m.magnitude();
    while (r >= magnitude) r = r - magnitude;
    return r;
}

vint vint::exptmod(const vint& base, const vint& exponent, const vint& modulus) {
    if (modulus.is_zero()) return zero;
    if (exponent.is_zero()) return one;
    return base.mod_pow(exponent, modulus);
}

vint vint::mod_pow(const vint& exponent, const vint& modulus) const {
    if (modulus.is_zero()) return zero;
    return mod_pow(exponent, modulus, barrett_mu(modulus));
}

vint vint::mod_pow(const vint& exponent, const vint& modulus, const vint& mu) const {
    const vint m = modulus.magnitude();
    if (m.is_zero()) return zero;
    vint x = *this % m;
    if (x.negative) x = x + m;
    if (m.count_digits() <= fast_limbs) return fast_pow(x, exponent, prepare(m, mu));

    // Right to left, squaring as it goes; once the square is 1 every later factor is 1 too.
    vint result = one;
    const int bits = exponent.count_bits();
    const limbs::reader e(exponent.digits);
    for (int i = 0; i < bits; ++i) {
        if (e[i / 32] >> (i % 32) & 1) result = barrett_reduction(result * x, m, mu);
        x = barrett_reduction(x * x, m, mu);
        if (x == one) break;
    }
    return result;
}

// Handbook of Applied Cryptography 14.61, binary extended Euclid; x Ua + y Ub = u and x Va + y Vb = v hold
// throughout.
vint vint::invmod(const vint& m) const {
    if (m.negative || m.is_zero()) return zero;
    if (m.is_odd()) return fast_invmod(m);
    const vint x = *this, y = m;
    if (!x.is_odd()) return zero;
    vint u = x, v = y, ua = one, ub = zero, va = zero, vb = one;
    do {
        while (!u.is_zero() && !u.is_odd()) {
            u = u >> 1;
            if (ua.is_odd() || ub.is_odd()) {
                ua = ua + y;
                ub = ub - x;
            }
            ua = ua >> 1;
            ub = ub >> 1;
        }
        while (!v.is_zero() && !v.is_odd()) {
            v = v >> 1;
            if (va.is_odd() || vb.is_odd()) {
                va = va + y;
                vb = vb - x;
            }
            va = va >> 1;
            vb = vb >> 1;
        }
        if (u >= v) {
            u = u - v;
            ua = ua - va;
            ub = ub - vb;
        } else {
            v = v - u;
            va = va - ua;
            vb = vb - ub;
        }
    } while (!u.is_zero());
    if (!(v == one)) return zero;
    while (va.negative) va = va + m;
    while (va >= m) va = va - m;
    return va;
}

vint vint::fast_invmod(const vint& m) const {
    if (is_zero() || m.is_zero()) return zero;
    const vint x = m.magnitude();
    vint u = x, v = *this % x, ub = zero, vb = one;
    if (v.negative) v = v + x;
    if (v.is_zero()) return zero;
    do {
        while (!u.is_odd()) {
            u = u >> 1;
            if (ub.is_odd()) ub = ub - x;
            ub = ub >> 1;
        }
        while (!v.is_odd()) {
            v = v >> 1;
            if (vb.is_odd()) vb = vb - x;
            vb = vb >> 1;
        }
        if (u >= v) {
            u = u - v;
            ub = ub - vb;
        } else {
            v = v - u;
            vb = vb - ub;
        }
    } while (!u.is_zero());
    if (!(v == one)) return zero;
    while (vb.negative) vb = vb + x;
    while (vb >= x) vb = vb - x;
    return vb;
}
