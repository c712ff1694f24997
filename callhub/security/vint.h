// Signed integers of any size, for RSA: big-endian bytes in and out, the four operations, shifts, modular
// powers by Barrett reduction and modular inverses. Nothing here runs in constant time.
//
// The magnitude is a str of 32-bit limbs, least significant first, each stored low byte first; the top limb
// is never zero, so zero is the empty string. Zero is never negative.
#pragma once

#include "runtime/string/str.h"

class vint {
public:
    static const vint zero, one;
    static constexpr int limb_bytes = 4;

    vint() = default;
    vint(int value);                            // NOLINT: a number is a vint
    explicit vint(const str& big_endian_bytes); // leading zero bytes don't matter

    str serialize() const; // big-endian, no leading zero byte, no sign; zero gives the empty string
    int count_digits() const { return digits.length() / limb_bytes; }
    int count_bits() const;
    int value() const; // the lowest limb, with the sign
    bool is_zero() const { return digits.empty(); }
    bool is_odd() const { return digits[0] & 1; }
    bool is_negative() const { return negative; }
    const str& limbs() const { return digits; }

    friend vint operator+(const vint& a, const vint& b);
    friend vint operator-(const vint& a, const vint& b);
    friend vint operator*(const vint& a, const vint& b);
    // Truncated toward zero; each of quotient and remainder is negative when exactly one operand is. By zero,
    // both are zero.
    friend vint operator/(const vint& a, const vint& b);
    friend vint operator%(const vint& a, const vint& b);
    vint operator/(int n) const;
    vint operator>>(int bits) const;
    vint operator<<(int bits) const;

    bool operator>(const vint& other) const;
    bool operator<(const vint& other) const { return other > *this; }
    bool operator>=(const vint& other) const { return !(other > *this); }
    bool operator==(const vint& other) const { return negative == other.negative && digits == other.digits; }
    bool operator==(int v) const { return *this == vint(v); }

    // On magnitudes alone: limb strings as described above.
    static str simple_add(const str& a, const str& b);
    static str simple_sub(const str& a, const str& b); // a must not be smaller than b
    static str simple_mul(const str& a, const str& b);
    static void simple_div(const str& a, const str& b, str& quotient, str& remainder);
    static str simple_shift(const str& a, int bits); // left when positive, right when negative
    static bool simple_gt(const str& a, const str& b);
    static str simple_strip(const str& a);

    // base^exponent mod modulus; 1 for a zero exponent, 0 for a zero modulus.
    static vint exptmod(const vint& base, const vint& exponent, const vint& modulus);
    vint mod_pow(const vint& exponent, const vint& modulus) const;
    // The same with the modulus' Barrett constant, so that a key pays for its division once.
    vint mod_pow(const vint& exponent, const vint& modulus, const vint& mu) const;
    static vint barrett_mu(const vint& modulus); // floor(b^2k / m), b = 2^32, k limbs in m
    static vint barrett_reduction(const vint& x, const vint& m, const vint& mu); // for 0 <= x < b^2k

    // The inverse modulo m, from 0 to m - 1; 0 when there is none, and for a negative m.
    vint invmod(const vint& m) const;
    vint fast_invmod(const vint& m) const; // for odd m

private:
    static vint from(str digits, bool negative);
    vint magnitude() const { return from(digits, false); }
    vint negated() const { return from(digits, !negative); }

    bool negative = false;
    str digits;
};
