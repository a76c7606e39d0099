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

TEST(EstimateFirst9, KnownValues)
{
    for (const KnownEstimate& c : KnownEstimates)
        EXPECT_EQ(EstimateFirst9(c.k), c.first9) << "K=" << c.k << ": " << c.why;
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
        for (const KnownEstimate& c : KnownEstimates)
            EXPECT_EQ(EstimateFirst9(c.k), c.first9) << "K=" << c.k << " rounding mode " << mode;
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(FE_TONEAREST);
}

} // namespace
