// The engine's parts past 2^64 against the tests' own oracles
// (wide_oracles.h): uint128_words against the compiler's 128-bit integer,
// the 320-bit constants against MPFR, the phases of windows' origins, the
// certified first nine of K of every size (its MPFR path on purpose), the
// lattice's points from an origin, and the first nine's sums on 320 bits
// against the scan, the windows' 192-bit sums and GMP's.
#include "wide_oracles.h"

#include "certify.h"
#include "first_ends.h"
#include "first_nine.h"
#include "lattice_parts.h"
#include "origin.h"
#include "sanitized.h"
#include "wide_constants.h"
#include "wide_sums.h"

#include <gtest/gtest.h>

#include <random>

#include "first_count_wide.h"

namespace {

using namespace wide_oracles;
using namespace torvane::detail;
using torvane::uint128_words;

// ---------------------------------------------------------------------------
// uint128_words
// ---------------------------------------------------------------------------

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Native;

Native NativeOf(uint128_words v)
{
    return (static_cast<Native>(v.high()) << 64) | v.low();
}

// The compiler's value as the library's uint128 (which may be either type).
uint128 LibraryOf(Native v)
{
    return torvane::make_uint128(static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v));
}

TEST(Uint128Words, EveryOperationIsTheCompilersOwn)
{
    std::mt19937_64 random(128);
    std::vector<Native> values = {0, 1, 2, 3, 9, 10, UINT64_MAX, static_cast<Native>(UINT64_MAX) + 1,
                                  ~static_cast<Native>(0), ~static_cast<Native>(0) - 1,
                                  static_cast<Native>(1) << 127, (static_cast<Native>(1) << 64) - 1};
    for (int i = 0; i < 300; ++i) {
        // Of every size: both words, one, a few bits.
        const int bits = static_cast<int>(random() % 129);
        const Native v = (static_cast<Native>(random()) << 64) | random();
        values.push_back(bits == 128 ? v : v & ((static_cast<Native>(1) << bits) - 1));
    }
    const auto words = [](Native v) {
        return uint128_words::from_words(static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v));
    };
    for (const Native a : values) {
        const uint128_words x = words(a);
        ASSERT_EQ(NativeOf(~x), static_cast<Native>(~a));
        ASSERT_EQ(NativeOf(-x), static_cast<Native>(-a));
        ASSERT_EQ(static_cast<uint64_t>(x), static_cast<uint64_t>(a));
        ASSERT_EQ(static_cast<bool>(x), a != 0);
        ASSERT_EQ(static_cast<double>(x), static_cast<double>(a)) << Decimal(LibraryOf(a));
        for (const int s : {0, 1, 31, 63, 64, 65, 100, 127}) {
            ASSERT_EQ(NativeOf(x << s), static_cast<Native>(a << s));
            ASSERT_EQ(NativeOf(x >> s), a >> s);
        }
        for (size_t j = 0; j < values.size(); j += 3) {
            const Native b = values[j];
            const uint128_words y = words(b);
            ASSERT_EQ(NativeOf(x + y), static_cast<Native>(a + b));
            ASSERT_EQ(NativeOf(x - y), static_cast<Native>(a - b));
            ASSERT_EQ(NativeOf(x * y), static_cast<Native>(a * b));
            ASSERT_EQ(NativeOf(x & y), a & b);
            ASSERT_EQ(NativeOf(x | y), a | b);
            ASSERT_EQ(NativeOf(x ^ y), a ^ b);
            ASSERT_EQ(x < y, a < b);
            ASSERT_EQ(x <= y, a <= b);
            ASSERT_EQ(x == y, a == b);
            if (b != 0) {
                ASSERT_EQ(NativeOf(x / y), a / b) << Decimal(LibraryOf(a)) << " / " << Decimal(LibraryOf(b));
                ASSERT_EQ(NativeOf(x % y), a % b) << Decimal(LibraryOf(a)) << " % " << Decimal(LibraryOf(b));
            }
        }
    }
    // From the built-in types as they convert: a negative one modulo 2^128.
    EXPECT_EQ(NativeOf(uint128_words(-1)), ~static_cast<Native>(0));
    EXPECT_EQ(NativeOf(uint128_words(int64_t{-5})), static_cast<Native>(-5));
    EXPECT_EQ(NativeOf(uint128_words(7u)), 7u);
    uint128_words c = 5;
    EXPECT_EQ(NativeOf(c++), 5u);
    EXPECT_EQ(NativeOf(--c), 5u);
    c <<= 100;
    c >>= 99;
    EXPECT_EQ(NativeOf(c), 10u);
    EXPECT_EQ(NativeOf(1 + c * 3 - 1), 30u);
}
#endif

// ---------------------------------------------------------------------------
// The constants and the origins' phases
// ---------------------------------------------------------------------------

// frac(x) 2^bits as an mpz, from MPFR at 1024 bits.
void ScaledFraction(mpz_t out, mpfr_t x, unsigned bits)
{
    mpfr_t y;
    mpfr_init2(y, 1024);
    mpfr_frac(y, x, MPFR_RNDN);
    mpfr_mul_2ui(y, y, bits, MPFR_RNDN);
    mpfr_get_z(out, y, MPFR_RNDD);
    mpfr_clear(y);
}

// The words, most significant first, as an mpz.
template <size_t N>
void FromWords(mpz_t out, const uint64_t (&word)[N])
{
    uint64_t least[N];
    for (size_t i = 0; i < N; ++i)
        least[i] = word[N - 1 - i];
    mpz_import(out, N, -1, sizeof(uint64_t), 0, 0, least);
}

struct Logs {
    mpfr_t alpha, gamma;
    Logs()
    {
        mpfr_inits2(1024, alpha, gamma, static_cast<mpfr_ptr>(nullptr));
        mpfr_t x;
        mpfr_init2(x, 1024);
        mpfr_set_d(x, 0.5, MPFR_RNDN);
        mpfr_asinh(alpha, x, MPFR_RNDN); // ln phi
        mpfr_log_ui(x, 10, MPFR_RNDN);
        mpfr_div(alpha, alpha, x, MPFR_RNDN);
        mpfr_log_ui(gamma, 5, MPFR_RNDN);
        mpfr_div_2ui(gamma, gamma, 1, MPFR_RNDN);
        mpfr_div(gamma, gamma, x, MPFR_RNDN);
        mpfr_clear(x);
    }
    ~Logs() { mpfr_clears(alpha, gamma, static_cast<mpfr_ptr>(nullptr)); }
    // frac(K alpha - gamma) into out at 1024 bits.
    void Phase(mpfr_t out, uint128 k) const
    {
        mpz_t kz;
        mpz_init(kz);
        SetMpz(kz, k);
        mpfr_mul_z(out, alpha, kz, MPFR_RNDN);
        mpfr_sub(out, out, gamma, MPFR_RNDN);
        mpfr_frac(out, out, MPFR_RNDN);
        mpz_clear(kz);
    }
};

TEST(WideConstants, AreTruncationsOfTheLogarithms)
{
    const Logs logs;
    mpz_t exact, words;
    mpz_inits(exact, words, static_cast<mpz_ptr>(nullptr));
    ScaledFraction(exact, const_cast<mpfr_ptr>(logs.alpha), 320);
    FromWords(words, Log10Phi320);
    EXPECT_EQ(mpz_cmp(exact, words), 0);
    ScaledFraction(exact, const_cast<mpfr_ptr>(logs.gamma), 320);
    FromWords(words, Log10Sqrt5_320);
    EXPECT_EQ(mpz_cmp(exact, words), 0);
    mpfr_t beta;
    mpfr_init2(beta, 1024);
    mpfr_mul_ui(beta, logs.alpha, static_cast<unsigned long>(T), MPFR_RNDN);
    ScaledFraction(exact, beta, 256);
    FromWords(words, Beta256);
    EXPECT_EQ(mpz_cmp(exact, words), 0);
    mpfr_clear(beta);
    mpz_clears(exact, words, static_cast<mpz_ptr>(nullptr));
    // Their top words are the engine's 192-bit constants.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Log10Phi320[i], Log10PhiFraction[i]);
        EXPECT_EQ(Log10Sqrt5_320[i], Log10Sqrt5Fraction[i]);
    }
    EXPECT_EQ(ZeroOrigin().g[0], Log10Sqrt5Fraction[0]);
    EXPECT_EQ(ZeroOrigin().g[2], Log10Sqrt5Fraction[2]);
    EXPECT_THROW(OriginAt(T + 1), std::logic_error);
}

// The phase of base + k by the origin against MPFR: the 64-bit phase within
// 3 units of 2^-64, the 128-bit one (frac(k P - g), P log10 phi to 128
// bits) within k + 2 units of 2^-128.
TEST(WideOrigins, PhasesOfAWindowsKAreTheirOwn)
{
    const Logs logs;
    std::mt19937_64 random(64);
    mpfr_t exact, ours;
    mpfr_inits2(1024, exact, ours, static_cast<mpfr_ptr>(nullptr));
    for (const uint128 place : {uint128{0}, Pow2(64), Pow10(25), Pow2(100), Pow10(30), Pow2(127), Max128 - Pow2(64)}) {
        const Origin origin = OriginAt(place - place % T);
        for (int i = 0; i < 50; ++i) {
            const uint64_t k = i == 0 ? 0 : i == 1 ? UINT64_MAX - 2 * T : random() >> (random() % 64);
            logs.Phase(exact, origin.base + k);
            // The 64-bit phase, as a signed distance in units of 2^-64.
            mpfr_set_ui(ours, 0, MPFR_RNDN);
            mpfr_set_uj(ours, FirstNinePhaseLess(k, origin.g[0]), MPFR_RNDN);
            mpfr_div_2ui(ours, ours, 64, MPFR_RNDN);
            mpfr_sub(ours, ours, exact, MPFR_RNDN);
            mpfr_mul_2ui(ours, ours, 64, MPFR_RNDN);
            double d = mpfr_get_d(ours, MPFR_RNDN);
            d = d > 0x1p63 ? d - 0x1p64 : d < -0x1p63 ? d + 0x1p64 : d;
            EXPECT_LE(std::fabs(d), 3.0) << Decimal(origin.base + k);
            // The certified digits of the window's K are the oracle's.
            if (i < 10 && origin.base + k >= 1000) {
                EXPECT_EQ(CertifiedFirstNineAt(origin, k).first9, OracleFirstNine(origin.base + k))
                    << Decimal(origin.base + k);
            }
        }
    }
    mpfr_clears(exact, ours, static_cast<mpfr_ptr>(nullptr));
}

// K whose fast value lies within the fast path's bound of a digit boundary
// go to MPFR, at 128 + b bits for K of b bits: found among the K past a
// place, decided as the oracle says.
TEST(WideCertified, NearABoundaryMpfrDecidesAtAPrecisionOfKsBits)
{
    for (const uint128 place : {Pow2(64) + 12345, Pow10(30), Pow2(127), Max128 - 5000000}) {
        uint64_t offset = 0;
        const Origin origin = OriginOf(place, &offset);
        int found = 0;
        const uint32_t bits = static_cast<uint32_t>(std::max(64, BitLength(place)));
        for (uint64_t k = offset; k < offset + 5000000 && found < 4; ++k) {
            const double value = FastFirstNineValueAt(origin, k);
            const double fraction = value - std::floor(value);
            if (fraction > FastPathBound && fraction < 1 - FastPathBound)
                continue;
            const CertifiedDigits digits = CertifiedFirstNineAt(origin, k);
            EXPECT_EQ(digits.first9, OracleFirstNine(origin.base + k)) << Decimal(origin.base + k);
            EXPECT_GE(digits.precision, 128 + bits) << Decimal(origin.base + k);
            EXPECT_EQ(CertifiedFirstNineOf(origin.base + k).first9, digits.first9);
            ++found;
        }
        EXPECT_GT(found, 0) << "no K near a boundary past " << Decimal(place);
    }
}

// The lattice's points from an origin: each point's phase in units, below
// the exact frac(c_r + j' beta) of K = base + r + j' T (centred) by less
// than 2 units, to within PhaseErrorBound, for j' over a window's blocks.
TEST(WideOrigins, TheLatticesPointsFromAnOriginLieWhereTheirKAre)
{
    const Logs logs;
    mpfr_t t, phase;
    mpfr_inits2(1024, t, phase, static_cast<mpfr_ptr>(nullptr));
    for (const uint128 place : {Pow2(100), Pow10(30), Max128 - Pow2(64)}) {
        const Origin origin = OriginAt(place - place % T);
        LatticeTuning tuning;
        tuning.basis = 15;
        tuning.split = 0;
        tuning.residues = {541, 1000001, 1499999000};
        struct Point {
            uint32_t r;
            int64_t j;
            int64_t units;
        };
        std::vector<Point> points;
        const int shift = WalkPoints(
            0, 12297829382u, tuning, [&](uint32_t r, int64_t j, int64_t units) { points.push_back({r, j, units}); },
            origin);
        const double unit = std::ldexp(1.0, shift - 128);
        for (const Point& p : points) {
            // The walk goes past its blocks by the rectangles' shifts: past
            // 2^128 at the top, where no K is.
            if (p.j < 0 || uint128{static_cast<uint64_t>(p.j)} * T > Max128 - origin.base - p.r)
                continue;
            logs.Phase(t, origin.base + p.r + uint128{static_cast<uint64_t>(p.j)} * T);
            if (mpfr_cmp_d(t, 0.5) > 0)
                mpfr_sub_ui(t, t, 1, MPFR_RNDN);
            mpfr_set_sj(phase, p.units, MPFR_RNDN);
            mpfr_mul_2si(phase, phase, shift - 128, MPFR_RNDN);
            mpfr_sub(t, t, phase, MPFR_RNDN);
            const double difference = mpfr_get_d(t, MPFR_RNDN);
            EXPECT_TRUE(difference >= -PhaseErrorBound && difference < 2 * unit + PhaseErrorBound)
                << "r=" << p.r << " j'=" << p.j << " at " << Decimal(origin.base) << ": off by " << difference / unit
                << " units";
        }
        EXPECT_GT(points.size(), 100u) << Decimal(place);
    }
    mpfr_clears(t, phase, static_cast<mpfr_ptr>(nullptr));
}

// ---------------------------------------------------------------------------
// The first nine's sums on 320 bits
// ---------------------------------------------------------------------------

uint128 WideSums(uint128 from, uint128 below, unsigned threads = 4)
{
    const std::optional<uint128> count = CountFirstBySumsWide(from, below, threads);
    EXPECT_TRUE(count.has_value());
    return count.value_or(0);
}

// Against the 64-bit sums (192-bit chain, the origin of base 0) below 2^64,
// and the windows' sums (a chain of the windows' own) past it.
TEST(WideFirstSums, EqualTheWindowsSumsAndTheScan)
{
    // (Every 64-bit K but under a sanitizer.)
    std::vector<std::pair<uint64_t, uint64_t>> ranges = {
        {1, 1000000000000}, {999, 1001}, {1000000000000000000, 1000010000000000000}};
    if (!torvane::test::Sanitized)
        ranges.push_back({1, UINT64_MAX});
    for (const auto& [from, below] : ranges) {
        EXPECT_EQ(Decimal(WideSums(from, below)), Decimal(*CountFirstBySums(from, below, 4))) << from;
    }
    // Three windows from 2^100, each by its own 192-bit sums.
    const uint128 window = uint128{12297829382} * T;
    const uint128 base = Pow2(100) - Pow2(100) % T;
    const uint128 from = base + 777, below = base + 2 * window + 123456789;
    uint128 windows = 0;
    for (uint128 w = base; w < below; w += window) {
        const uint64_t a = static_cast<uint64_t>(std::max(from, w) - w);
        const uint64_t b = static_cast<uint64_t>(std::min(below, w + window) - w);
        windows += *CountFirstBySums(a, b, 4, {}, OriginAt(w));
    }
    EXPECT_EQ(Decimal(WideSums(from, below)), Decimal(windows));
    // A window of 10^6 K at 2^127 by the brute walk, K by K.
    const uint128 at = Pow2(127) + 31;
    EXPECT_EQ(Decimal(WideSums(at, at + 1000000)), Decimal(BruteHits(torvane::Ends::First, at, at + 1000000).size()));
    // The whole range, split twice at places of their own, adds up; near the
    // density (under a sanitizer the split at 2^127 of its top half).
    if (torvane::test::Sanitized) {
        const uint128 top = WideSums(Pow2(127), Max128), cut = Pow2(127) + Pow10(37) + 3;
        EXPECT_EQ(Decimal(WideSums(Pow2(127), cut) + WideSums(cut, Max128)), Decimal(top));
        return;
    }
    const uint128 whole = WideSums(1, Max128);
    const uint128 cut1 = Pow10(31) + 12345, cut2 = Pow2(127) + 999;
    EXPECT_EQ(Decimal(WideSums(1, cut1) + WideSums(cut1, cut2) + WideSums(cut2, Max128)), Decimal(whole));
    EXPECT_NEAR(static_cast<double>(whole) / (static_cast<double>(Max128) * 3.8728416e-4), 1.0, 1e-6);
}

// The window widened to 2^-54: sums the levels cannot certify go to GMP,
// whose near K go to MPFR, and the count is the same.
TEST(WideFirstSums, WidenedWindowsSendSumsToGmpAndKToMpfr)
{
    const K128 from = (static_cast<K128>(1) << 100) + 5, below = from + 1000000000000;
    BothSumsStats plain, widened;
    BothSumsTuning wide;
    wide.exactWindowLog2 = 54;
    const std::optional<K128> a = CountFirstBySums128(from, below, 4, {}, {}, &plain);
    const std::optional<K128> b = CountFirstBySums128(from, below, 4, {}, wide, &widened);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Decimal(*a), Decimal(*b));
    EXPECT_EQ(plain.exactSums, 0u);
    EXPECT_GT(widened.exactSums, 10u);
    EXPECT_GT(widened.nearK, 0u);
    EXPECT_EQ(Decimal(*a), Decimal(WideSums(from, below)));
}

} // namespace
