// Sweeps over every candidate of a whole period, a few seconds each: the
// listing against the plain scan, both first-nine estimates against each
// other, the filter against the estimate it must never contradict, and the
// walk with the filter's first stage against the filter on the plain scan's
// candidates.
#include "candidates.h"
#include "first_nine.h"
#include "hits.h"
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace torvane::detail;
using torvane::Hit;

namespace {


// Every candidate of the first period, one K at a time.
const std::vector<Candidate>& PlainPeriodCandidates()
{
    static const std::vector<Candidate> found = [] {
        std::vector<Candidate> all;
        VisitCandidatesPlain(0, LastNinePeriod, [&](uint64_t k, uint32_t last9) { all.push_back({k, last9}); });
        return all;
    }();
    return found;
}

std::vector<uint32_t> CandidatesBelowTheLimit()
{
    std::vector<uint32_t> ks;
    for (const Candidate& c : PlainPeriodCandidates())
        if (c.k < SearchLimit)
            ks.push_back(static_cast<uint32_t>(c.k));
    return ks;
}

TEST(Sweep, ListingEqualsThePlainScanOverAWholePeriod)
{
    const std::vector<Candidate>& plain = PlainPeriodCandidates();
    ASSERT_EQ(plain.size(), 567168u);
    std::vector<Candidate> buffer(600000);
    uint64_t next = 0;
    const uint32_t count = ListCandidates(0, LastNinePeriod, buffer.data(), static_cast<uint32_t>(buffer.size()), &next);
    EXPECT_EQ(next, LastNinePeriod);
    ASSERT_EQ(count, plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(buffer[i].k, plain[i].k) << "candidate " << i;
        ASSERT_EQ(buffer[i].last9, plain[i].last9) << "K=" << plain[i].k;
    }
    EXPECT_EQ(CandidatesBelowTheLimit().size(), 378210u);
}

TEST(Sweep, SoftwareAndX87EstimatesAgreeOnEveryCandidate)
{
#if TORVANE_HAVE_X87_ESTIMATE
    uint32_t hits = 0;
    for (const uint32_t k : CandidatesBelowTheLimit()) {
        const uint32_t x87 = EstimateFirst9X87(k);
        ASSERT_EQ(EstimateFirst9Soft(k), x87) << "K=" << k;
        hits += static_cast<uint32_t>(IsPandigital9(x87));
    }
    EXPECT_EQ(hits, 135u);
#else
    GTEST_SKIP() << "no x87 estimate in this build";
#endif
}

// The filter turns away no K whose estimate is an arrangement of 1..9, under
// every rounding mode a caller may have set; and it does turn away nearly
// all the others.
TEST(Sweep, FilterKeepsEveryKTheEstimateWouldPrint)
{
    const std::vector<uint32_t> ks = CandidatesBelowTheLimit();
    std::vector<uint32_t> printed;
    for (const uint32_t k : ks)
        if (IsPandigital9(EstimateFirst9(k)))
            printed.push_back(k);
    ASSERT_EQ(printed.size(), 135u);
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const uint32_t k : printed)
            EXPECT_EQ(MayBePandigitalFirst9(FirstNinePhase(k)), 1) << "K=" << k << ", rounding mode " << mode;
        uint32_t kept = 0;
        for (const uint32_t k : ks)
            kept += static_cast<uint32_t>(MayBePandigitalFirst9(FirstNinePhase(k)));
        EXPECT_LT(kept, 2 * printed.size()) << "rounding mode " << mode;
        std::fesetround(FE_TONEAREST);
    }
}

// The walk with the filter's first stage keeps exactly the candidates of
// its range (the plain scan's, a period's offsets on from the block's base)
// whose phase MayBePandigitalFirst6 lets through: the program's own range,
// whose walk reads only the q below 667, ranges ending just below, at and
// above that q, the whole block, and blocks far up. Its phase is formed from
// sums of looked-up terms, within (-8, +7] units of 2^-64 of FirstNinePhase:
// a candidate within 8 units of a bin's edge may go either way, and none
// does here.
TEST(Sweep, FirstStageKeepsWhatTheFilterKeepsOverWholeRanges)
{
    constexpr uint32_t P = LastSixPeriod;
    constexpr uint32_t Block = static_cast<uint32_t>(LastNinePeriod);
    const uint64_t top = (UINT64_MAX / LastNinePeriod - 1) * LastNinePeriod;
    struct {
        uint32_t lo, hi;
        uint64_t base;
    } const cases[] = {
        {1, SearchLimit, 0},
        {0, Block, 0},
        {0, 667 * P, 7 * LastNinePeriod},
        {0, 667 * P + 1, 0},
        {666 * P + 1234, 667 * P - 1, 0},
        {667 * P, Block, top},
        {100 * P + 17, SearchLimit, top},
        {1499, 1501, 0},
    };
    const std::vector<Candidate>& plain = PlainPeriodCandidates();
    for (const auto& c : cases) {
        std::vector<uint32_t> expected;
        uint32_t nearEdge = 0;
        for (const Candidate& candidate : plain) {
            const uint32_t offset = static_cast<uint32_t>(candidate.k);
            if (offset < c.lo || offset >= c.hi)
                continue;
            const uint64_t phase = FirstNinePhase(c.base + offset);
            const int32_t keep = MayBePandigitalFirst6(phase);
            nearEdge += static_cast<uint32_t>(MayBePandigitalFirst6(phase - 8) != keep ||
                                              MayBePandigitalFirst6(phase + 8) != keep);
            if (keep)
                expected.push_back(offset);
        }
        std::vector<uint32_t> kept;
        ForEachFirstStageOffset(c.lo, c.hi, c.base,
                                [&](const uint32_t* offsets, uint32_t n) { kept.insert(kept.end(), offsets, offsets + n); });
        std::sort(kept.begin(), kept.end());
        std::ostringstream name;
        name << '[' << c.lo << ", " << c.hi << ") from " << c.base;
        const std::string what = name.str();
        EXPECT_EQ(nearEdge, 0u) << what;
        ASSERT_EQ(kept.size(), expected.size()) << what;
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(kept[i], expected[i]) << what << ", kept offset " << i;
    }
}

} // namespace
