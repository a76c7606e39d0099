// The first-nine estimate at the K whose values are known, and its
// independence from the caller's rounding mode; the filter over the phases
// of every arrangement of 1..9.
#include "first_nine.h"
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>

using namespace torvane::detail;

namespace {

struct KnownEstimate {
    uint32_t k;
    uint32_t first9;
    const char* why;
};

constexpr KnownEstimate KnownEstimates[] = {
    {541u, 516212329u, "first K whose last nine pass"},
    {329468u, 245681739u, "first hit"},
    {6496145u, 462153978u, "hit in the branch below 1 (scale 10^9)"},
    {21552527u, 256843719u, "hit, equals the true first nine"},
    {167981530u, 162478540u, "last nine pass, true first nine hold a 0"},
    {654145054u, 736495182u, "narrowest margin of any hit, about 0.002"},
    {993812068u, 392451867u, "last hit below 999999999"},
};

struct Estimate {
    uint32_t (*estimate)(uint32_t);
    const char* name;
};

constexpr Estimate Estimates[] = {
    {EstimateFirst9, "the program's"},
#if TORVANE_HAVE_X87_ESTIMATE
    {EstimateFirst9X87, "x87"},
#endif
    {EstimateFirst9Soft, "software"},
};

TEST(EstimateFirst9, KnownValuesOnEveryPath)
{
    for (const Estimate& e : Estimates)
        for (const KnownEstimate& c : KnownEstimates)
            EXPECT_EQ(e.estimate(c.k), c.first9) << e.name << " estimate, K=" << c.k << ": " << c.why;
}

// Far from any hit the paths still agree, up to the largest K allowed.
TEST(EstimateFirst9, PathsAgreeUpTo2To31)
{
#if TORVANE_HAVE_X87_ESTIMATE
    for (uint32_t k = 1; k <= 0x7FFFFFFFu - 20011u; k += 20011u)
        ASSERT_EQ(EstimateFirst9Soft(k), EstimateFirst9X87(k)) << "K=" << k;
    EXPECT_EQ(EstimateFirst9Soft(0x7FFFFFFFu), EstimateFirst9X87(0x7FFFFFFFu));
#else
    GTEST_SKIP() << "no x87 estimate in this build";
#endif
}

TEST(EstimateFirst9, ZeroInFirstNineIsNotPandigital)
{
    EXPECT_EQ(IsPandigital9(EstimateFirst9(167981530u)), 0);
}

// Every operation rounds to nearest whatever mode the caller has set, and the
// caller's mode is left in place.
TEST(EstimateFirst9, CallerRoundingModeNeitherMattersNorChanges)
{
    const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST};
    for (const int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const Estimate& e : Estimates)
            for (const KnownEstimate& c : KnownEstimates)
                EXPECT_EQ(e.estimate(c.k), c.first9) << e.name << " estimate, K=" << c.k << ", rounding mode " << mode;
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(FE_TONEAREST);
}

// log10(x) - 8 for a nine-digit x, as a phase in units of 2^-64: the
// long double logarithm is good to about 10^-18 here (to 10^-16 where long
// double is a double), far inside the filter's margin of 5 * 10^-11.
uint64_t PhaseOf(long double x)
{
    const long double fraction = std::log10(x) - 8.0L;
    return static_cast<uint64_t>(fraction * 18446744073709551616.0L);
}

// Every arrangement's phases, at the start, the middle and the end of the
// interval where its value truncates to it, pass the filter; phases in the
// middle of values that neither are nor neighbour an arrangement do not.
TEST(MayBePandigitalFirst9, PassesEveryArrangementAndTurnsAwayOthers)
{
    std::array<uint32_t, 9> digits{1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint32_t arrangements = 0;
    uint32_t rejected = 0;
    do {
        uint32_t x = 0;
        for (const uint32_t d : digits)
            x = x * 10u + d;
        for (const long double at : {0.000001L, 0.5L, 0.999999L})
            ASSERT_EQ(MayBePandigitalFirst9(PhaseOf(x + at)), 1) << x << " + " << static_cast<double>(at);
        const uint32_t other = x + 500u; // same first six digits or the next ones
        if (!IsPandigital9(other - 1) && !IsPandigital9(other) && !IsPandigital9(other + 1))
            rejected += 1 - MayBePandigitalFirst9(PhaseOf(other + 0.5L));
        ++arrangements;
    } while (std::next_permutation(digits.begin(), digits.end()));
    EXPECT_EQ(arrangements, 362880u);
    EXPECT_GT(rejected, 300000u);
}

// The first stage passes about 9.5% of all phases.
TEST(MayBePandigitalFirst6, PassesAboutATenthOfThePhases)
{
    uint32_t passed = 0;
    constexpr uint32_t Samples = 1u << 20;
    for (uint32_t i = 0; i < Samples; ++i)
        passed += static_cast<uint32_t>(MayBePandigitalFirst6(uint64_t{i} * 0x9E3779B97F4A7C15ull));
    EXPECT_GT(passed, Samples / 12);
    EXPECT_LT(passed, Samples / 9);
}

} // namespace
