// The big integers against GMP.
#include <random>

#include <gmp.h>

#include "callhub/security/vint.h"
#include "tests/unit/support/support.h"

namespace {

// Owns one mpz_t from construction to destruction. Copying is deleted because a copied struct
// would share the limb pointer, and both destructors would then clear the same memory.
class gmp_number {
public:
    gmp_number() { mpz_init(value); }
    // Delegating to the default constructor means value is initialised before mpz_import writes to
    // it. The bytes go in most significant first and carry only the magnitude, so the sign is
    // added afterwards: -256 is imported as 01 00 and then negated.
    explicit gmp_number(const vint& from) : gmp_number() {
        const str bytes = from.serialize();
        mpz_import(value, bytes.length(), 1, 1, 1, 0, bytes.cbuffer());
        if (from.is_negative()) mpz_neg(value, value);
    }
    ~gmp_number() { mpz_clear(value); }
    gmp_number(const gmp_number&) = delete;

    std::string hex() const {
        // With a null buffer GMP allocates the text itself, by default with malloc, so free is its
        // counterpart. A negative number begins with a minus sign and zero is "0", so comparing
        // two texts compares signs as well.
        char* text = mpz_get_str(nullptr, 16, value);
        std::string result(text);
        free(text);
        return result;
    }

    mpz_t value;
};

std::string hex(const vint& v) {
    return gmp_number(v).hex();
}

// Random magnitudes of up to `limbs` limbs, with runs of all-ones and all-zero limbs mixed in.
vint random_vint(std::mt19937& random, int limbs, bool may_be_negative = true) {
    // The count runs from 0 to limbs inclusive. At 0 the byte string stays empty, which yields the
    // value zero, so callers that divide by the result have to test for it.
    const int count = random() % (limbs + 1);
    str bytes;
    for (int i = 0; i < count; ++i) {
        uint32_t limb = random();
        if (random() % 4 == 0) limb = 0xffffffff;
        // This comes after the all-ones choice and overrides it. A zero first limb makes the
        // number shorter than count suggests.
        if (random() % 8 == 0) limb = 0;
        bytes += str(limb >> 24 & 0xff, limb >> 16 & 0xff, limb >> 8 & 0xff, limb & 0xff);
    }
    const vint value(bytes);
    // When may_be_negative is false, && stops before drawing, so the flag also changes how many
    // numbers are taken from the generator. Zero may be subtracted from zero here, which has to
    // give a zero without a sign.
    return may_be_negative && random() % 3 == 0 ? vint::zero - value : value;
}

TEST(vint, converts_bytes_both_ways) {
    EXPECT_TRUE(vint(from_hex("00000100")) == vint(256));
    EXPECT_EQ(vint(from_hex("00000100")).serialize(), from_hex("0100"));
    EXPECT_EQ(vint::zero.serialize(), str());
    EXPECT_EQ(vint(-5).value(), -5);
    // The leading byte 01 adds one bit and the nine bytes after it 72, so 73 in all; that is more
    // than two 32-bit digits hold, hence three below.
    EXPECT_EQ(vint(from_hex("0102030405060708090a")).count_bits(), 73);
    EXPECT_EQ(vint(from_hex("0102030405060708090a")).count_digits(), 3);
}

TEST(vint, has_truncated_division_and_a_zero_that_is_never_negative) {
    EXPECT_TRUE(vint(7) % vint(7) == 0);
    EXPECT_TRUE(vint(7) / vint(7) == 1);
    EXPECT_TRUE((vint::one << 32) % vint(1) == 0);
    EXPECT_TRUE(vint(5) / (vint::one << 32) == 0);
    // Truncation rounds the quotient towards zero: -7 / 3 is -2, and -2 * 3 + -1 gives -7 back.
    // Rounding down would give -3 and a remainder of 2.
    EXPECT_TRUE(vint(-7) % vint(3) == -1);
    EXPECT_TRUE(vint(-7) / vint(3) == -2);
    // Each of these results has an operand with a minus sign or cancels to nothing. -6 / 7, for
    // example, truncates to 0 and must drop the sign that the operands would give it.
    for (const vint& zero : {vint(-7) % vint(7), vint(0) * vint(-5), vint(-6) / vint(7), vint(5) - vint(5)}) {
        EXPECT_FALSE(zero.is_negative());
        EXPECT_TRUE(zero == 0);
    }
    // Division by zero is defined here: quotient and remainder are both 0, with no trap or
    // exception.
    EXPECT_TRUE(vint(9) / vint(0) == 0);
    EXPECT_TRUE(vint(9) % vint(0) == 0);
    EXPECT_FALSE(vint(5) > vint(5));
    EXPECT_FALSE(vint(-5) > vint(-5));
    EXPECT_TRUE(vint(-5) >= vint(-5));
    EXPECT_TRUE(vint(-6) < vint(-5));
    EXPECT_TRUE(vint(7) / 2 == 3);
    EXPECT_TRUE(vint(5) >> 0 == 5);
}

TEST(vint, agrees_with_gmp_on_the_four_operations_and_shifts) {
    // The standard fixes the output of mt19937 for a given seed, so a failing round comes back on
    // the next run.
    std::mt19937 random(7);
    gmp_number expected;
    for (int round = 0; round < 3000; ++round) {
        const vint a = random_vint(random, 40), b = random_vint(random, 20);
        const gmp_number ga(a), gb(b);
        mpz_add(expected.value, ga.value, gb.value);
        ASSERT_EQ(hex(a + b), expected.hex());
        mpz_sub(expected.value, ga.value, gb.value);
        ASSERT_EQ(hex(a - b), expected.hex());
        mpz_mul(expected.value, ga.value, gb.value);
        ASSERT_EQ(hex(a * b), expected.hex());
        // GMP raises a division by zero error for a zero divisor, which would end the whole test
        // program.
        if (!b.is_zero()) {
            mpz_tdiv_q(expected.value, ga.value, gb.value);
            ASSERT_EQ(hex(a / b), expected.hex()) << hex(a) << " / " << hex(b);
            // GMP's remainder takes the dividend's sign; ours is negative when exactly one operand is.
            mpz_tdiv_r(expected.value, ga.value, gb.value);
            mpz_abs(expected.value, expected.value);
            // For 7 and -3 GMP leaves 1 and -1 is expected here; for -7 and -3 GMP leaves -1 and 1
            // is expected. A remainder of 0 is unaffected, since negating it in GMP gives 0 again.
            if (a.is_negative() != b.is_negative()) mpz_neg(expected.value, expected.value);
            ASSERT_EQ(hex(a % b), expected.hex()) << hex(a) << " % " << hex(b);
        }
        // Shifts from 0 to 99 cover no shift, shifts inside a limb, exact multiples of 32 and
        // shifts across several limbs.
        const int shift = random() % 100;
        mpz_mul_2exp(expected.value, ga.value, shift);
        ASSERT_EQ(hex(a << shift), expected.hex());
        // The tdiv form rounds towards zero, so a negative number shifted right loses magnitude
        // bits only: -5 >> 1 is -2, where an arithmetic shift would give -3.
        mpz_tdiv_q_2exp(expected.value, ga.value, shift);
        ASSERT_EQ(hex(a >> shift), expected.hex());
        ASSERT_EQ(a > b, mpz_cmp(ga.value, gb.value) > 0);
    }
}

TEST(vint, multiplies_all_ones_limbs_without_losing_carries) {
    // 256 bytes of ff make 64 full limbs, the value 2^2048 - 1, so each partial product in the
    // square is as large as it can be.
    const vint ones(str('\xff', 4 * 64));
    gmp_number g(ones), expected;
    mpz_mul(expected.value, g.value, g.value);
    EXPECT_EQ(hex(ones * ones), expected.hex());
    // The modulus is 2 less than the base, so the base must be reduced first and the power equals
    // 2^65537 modulo it. The temporary gmp_number objects live until the end of the full
    // expression, which keeps their limbs valid during the call.
    mpz_powm(expected.value, g.value, gmp_number(vint(65537)).value, gmp_number(ones - vint(2)).value);
    EXPECT_EQ(hex(vint::exptmod(ones, vint(65537), ones - vint(2))), expected.hex());
}

TEST(vint, computes_modular_powers_as_gmp_does) {
    EXPECT_TRUE(vint::exptmod(vint(7), vint::zero, vint(13)) == 1);
    // 4^13 is 67108864, and 497 * 135027 is 67108419, which leaves 445.
    EXPECT_TRUE(vint::exptmod(vint(4), vint(13), vint(497)) == 445);
    EXPECT_TRUE(vint::exptmod(vint(1), vint(12345), vint(497)) == 1);
    EXPECT_TRUE(vint::exptmod(vint(4), vint(13), vint::zero) == 0) << "a zero modulus gives 0";
    EXPECT_TRUE(vint::exptmod(vint(4), vint(13), vint(1)) == 0);

    std::mt19937 random(11);
    gmp_number expected;
    for (int round = 0; round < 200; ++round) {
        const vint base = random_vint(random, 40, false), exponent = random_vint(random, 8, false);
        // Odd rounds take moduli of up to 32 limbs and even rounds of up to 3, so short moduli
        // meet bases many times their length.
        vint modulus = random_vint(random, round % 2 ? 32 : 3, false);
        if (modulus.is_zero()) continue;
        mpz_powm(expected.value, gmp_number(base).value, gmp_number(exponent).value,
                 gmp_number(modulus).value);
        // An exponent of zero is expected to give 1 whatever the modulus, while GMP reduces that 1
        // as well and gives 0 for a modulus of 1.
        ASSERT_EQ(hex(vint::exptmod(base, exponent, modulus)), exponent.is_zero() ? "1" : expected.hex());
    }
}

TEST(vint, takes_the_slow_path_for_moduli_beyond_the_stack_arrays) {
    std::mt19937 random(5);
    // The added power sets a floor of 2^8320, so the modulus has at least 261 limbs however short
    // the random part turns out.
    const vint modulus = random_vint(random, 300, false) + (vint::one << (32 * 260));
    const vint base = random_vint(random, 250, false), exponent(from_hex("0100ff03"));
    gmp_number expected;
    mpz_powm(expected.value, gmp_number(base).value, gmp_number(exponent).value, gmp_number(modulus).value);
    EXPECT_EQ(hex(vint::exptmod(base, exponent, modulus)), expected.hex());
}

TEST(vint, reduces_by_barrett_for_every_remainder) {
    std::mt19937 random(3);
    for (int round = 0; round < 200; ++round) {
        // Adding 2^1023 gives m at least 1024 bits. The sum can also carry past 2^1024 and need a
        // 33rd limb.
        const vint m = random_vint(random, 32, false) + (vint::one << 1023);
        const vint mu = vint::barrett_mu(m);
        const vint r = random_vint(random, 32, false) % m;
        // With q and r both below m, m * q + r is at most m * m - 1. Barrett reduction relies on
        // that bound, and r is then the one right remainder.
        const vint q = random_vint(random, 32, false) % m;
        EXPECT_TRUE(vint::barrett_reduction(m * q + r, m, mu) == r);
    }
}

TEST(vint, finds_inverses_where_they_exist) {
    // 3 * 5 is 15, or 1 modulo 7, and 3 * 3 is 9, or 1 modulo 8. Where there is no inverse the
    // answer is 0, as for 2 and 8 with their common factor 2; a negative modulus gets 0 too.
    EXPECT_TRUE(vint(3).invmod(vint(7)) == 5);
    EXPECT_TRUE(vint(3).invmod(vint(8)) == 3);
    EXPECT_TRUE(vint(2).invmod(vint(8)) == 0);
    EXPECT_TRUE(vint(0).invmod(vint(7)) == 0);
    EXPECT_TRUE(vint(3).invmod(vint(-7)) == 0);

    std::mt19937 random(9);
    gmp_number expected;
    for (int round = 0; round < 200; ++round) {
        const vint a = random_vint(random, 16, false), m = random_vint(random, 16, false);
        // GMP does not define an inverse modulo 0, and modulo 1 all numbers are congruent to 0, so
        // whether an inverse exists there is a matter of convention.
        if (m.is_zero() || m == 1) continue;
        // GMP leaves the result undefined when it returns 0, so expected is read only where an
        // inverse exists.
        const bool exists = mpz_invert(expected.value, gmp_number(a).value, gmp_number(m).value);
        ASSERT_EQ(hex(a.invmod(m)), exists ? expected.hex() : "0") << hex(a) << " mod " << hex(m);
    }
}

} // namespace
