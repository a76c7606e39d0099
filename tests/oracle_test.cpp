// Exact big integers (GMP) and correctly rounded big floats (MPFR) as the
// independent oracle: the stored constants, the engine's phase, and the
// true digits of every hit below the program's limit.
#include "candidates.h"
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "hit_fixture.h"
#include "hits.h"
#include "powers_of_ten.h"
#include "search.h"
#include "wide.h"

#include "mpfr_oracle.h"

#include <gmp.h>
#include <mpfr.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace torvane::detail;
using torvane::Hit;

namespace {

// Up to here F(K) itself is formed (about 20 million digits at the top).
constexpr uint32_t ExactBound = 100000000u;

struct TrueEnds {
    uint32_t first9;
    uint32_t last9;
};

TrueEnds ExactEnds(uint32_t k)
{
    mpz_t f;
    mpz_t q;
    mpz_init(f);
    mpz_init(q);
    mpz_fib_ui(f, k);
    const uint32_t last9 = static_cast<uint32_t>(mpz_fdiv_ui(f, 1000000000ul));
    // mpz_sizeinbase may count one digit too many; divide, then correct.
    size_t digits = mpz_sizeinbase(f, 10);
    uint32_t first9 = 0;
    if (digits <= 9) {
        first9 = static_cast<uint32_t>(mpz_get_ui(f));
    } else {
        mpz_ui_pow_ui(q, 10, digits - 9);
        mpz_tdiv_q(q, f, q);
        if (mpz_cmp_ui(q, 100000000ul) < 0) {
            mpz_ui_pow_ui(q, 10, digits - 10);
            mpz_tdiv_q(q, f, q);
        }
        first9 = static_cast<uint32_t>(mpz_get_ui(q));
    }
    mpz_clear(q);
    mpz_clear(f);
    return {first9, last9};
}

// frac(x) * 2^64 for x = sign * log10(value) * factor, exactly enough.
uint64_t PhaseWords(mpfr_t x)
{
    mpfr_frac(x, x, MPFR_RNDN);
    if (mpfr_sgn(x) < 0)
        mpfr_add_ui(x, x, 1, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 64, MPFR_RNDN);
    mpz_t z;
    mpz_init(z);
    mpfr_get_z(z, x, MPFR_RNDD);
    uint64_t words = 0;
    mpz_export(&words, nullptr, -1, sizeof words, 0, 0, z);
    mpz_clear(z);
    return words;
}

TEST(Oracle, RecurrenceMatchesExactLastNine)
{
    uint32_t last = 0;
    uint32_t previous = 1;
    mpz_t f;
    mpz_init(f);
    for (uint32_t k = 1; k <= 5000u; ++k) {
        StepLastNine(last, previous);
        mpz_fib_ui(f, k);
        ASSERT_EQ(last, mpz_fdiv_ui(f, 1000000000ul)) << "K=" << k;
        ASSERT_EQ(FibonacciModPair(k).at, last) << "K=" << k;
    }
    mpz_clear(f);
}

// The 192-bit fractions of log10(phi) and log10(sqrt 5), word by word.
TEST(Oracle, StoredLogarithms)
{
    mpfr_t x;
    mpfr_init2(x, 400);
    mpz_t z;
    mpz_init(z);
    const auto expectWords = [&](const uint64_t (&words)[3], const char* name) {
        mpfr_mul_2ui(x, x, 192, MPFR_RNDN);
        mpfr_get_z(z, x, MPFR_RNDD);
        uint64_t got[3] = {};
        size_t count = 0;
        mpz_export(got, &count, -1, sizeof got[0], 0, 0, z);
        EXPECT_EQ(count, 3u) << name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(words[i], got[2 - i]) << name << ", word " << i;
    };
    mpfr_sqrt_ui(x, 5, MPFR_RNDN);
    mpfr_add_ui(x, x, 1, MPFR_RNDN);
    mpfr_div_2ui(x, x, 1, MPFR_RNDN);
    mpfr_log10(x, x, MPFR_RNDN);
    expectWords(Log10PhiFraction, "log10(phi)");
    mpfr_set_ui(x, 5, MPFR_RNDN);
    mpfr_log10(x, x, MPFR_RNDN);
    mpfr_div_2ui(x, x, 1, MPFR_RNDN);
    expectWords(Log10Sqrt5Fraction, "log10(sqrt 5)");
    mpz_clear(z);
    mpfr_clear(x);
}

// The table of 10^(8 + i / 1024) the filter and torvane-range's fast path
// share: each entry within 2^-52 of its value, as their error bounds take,
// and the double nearest it, on every target (a long double that is a plain
// double, as on 32-bit ARM, made most entries an ulp or two off).
TEST(Oracle, PowersOfTenTable)
{
    mpfr_t exact, got;
    mpfr_inits2(200, exact, got, static_cast<mpfr_ptr>(nullptr));
    for (int i = 0; i < (1 << powers_of_ten::IndexBits); ++i) {
        mpfr_set_ui(exact, static_cast<unsigned long>(i), MPFR_RNDN);
        mpfr_div_2ui(exact, exact, powers_of_ten::IndexBits, MPFR_RNDN);
        mpfr_add_ui(exact, exact, 8, MPFR_RNDN);
        mpfr_exp10(exact, exact, MPFR_RNDN);
        EXPECT_EQ(powers_of_ten::Leading.value[i], mpfr_get_d(exact, MPFR_RNDN)) << "i=" << i;
        mpfr_set_d(got, powers_of_ten::Leading.value[i], MPFR_RNDN);
        mpfr_div(got, got, exact, MPFR_RNDN);
        mpfr_sub_ui(got, got, 1, MPFR_RNDN);
        EXPECT_LE(std::fabs(mpfr_get_d(got, MPFR_RNDN)), std::ldexp(1.0, -52)) << "i=" << i;
    }
    mpfr_clears(exact, got, static_cast<mpfr_ptr>(nullptr));
}

// FirstNinePhase within 3 units of 2^-64 of frac(K log10(phi) - log10(sqrt 5))
// for K across the 64-bit range.
TEST(Oracle, PhaseAcrossThe64BitRange)
{
    mpfr_t phi, root, t;
    mpfr_inits2(400, phi, root, t, static_cast<mpfr_ptr>(nullptr));
    mpfr_sqrt_ui(root, 5, MPFR_RNDN);
    mpfr_add_ui(phi, root, 1, MPFR_RNDN);
    mpfr_div_2ui(phi, phi, 1, MPFR_RNDN);
    mpfr_log10(phi, phi, MPFR_RNDN);
    mpfr_log10(root, root, MPFR_RNDN);
    std::vector<uint64_t> ks = {0, 1, 541, 329468, 999999998, 0x7FFFFFFF, LastNinePeriod, UINT64_MAX};
    for (uint64_t k = 12345, step = 1; ks.size() < 300; step = step * 3 + 1, k += step * 0x9E3779B9u)
        ks.push_back(k);
    for (const uint64_t k : ks) {
        mpfr_set_ui(t, static_cast<unsigned long>(k >> 32), MPFR_RNDN);
        mpfr_mul_2ui(t, t, 32, MPFR_RNDN);
        mpfr_add_ui(t, t, static_cast<unsigned long>(k & 0xFFFFFFFFu), MPFR_RNDN);
        mpfr_mul(t, t, phi, MPFR_RNDN);
        mpfr_sub(t, t, root, MPFR_RNDN);
        const uint64_t exact = PhaseWords(t);
        const int64_t difference = static_cast<int64_t>(FirstNinePhase(k) - exact);
        EXPECT_LE(difference < 0 ? -difference : difference, 3) << "K=" << k;
    }
    mpfr_clears(phi, root, t, static_cast<mpfr_ptr>(nullptr));
}

// The fixture is the truth: every Last9 is F(K) mod 10^9, every First9 the
// true first nine digits, by MPFR for all and by GMP's exact F(K) below
// ExactBound. With the scan tests holding the engine's hits to the fixture,
// a changed constant anywhere fails here or there.
TEST(Oracle, EveryHitBelowTheLimitHasTheTrueDigits)
{
    uint32_t exact = 0;
    for (const torvane::Hit& h : HitsBelowSearchLimit) {
        EXPECT_EQ(FibonacciModPair(h.k).at, h.last9) << "K=" << h.k;
        const TrueFirstNine truth = TrueFirstNineOf(h.k);
        EXPECT_GT(truth.distance, Undecided) << "K=" << h.k;
        EXPECT_EQ(truth.first9, h.first9) << "K=" << h.k;
        if (h.k < ExactBound) {
            const TrueEnds ends = ExactEnds(h.k);
            EXPECT_EQ(ends.first9, h.first9) << "K=" << h.k;
            EXPECT_EQ(ends.last9, h.last9) << "K=" << h.k;
            ++exact;
        }
    }
    EXPECT_EQ(exact, 15u);
}

// The two oracles agree, and the named K the estimate must get right: a 0
// in the true first nine, the narrowest margin of any hit, the last hit.
TEST(Oracle, NamedKAgainstBothOracles)
{
    for (const uint32_t k : {541u, 329468u, 6496145u, 21552527u}) {
        EXPECT_EQ(TrueFirstNineOf(k).first9, ExactEnds(k).first9) << "K=" << k;
        EXPECT_EQ(EstimateFirst9(k), ExactEnds(k).first9) << "K=" << k;
    }
    for (const uint32_t k : {167981530u, 654145054u, 993812068u})
        EXPECT_EQ(EstimateFirst9(k), TrueFirstNineOf(k).first9) << "K=" << k;
    EXPECT_EQ(TrueFirstNineOf(167981530u).first9, 162478540u);
}

// The 128-bit products and quotients every exact count is built on, against
// GMP: where the compiler has no 128-bit integer (32-bit ARM) they are the
// portable code of wide.h, which no other target runs.
TEST(Wide, ProductsAndQuotientsAreGmps)
{
    const auto big = [](uint64_t high, uint64_t low, mpz_t out) {
        const uint64_t words[2] = {low, high};
        mpz_import(out, 2, -1, sizeof words[0], 0, 0, words);
    };
    const auto words = [](const mpz_t value) {
        uint64_t w[2] = {0, 0};
        size_t count = 0;
        mpz_export(w, &count, -1, sizeof w[0], 0, 0, value);
        return U128{w[1], w[0]};
    };
    std::vector<uint64_t> values = {0, 1, 2, 0xFFFFFFFFu, uint64_t{1} << 32, (uint64_t{1} << 32) + 1,
                                    uint64_t{1} << 63, UINT64_MAX - 1, UINT64_MAX};
    std::mt19937_64 random(104);
    while (values.size() < 400)
        values.push_back(random() >> (random() % 64));
    mpz_t x, y, z, q, r;
    mpz_inits(x, y, z, q, r, static_cast<mpz_ptr>(nullptr));
    for (const uint64_t a : values)
        for (size_t j = 0; j < values.size(); j += 7) {
            const uint64_t b = values[j];
            big(0, a, x);
            big(0, b, y);
            mpz_mul(z, x, y);
            const U128 want = words(z), got = Multiply64(a, b);
            ASSERT_TRUE(got.high == want.high && got.low == want.low) << a << " * " << b;
            if (b == 0)
                continue;
            // high < divisor: a mod b above, any low word below.
            const uint64_t high = a % b, low = values[(j * 31 + 5) % values.size()] ^ a;
            big(high, low, z);
            mpz_fdiv_qr(q, r, z, y);
            const Quotient64 division = Divide128By64(high, low, b);
            ASSERT_EQ(words(q).low, division.quotient) << high << ":" << low << " / " << b;
            ASSERT_EQ(words(q).high, 0u);
            ASSERT_EQ(words(r).low, division.remainder) << high << ":" << low << " / " << b;
        }
    mpz_clears(x, y, z, q, r, static_cast<mpz_ptr>(nullptr));
}

} // namespace
