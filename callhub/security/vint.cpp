#include "callhub/security/vint.h"

#include <algorithm>
#include <bit>

#include "callhub/security/limbs.h"

const vint vint::zero;
const vint vint::one(1);

str limbs::writer::result() const {
    return vint::simple_strip(text_);
}

vint vint::from(str digits, bool negative) {
    vint result;
    result.digits = std::move(digits);
    result.negative = negative && !result.digits.empty();
    return result;
}

vint::vint(int v) {
    const uint32_t size = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (size == 0) return;
    limbs::writer out(1);
    out.set(0, size);
    digits = out.result();
    negative = v < 0;
}

vint::vint(const str& bytes) {
    const int length = bytes.length();
    limbs::writer out((length + limb_bytes - 1) / limb_bytes);
    for (int i = 0; i < length; ++i) {
        const int from_bottom = length - 1 - i, limb = from_bottom / limb_bytes;
        out.set(limb, out[limb] | uint32_t{bytes[i]} << (8 * (from_bottom % limb_bytes)));
    }
    digits = out.result();
}

str vint::serialize() const {
    const limbs::reader in(digits);
    const int length = (count_bits() + 7) / 8;
    str out(static_cast<const unsigned char*>(nullptr), length);
    if (length == 0) return out;
    unsigned char* to = out.buffer();
    for (int i = 0; i < length; ++i) {
        const int from_bottom = length - 1 - i;
        to[i] = static_cast<unsigned char>(in[from_bottom / limb_bytes] >> (8 * (from_bottom % limb_bytes)));
    }
    return out;
}

int vint::count_bits() const {
    const limbs::reader in(digits);
    if (in.count == 0) return 0;
    return 32 * (in.count - 1) + std::bit_width(in[in.count - 1]);
}

int vint::value() const {
    const uint32_t low = limbs::reader(digits)[0];
    return static_cast<int>(negative ? 0u - low : low);
}

// Magnitudes

str vint::simple_strip(const str& a) {
    const limbs::reader in(a);
    int top = in.count;
    while (top > 0 && in[top - 1] == 0) --top;
    return top == in.count && a.length() == limb_bytes * top ? a : a.leftstr(limb_bytes * top);
}

bool vint::simple_gt(const str& a, const str& b) {
    const limbs::reader x(a), y(b);
    for (int i = std::max(x.count, y.count) - 1; i >= 0; --i)
        if (x[i] != y[i]) return x[i] > y[i];
    return false;
}

str vint::simple_add(const str& a, const str& b) {
    const limbs::reader x(a), y(b);
    const int count = std::max(x.count, y.count);
    limbs::writer out(count + 1);
    uint64_t carry = 0;
    for (int i = 0; i < count; ++i) {
        carry += uint64_t{x[i]} + y[i];
        out.set(i, static_cast<uint32_t>(carry));
        carry >>= 32;
    }
    out.set(count, static_cast<uint32_t>(carry));
    return out.result();
}

str vint::simple_sub(const str& a, const str& b) {
    const limbs::reader x(a), y(b);
    limbs::writer out(x.count);
    uint32_t borrow = 0;
    for (int i = 0; i < x.count; ++i) {
        const uint64_t difference = uint64_t{x[i]} - y[i] - borrow;
        out.set(i, static_cast<uint32_t>(difference));
        borrow = difference >> 63;
    }
    return out.result();
}

// Each step adds one 64-bit partial product to one limb and the carry, which cannot overflow:
// (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1.
str vint::simple_mul(const str& a, const str& b) {
    const limbs::reader x(a), y(b);
    if (x.count == 0 || y.count == 0) return str();
    limbs::writer out(x.count + y.count);
    for (int i = 0; i < x.count; ++i) {
        uint64_t carry = 0;
        const uint64_t factor = x[i];
        for (int j = 0; j < y.count; ++j) {
            carry += factor * y[j] + out[i + j];
            out.set(i + j, static_cast<uint32_t>(carry));
            carry >>= 32;
        }
        out.set(i + y.count, static_cast<uint32_t>(carry));
    }
    return out.result();
}

str vint::simple_shift(const str& a, int bits) {
    const limbs::reader in(a);
    if (bits == 0 || in.count == 0) return a;
    if (bits > 0) {
        const int whole = bits / 32, rest = bits % 32;
        limbs::writer out(in.count + whole + 1);
        for (int i = 0; i <= in.count; ++i) {
            const uint64_t pair = uint64_t{in[i]} << 32 | (i > 0 ? in[i - 1] : 0);
            out.set(i + whole, static_cast<uint32_t>(pair >> (32 - rest)));
        }
        return out.result();
    }
    const int whole = -bits / 32, rest = -bits % 32;
    if (whole >= in.count) return str();
    limbs::writer out(in.count - whole);
    for (int i = 0; i < out.count; ++i) {
        const uint64_t pair = uint64_t{in[i + whole + 1]} << 32 | in[i + whole];
        out.set(i, static_cast<uint32_t>(pair >> rest));
    }
    return out.result();
}

// Binary long division: the divisor is lined up under the dividend's top bit, then halved step by step and
// taken away wherever it fits, each step giving one bit of the quotient.
void vint::simple_div(const str& a, const str& b, str& quotient, str& remainder) {
    const vint dividend = from(simple_strip(a), false), divisor = from(simple_strip(b), false);
    if (divisor.is_zero()) {
        quotient = remainder = str();
        return;
    }
    const int steps = dividend.count_bits() - divisor.count_bits();
    if (steps < 0) {
        quotient = str();
        remainder = dividend.digits;
        return;
    }
    const limbs::reader d(divisor.digits);
    limbs::writer rest(dividend.count_digits());
    const limbs::reader from_dividend(dividend.digits);
    for (int i = 0; i < rest.count; ++i) rest.set(i, from_dividend[i]);
    limbs::writer q(steps / 32 + 1);
    for (int shift = steps; shift >= 0; --shift) {
        // Compare rest with d << shift, limb by limb from the top, without forming the shifted divisor.
        const int whole = shift / 32, bits = shift % 32;
        const auto shifted = [&](int i) -> uint32_t {
            const int j = i - whole;
            if (j < 0) return 0;
            const uint64_t pair = uint64_t{d[j]} << 32 | (j > 0 ? d[j - 1] : 0);
            return static_cast<uint32_t>(pair >> (32 - bits));
        };
        bool fits = true;
        for (int i = rest.count - 1; i >= 0; --i) {
            const uint32_t left = rest[i], right = shifted(i);
            if (left != right) {
                fits = left > right;
                break;
            }
        }
        if (!fits) continue;
        uint32_t borrow = 0;
        for (int i = whole; i < rest.count; ++i) {
            const uint64_t difference = uint64_t{rest[i]} - shifted(i) - borrow;
            rest.set(i, static_cast<uint32_t>(difference));
            borrow = difference >> 63;
        }
        q.set(shift / 32, q[shift / 32] | 1u << (shift % 32));
    }
    quotient = q.result();
    remainder = rest.result();
}

// Signed arithmetic

vint operator+(const vint& a, const vint& b) {
    if (a.negative == b.negative) return vint::from(vint::simple_add(a.digits, b.digits), a.negative);
    if (vint::simple_gt(b.digits, a.digits))
        return vint::from(vint::simple_sub(b.digits, a.digits), b.negative);
    return vint::from(vint::simple_sub(a.digits, b.digits), a.negative);
}

vint operator-(const vint& a, const vint& b) {
    return a + b.negated();
}

vint operator*(const vint& a, const vint& b) {
    return vint::from(vint::simple_mul(a.digits, b.digits), a.negative != b.negative);
}

vint operator/(const vint& a, const vint& b) {
    str quotient, remainder;
    vint::simple_div(a.digits, b.digits, quotient, remainder);
    return vint::from(quotient, a.negative != b.negative);
}

vint operator%(const vint& a, const vint& b) {
    str quotient, remainder;
    vint::simple_div(a.digits, b.digits, quotient, remainder);
    return vint::from(remainder, a.negative != b.negative);
}

vint vint::operator/(int n) const {
    return n == 2 ? *this >> 1 : *this / vint(n);
}

vint vint::operator>>(int bits) const {
    return bits <= 0 ? *this : from(simple_shift(digits, -bits), negative);
}

vint vint::operator<<(int bits) const {
    return bits <= 0 ? *this : from(simple_shift(digits, bits), negative);
}

bool vint::operator>(const vint& other) const {
    if (negative != other.negative) return other.negative;
    return negative ? simple_gt(other.digits, digits) : simple_gt(digits, other.digits);
}
