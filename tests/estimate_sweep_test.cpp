// Both first-nine estimates over every K below 999,999,999 whose last nine
// digits pass: the K the program ever estimates. The software estimate must
// give the x87 one's First9 for each.
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "search.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(EstimateSweep, SoftwareAndX87AgreeOnEveryEstimatedK)
{
#if TORVANE_HAVE_X87_ESTIMATE
    uint32_t last = 0;
    uint32_t previous = 1;
    uint32_t estimated = 0;
    uint32_t hits = 0;
    for (uint32_t k = 1; k < 999999999u; ++k) {
        StepLastNine(last, previous);
        if (!IsPandigital9(last))
            continue;
        ++estimated;
        const uint32_t x87 = EstimateFirst9X87(k);
        ASSERT_EQ(EstimateFirst9Soft(k), x87) << "K=" << k;
        hits += static_cast<uint32_t>(IsPandigital9(x87));
    }
    EXPECT_EQ(estimated, 378210u);
    EXPECT_EQ(hits, 135u);
#else
    GTEST_SKIP() << "no x87 estimate in this build";
#endif
}

} // namespace
