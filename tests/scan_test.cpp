// The search as values from the engine: the recurrence, the hits of the
// fast walk against the plain scan's, the 135 hits below the program's
// limit, and the answers to ranges the estimate does not cover.
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "hit_fixture.h"
#include "hits.h"
#include "search.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace torvane::detail;
using torvane::Hit;

namespace {

// "[from, below)", for failure messages.
std::string RangeName(uint64_t from, uint64_t below)
{
    std::ostringstream name;
    name << '[' << from << ", " << below << ')';
    return name.str();
}


std::vector<Hit> Hits(void (*find)(uint32_t, uint32_t, HitSink, void*), uint32_t from, uint32_t below)
{
    std::vector<Hit> hits;
    const auto collect = [&](const Hit* found, uint32_t count) { hits.insert(hits.end(), found, found + count); };
    if (find == static_cast<void (*)(uint32_t, uint32_t, HitSink, void*)>(FindHits))
        FindHits(from, below, collect);
    else
        FindHitsPlain(from, below, collect);
    return hits;
}

void ExpectSameHits(const std::vector<Hit>& got, const std::vector<Hit>& expected, const char* what)
{
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].k, expected[i].k) << what << ", hit " << i;
        EXPECT_EQ(got[i].first9, expected[i].first9) << what << ", K=" << got[i].k;
        EXPECT_EQ(got[i].last9, expected[i].last9) << what << ", K=" << got[i].k;
    }
}

std::vector<Hit> FixtureHits(uint32_t below)
{
    std::vector<Hit> hits;
    for (const torvane::Hit& h : HitsBelowSearchLimit)
        if (h.k < below)
            hits.push_back({h.k, h.first9, h.last9});
    return hits;
}

uint32_t LastNineAt(uint32_t k)
{
    uint32_t last = 0;
    uint32_t previous = 1;
    for (uint32_t i = 1; i <= k; ++i)
        StepLastNine(last, previous);
    return last;
}

TEST(StepLastNine, KnownStates)
{
    struct {
        uint32_t k;
        uint32_t last9;
    } const cases[] = {
        {1u, 1u}, {2u, 1u}, {3u, 2u}, {12u, 144u},
        {44u, 701408733u},  // F(44) itself, below 10^9
        {45u, 134903170u},  // F(45) = 1134903170: the first wrap
        {541u, 839725641u}, // the first K whose last nine pass
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LastNineAt(c.k), c.last9) << "K=" << c.k;
        EXPECT_EQ(FibonacciModPair(c.k).at, c.last9) << "K=" << c.k;
    }
}

TEST(FindHits, K541PassesLastNineOnlyAndIsNoHit)
{
    EXPECT_EQ(IsPandigital9(LastNineAt(541u)), 1);
    EXPECT_EQ(IsPandigital9(EstimateFirst9(541u)), 0);
    EXPECT_TRUE(Hits(FindHits, 1, 542).empty());
    EXPECT_TRUE(Hits(FindHitsPlain, 1, 542).empty());
}

// The limit is exclusive; ranges cut at the first hit, at a period of the
// last six digits, inside the list, and at the program's limit.
TEST(FindHits, SameHitsAsThePlainScanAndTheFixture)
{
    struct {
        uint32_t from;
        uint32_t below;
    } const cases[] = {
        {0, 0},          {1, 0},           {1, 1},          {1, 2},          {1, 329468},   {1, 329469},
        {329468, 329469}, {329469, 6496146}, {1, 1500001},   {6496145, 6496146}, {1, 50000000}, {21552527, 32318408},
    };
    for (const auto& c : cases) {
        const std::string what = RangeName(c.from, c.below);
        const std::vector<Hit> plain = Hits(FindHitsPlain, c.from, c.below);
        ExpectSameHits(Hits(FindHits, c.from, c.below), plain, what.c_str());
        std::vector<Hit> expected;
        for (const Hit& h : FixtureHits(c.below))
            if (h.k >= c.from)
                expected.push_back(h);
        ExpectSameHits(plain, expected, what.c_str());
    }
}

// The eight hits below 50,000,000, including K = 6496145, where the
// estimate's v is below 1 and the scale is 10^9.
TEST(FindHits, EightHitsBelow50M)
{
    const std::vector<Hit> hits = Hits(FindHits, 1, 50000000u);
    ASSERT_EQ(hits.size(), 8u);
    const uint32_t ks[] = {329468u, 6496145u, 6677673u, 6811853u, 16999467u, 21552527u, 25305770u, 32318407u};
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(hits[i].k, ks[i]);
    EXPECT_EQ(hits[1].first9, 462153978u);
    EXPECT_EQ(hits[1].last9, 197283645u);
}

// The full run: the 135 hits of the fixture, by both scans, in increasing K.
TEST(FindHits, The135HitsBelowTheProgramsLimit)
{
    const std::vector<Hit> expected = FixtureHits(SearchLimit);
    ASSERT_EQ(expected.size(), 135u);
    ExpectSameHits(Hits(FindHits, 1, SearchLimit), expected, "fast walk");
    ExpectSameHits(Hits(FindHitsPlain, 1, SearchLimit), expected, "plain scan");
}

// Above the estimate's range: below is cut to 2^31, the same answer as for
// 2^31 itself, and the walk stops there.
TEST(FindHits, LimitsBeyondTheEstimateAreCutTo2To31)
{
    const uint32_t from = HitSearchBound - 3000000u;
    const std::vector<Hit> atBound = Hits(FindHits, from, HitSearchBound);
    ExpectSameHits(Hits(FindHits, from, 0xFFFFFFFFu), atBound, "limit 2^32 - 1");
    ExpectSameHits(Hits(FindHitsPlain, from, 0xFFFFFFFFu), atBound, "plain, limit 2^32 - 1");
    for (const Hit& h : atBound)
        EXPECT_LT(h.k, HitSearchBound);
    EXPECT_TRUE(Hits(FindHits, HitSearchBound, 0xFFFFFFFFu).empty());
    EXPECT_TRUE(Hits(FindHitsPlain, HitSearchBound, 0xFFFFFFFFu).empty());
}

// The walk keeps its working state in the call: several threads at once
// each get the 135 hits.
TEST(FindHits, SafeOnSeveralThreadsAtOnce)
{
    const std::vector<Hit> expected = FixtureHits(SearchLimit);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<Hit>> got(4);
        std::vector<std::thread> threads;
        for (auto& hits : got)
            threads.emplace_back([&hits] { hits = Hits(FindHits, 1, SearchLimit); });
        for (std::thread& t : threads)
            t.join();
        for (const auto& hits : got)
            ExpectSameHits(hits, expected, "one of four threads");
    }
}

// The hits do not depend on the caller's rounding mode, which is left as it
// was.
TEST(FindHits, LeavesTheRoundingModeAsItFoundIt)
{
    const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (const int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const std::vector<Hit> hits = Hits(FindHits, 1, 50000000u);
        EXPECT_EQ(std::fegetround(), mode);
        std::fesetround(FE_TONEAREST);
        ExpectSameHits(hits, FixtureHits(50000000u), "rounding mode");
    }
}

} // namespace
