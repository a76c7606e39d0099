// The first-nine estimate at the K whose values are known, and its
// independence from the caller's rounding mode.
#include "first_nine.h"
#include "search.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>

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

} // namespace
