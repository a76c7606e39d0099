// The library's public interface, torvane/torvane.hpp, as a program linking
// libtorvane.so sees it (only what the header declares is visible there):
// the listing against the fixture, the count against the listing, first and
// last nine digits against F(k) computed here by other roads, the edges of
// the interface (empty ranges, early stops, bad arguments), and calls from
// several threads at once.
#include "torvane/torvane.hpp"

#include "hit_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


namespace {

constexpr uint64_t SearchLimit = 999999999;
constexpr uint64_t Top = std::numeric_limits<uint64_t>::max();

std::vector<torvane::Hit> FixtureHits()
{
    std::vector<torvane::Hit> hits;
    for (const torvane::Hit& h : HitsBelowSearchLimit)
        hits.push_back({h.k, h.first9, h.last9});
    return hits;
}

// Whether value's nine decimal digits are 1 to 9, each once.
bool IsArrangement(uint32_t value)
{
    unsigned seen = 0;
    for (int i = 0; i < 9; ++i, value /= 10) {
        const unsigned digit = value % 10;
        if (digit == 0 || (seen & (1u << digit)) != 0)
            return false;
        seen |= 1u << digit;
    }
    return value == 0;
}

// F(0) .. F(n) in decimal, least significant digit first, by the recurrence:
// the exact numbers, for the digits of small k.
std::vector<std::string> ExactFibonacci(size_t n)
{
    std::vector<std::string> f{"0", "1"};
    while (f.size() <= n) {
        const std::string& a = f[f.size() - 2];
        const std::string& b = f[f.size() - 1];
        std::string sum;
        int carry = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            const int digit = (b[i] - '0') + (i < a.size() ? a[i] - '0' : 0) + carry;
            sum.push_back(static_cast<char>('0' + digit % 10));
            carry = digit / 10;
        }
        if (carry != 0)
            sum.push_back('1');
        f.push_back(std::move(sum));
    }
    return f;
}

uint32_t LeadingNine(const std::string& reversed)
{
    const std::string digits(reversed.rbegin(), reversed.rend());
    return static_cast<uint32_t>(std::stoul(digits.substr(0, 9)));
}

uint32_t TrailingNine(const std::string& reversed)
{
    std::string digits = reversed.substr(0, 9);
    std::reverse(digits.begin(), digits.end());
    return static_cast<uint32_t>(std::stoul(digits));
}

// F(k) mod 10^9 by fast doubling: F(2n) = F(n) (2 F(n+1) - F(n)),
// F(2n+1) = F(n)^2 + F(n+1)^2.
uint32_t FibonacciMod(uint64_t k)
{
    constexpr uint64_t M = 1000000000;
    uint64_t a = 0; // F(n)
    uint64_t b = 1; // F(n+1)
    for (int bit = 63; bit >= 0; --bit) {
        const uint64_t c = a * ((2 * b + M - a) % M) % M;
        const uint64_t d = (a * a + b * b) % M;
        if ((k >> bit) & 1) {
            a = d;
            b = (c + d) % M;
        } else {
            a = c;
            b = d;
        }
    }
    return static_cast<uint32_t>(a);
}

TEST(Library, HitsBelowTheSearchLimitAreTheFixture)
{
    for (unsigned threads : {0u, 1u, 3u})
        EXPECT_EQ(torvane::hits(1, SearchLimit, threads), FixtureHits()) << threads << " threads";
}

TEST(Library, CountBelowTenToTheTwelve)
{
    // Counted by the block walk and by the lattice, with one result.
    EXPECT_EQ(torvane::count_hits(1, 1000000000000), 146436u);
}

// Ranges the count and the listing must agree on, one edge each.
struct RangeCase {
    uint64_t from;
    uint64_t below;
};

class LibraryRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(LibraryRanges, CountIsTheListingsLengthAndEveryHitChecksOut)
{
    const RangeCase range = GetParam();
    const std::vector<torvane::Hit> found = torvane::hits(range.from, range.below, 2);
    EXPECT_EQ(torvane::count_hits(range.from, range.below, 2), found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const torvane::Hit& hit = found[i];
        ASSERT_GE(hit.k, range.from);
        ASSERT_LT(hit.k, range.below);
        if (i > 0) {
            ASSERT_LT(found[i - 1].k, hit.k);
        }
        EXPECT_TRUE(IsArrangement(hit.first9)) << hit.k;
        EXPECT_TRUE(IsArrangement(hit.last9)) << hit.k;
        EXPECT_EQ(torvane::first_nine(hit.k), hit.first9) << hit.k;
        EXPECT_EQ(torvane::last_nine(hit.k), hit.last9) << hit.k;
        EXPECT_EQ(FibonacciMod(hit.k), hit.last9) << hit.k;
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, LibraryRanges,
                         testing::Values(RangeCase{329468, 329469},          // the first hit alone
                                         RangeCase{329469, 6496145},         // none between the first two
                                         RangeCase{6496145, 6677674},        // the second and third
                                         RangeCase{1, SearchLimit},          // all of the fixture
                                         RangeCase{1499999000, 1500001000},  // across a period block
                                         RangeCase{1000000000000, 1010000000000},
                                         RangeCase{Top - 1000000000000, Top}));

TEST(Library, EmptyRangesGiveNothing)
{
    for (const RangeCase range : {RangeCase{0, 0}, RangeCase{5, 5}, RangeCase{6496145, 329468}, RangeCase{Top, Top},
                                  RangeCase{Top, 0}}) {
        EXPECT_EQ(torvane::count_hits(range.from, range.below), 0u);
        EXPECT_TRUE(torvane::hits(range.from, range.below).empty());
        bool called = false;
        EXPECT_TRUE(torvane::for_each_hit(range.from, range.below, [&](std::span<const torvane::Hit> batch) {
            called = called || !batch.empty();
            return true;
        }));
        EXPECT_FALSE(called);
    }
}

TEST(Library, ForEachHitBatchesJoinToTheListing)
{
    std::vector<torvane::Hit> joined;
    size_t batches = 0;
    EXPECT_TRUE(torvane::for_each_hit(1, 4000000000, [&](std::span<const torvane::Hit> batch) {
        ++batches;
        joined.insert(joined.end(), batch.begin(), batch.end());
        return true;
    }));
    EXPECT_GT(batches, 0u);
    EXPECT_EQ(joined, torvane::hits(1, 4000000000));
}

TEST(Library, ForEachHitStopsWhenTakeSaysSo)
{
    std::vector<torvane::Hit> taken;
    size_t calls = 0;
    EXPECT_FALSE(torvane::for_each_hit(1, SearchLimit, [&](std::span<const torvane::Hit> batch) {
        ++calls;
        taken.assign(batch.begin(), batch.end());
        return false;
    }));
    EXPECT_EQ(calls, 1u);
    ASSERT_FALSE(taken.empty());
    const std::vector<torvane::Hit> fixture = FixtureHits();
    ASSERT_LE(taken.size(), fixture.size());
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), fixture.begin()));
}

TEST(Library, BadArgumentsThrowInvalidArgument)
{
    EXPECT_THROW(torvane::first_nine(0), std::invalid_argument);
    EXPECT_THROW(torvane::for_each_hit(1, 10, {}), std::invalid_argument);
}

TEST(Library, FirstAndLastNineOfSmallKAreThoseOfTheExactNumbers)
{
    // Past 1000, where first_nine leaves the exact numbers for the certified
    // logarithm.
    const std::vector<std::string> exact = ExactFibonacci(1600);
    for (uint64_t k = 1; k < exact.size(); ++k) {
        ASSERT_EQ(torvane::first_nine(k), LeadingNine(exact[k])) << k;
        ASSERT_EQ(torvane::last_nine(k), TrailingNine(exact[k])) << k;
    }
    EXPECT_EQ(torvane::last_nine(0), 0u);
}

TEST(Library, LastNineAnywhereIsFastDoublings)
{
    for (uint64_t k : {uint64_t{329468}, uint64_t{1500000000}, uint64_t{1500000001}, uint64_t{1000000000000000000},
                       uint64_t{12345678901234567890u}, Top - 1, Top})
        EXPECT_EQ(torvane::last_nine(k), FibonacciMod(k)) << k;
}

TEST(Library, FixtureDigitsOneByOne)
{
    for (const torvane::Hit& h : HitsBelowSearchLimit) {
        EXPECT_EQ(torvane::first_nine(h.k), h.first9) << h.k;
        EXPECT_EQ(torvane::last_nine(h.k), h.last9) << h.k;
    }
}

TEST(Library, EightThreadsAtOnceGetTheSameAnswers)
{
    constexpr int Threads = 8;
    std::vector<std::vector<torvane::Hit>> listed(Threads);
    std::vector<uint64_t> counted(Threads);
    std::vector<std::vector<torvane::Hit>> digits(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            listed[i] = torvane::hits(1, SearchLimit, 1 + i % 3);
            counted[i] = torvane::count_hits(1, 100000000000, i % 2 == 0 ? 0 : 2);
            for (const torvane::Hit& h : HitsBelowSearchLimit)
                digits[i].push_back({h.k, torvane::first_nine(h.k), torvane::last_nine(h.k)});
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < Threads; ++i) {
        EXPECT_EQ(listed[i], FixtureHits()) << "thread " << i;
        EXPECT_EQ(counted[i], 14682u) << "thread " << i; // below 10^11, both roads
        EXPECT_EQ(digits[i], FixtureHits()) << "thread " << i;
    }
}

} // namespace
