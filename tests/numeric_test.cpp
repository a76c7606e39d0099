// The numeric core's exact integer work against GMP's: Euclid's algorithm on
// 192-bit fractions step by step, their convergents, the scaled ratios and
// the truncated doubles the floor sums take, for the rotations the engine
// turns by and for random and edge values (powers of two, values that
// divide 2^192, quotients past 64 bits).
#include "candidates.h"
#include "continued_fraction.h"
#include "first_nine.h"
#include "wide192.h"

#include <gtest/gtest.h>
#include <gmp.h>

#include <random>
#include <string>
#include <vector>

using namespace torvane::detail;

namespace {

// Owns one GMP integer for its scope, so that an ASSERT leaving a test early still clears it. It
// starts at zero, which the convergents' recursion below counts on. Copying is deleted: two copies
// would clear the same limbs twice.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    ~Mpz() { mpz_clear(z); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

// The words go in least significant first, so w[0] weighs 1, w[1] 2^64 and w[2] 2^128: U192{{0, 1,
// 0}} becomes 2^64. `out` must be initialised already.
void ToMpz(mpz_t out, const U192& v)
{
    mpz_import(out, 3, -1, sizeof(uint64_t), 0, 0, v.w);
}

// The low 64 bits of a nonnegative value; mpz_get_ui gives only an unsigned
// long's, 32 bits on 32-bit ARM.
uint64_t Low64(const mpz_t v)
{
    // Zero beforehand, because mpz_export writes no word at all for the value zero.
    uint64_t words[1] = {0};
    if (mpz_sizeinbase(v, 2) <= 64)
        mpz_export(words, nullptr, -1, sizeof(uint64_t), 0, 0, v);
    else {
        // A longer value is cut to its low 64 bits first: exported whole it would write past the
        // one word of the array.
        Mpz low;
        mpz_fdiv_r_2exp(low.z, v, 64);
        mpz_export(words, nullptr, -1, sizeof(uint64_t), 0, 0, low.z);
    }
    return words[0];
}

std::string Hex(const U192& v)
{
    Mpz z;
    ToMpz(z.z, v);
    char* text = mpz_get_str(nullptr, 16, z.z);
    std::string s(text);
    // mpz_get_str took the text from GMP's current allocator, which need not be malloc, so it goes
    // back through the matching release function with the size GMP gave it: the digits and the
    // closing null.
    void (*release)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, s.size() + 1);
    return s;
}

bool Equal(const U192& v, const mpz_t z)
{
    Mpz mine;
    ToMpz(mine.z, v);
    return mpz_cmp(mine.z, z) == 0;
}

// The values tried: the engine's rotations, powers of two, values that
// divide 2^192 or nearly do, one, the largest, and random ones of every
// length.
std::vector<U192> Values()
{
    std::vector<U192> values = {
        FromMostSignificantFirst(Log10PhiFraction),
        MultiplyLow(FromMostSignificantFirst(Log10PhiFraction), LastNinePeriod),
        U192{{0, Log10PhiFraction[1], Log10PhiFraction[0]}},
        U192{{1, 0, 0}},
        U192{{3, 0, 0}},
        U192{{0, 0, uint64_t{1} << 63}},
        U192{{0, 1, 0}},
        U192{{0, 0, 1}},
        U192{{UINT64_MAX, UINT64_MAX, UINT64_MAX}},
        U192{{UINT64_MAX, 0, 0}},
        U192{{12345, 0, uint64_t{1} << 40}},
    };
    // A fixed seed, so that every run tries the same values. The lengths go 1, 8, 15 and so on to
    // 190 bits; for 8, the loop below clears bits 8 to 191 and keeps the lowest eight.
    std::mt19937_64 random(28);
    for (int bits = 1; bits <= 192; bits += 7) {
        U192 v{{random(), random(), random()}};
        for (int b = bits; b < 192; ++b)
            v.w[b / 64] &= ~(uint64_t{1} << (b % 64));
        // Zero is no input for EuclidSteps, which throws on it, and a draw cut to a single bit is
        // zero as often as not.
        if ((v.w[0] | v.w[1] | v.w[2]) == 0)
            v.w[0] = 1;
        values.push_back(v);
    }
    return values;
}

// Each step divides the last divisor by the last remainder, starting from 2^192 over x. For x = 3
// the first step has divisor 3 and remainder 1, the second divisor 1, quotient 3 and remainder 0,
// which ends it: two steps.
TEST(ContinuedFraction, EuclidsStepsAreGmpsStepByStep)
{
    for (const U192& x : Values()) {
        SCOPED_TRACE("x = " + Hex(x));
        const std::vector<EuclidStep> steps = EuclidSteps(x);
        Mpz m, a, q, r;
        mpz_set_ui(m.z, 1);
        mpz_mul_2exp(m.z, m.z, 192);
        ToMpz(a.z, x);
        size_t i = 0;
        while (mpz_sgn(a.z) != 0) {
            mpz_fdiv_qr(q.z, r.z, m.z, a.z);
            ASSERT_LT(i, steps.size());
            EXPECT_TRUE(Equal(steps[i].divisor, a.z)) << "step " << i;
            EXPECT_TRUE(Equal(steps[i].remainder, r.z)) << "step " << i;
            // A quotient past 64 bits is expected as UINT64_MAX: for x = 1 the only quotient is
            // 2^192.
            const uint64_t quotient =
                mpz_sizeinbase(q.z, 2) <= 64 ? Low64(q.z) : UINT64_MAX;
            EXPECT_EQ(steps[i].quotient, quotient) << "step " << i;
            // The divisor becomes the next dividend and the remainder the next divisor; what is
            // left in r is overwritten by the next division.
            mpz_swap(m.z, a.z);
            mpz_swap(a.z, r.z);
            ++i;
        }
        EXPECT_EQ(steps.size(), i);
    }
}

// The first term is the integer part: 0, with p = 0 and q = 1. For x = 2^191 the next is a = 2,
// giving 1/2, and the remainder 0 ends the list at two terms. p_(-2) and q_(-1) are the zeros Mpz
// starts with.
TEST(ContinuedFraction, ConvergentsAreGmpsUpToTheirBound)
{
    for (const uint64_t qMax : {uint64_t{10}, uint64_t{1} << 40, (uint64_t{1} << 44) - 1, UINT64_MAX}) {
        for (const U192& x : Values()) {
            SCOPED_TRACE("x = " + Hex(x) + ", q <= " + std::to_string(qMax));
            const std::vector<ContinuedFractionTerm> terms = Convergents(x, qMax);
            // x / 2^192 = [0; a1, a2, ...], p and q by their recursion in GMP.
            Mpz num, den, a, rest, p, q, p1, p2, q1, q2, bound;
            ToMpz(num.z, x);
            mpz_set_ui(den.z, 1);
            mpz_mul_2exp(den.z, den.z, 192);
            mpz_set_ui(p1.z, 1); // p_(-1)
            mpz_set_ui(q2.z, 1); // q_(-2)
            mpz_import(bound.z, 1, -1, sizeof(uint64_t), 0, 0, &qMax);
            size_t k = 0;
            while (mpz_sgn(den.z) != 0) {
                mpz_fdiv_qr(a.z, rest.z, num.z, den.z);
                mpz_mul(p.z, a.z, p1.z);
                mpz_add(p.z, p.z, p2.z);
                mpz_mul(q.z, a.z, q1.z);
                mpz_add(q.z, q.z, q2.z);
                // The first denominator past the bound ends the list and is not counted in k: for
                // x = 1 it is 2^192, so the integer part stands alone.
                if (mpz_cmp(q.z, bound.z) > 0)
                    break;
                ASSERT_LT(k, terms.size());
                // Low64 loses nothing here: q is within a 64-bit bound, p is no larger as x is
                // below 2^192, and a is at most q after the first term.
                EXPECT_EQ(Low64(a.z), terms[k].a) << "k=" << k;
                EXPECT_EQ(Low64(p.z), terms[k].p) << "k=" << k;
                EXPECT_EQ(Low64(q.z), terms[k].q) << "k=" << k;
                mpz_swap(p2.z, p1.z);
                mpz_swap(p1.z, p.z);
                mpz_swap(q2.z, q1.z);
                mpz_swap(q1.z, q.z);
                mpz_swap(num.z, den.z);
                mpz_swap(den.z, rest.z);
                ++k;
            }
            EXPECT_EQ(terms.size(), k);
        }
    }
}

// ScaledRatio(r, m) is held to floor(r 2^128 / m): for 1 and 3 that is 32 hex digits 5.
TEST(ContinuedFraction, ScaledRatiosAndDoublesAreGmps)
{
    const std::vector<U192> values = Values();
    for (size_t i = 0; i < values.size(); ++i) {
        for (size_t j = 0; j < values.size(); ++j) {
            Mpz r, m, expected, mine;
            ToMpz(r.z, values[i]);
            ToMpz(m.z, values[j]);
            // Only r below m gives a ratio below 1, which fits in 128 bits; an equal pair must
            // throw, as checked at the end.
            if (mpz_cmp(r.z, m.z) >= 0)
                continue;
            mpz_mul_2exp(expected.z, r.z, 128);
            mpz_fdiv_q(expected.z, expected.z, m.z);
            const Fixed128 ratio = ScaledRatio(values[i], values[j]);
            ToMpz(mine.z, U192{{ratio.low, ratio.high, 0}});
            EXPECT_EQ(mpz_cmp(mine.z, expected.z), 0) << Hex(values[i]) << " / " << Hex(values[j]);
        }
        Mpz z;
        ToMpz(z.z, values[i]);
        // mpz_get_d rounds toward zero, so 2^192 - 1 must give 2^192 - 2^139, the largest double
        // below it, and not 2^192.
        EXPECT_EQ(TruncatedToDouble(values[i]), mpz_get_d(z.z)) << Hex(values[i]);
    }
    EXPECT_THROW(ScaledRatio(U192{{2, 0, 0}}, U192{{2, 0, 0}}), std::invalid_argument);
    EXPECT_THROW(EuclidSteps(U192{{0, 0, 0}}), std::invalid_argument);
}

} // namespace
