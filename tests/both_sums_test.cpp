// The both-ends count by classes and floor sums (src/ends/both_sums.h)
// against oracles of its own kind's (both_sums_oracles.h): the engine's
// count (count_hits; the lattice on a subset of residues, their edge blocks
// K by K) below 2^64, and past 2^64 brute walks of windows of K and of runs
// of j of single classes; splits of the range and of the classes adding
// up, the K-by-K road and the table of pieces against the sums, widened
// windows sending sums to GMP and K to MPFR, threads, stops and resumes.
// The longer cross-checks are in both_sums_long_test.cpp.
#include "both_sums_oracles.h"
#include "torvane/torvane.hpp"

#include <gtest/gtest.h>

using namespace both_sums_test;

namespace {

TEST(BothSums, ConstantsAgreeWithMpfr)
{
    // beta 2^256 and the phase of a 128-bit K against MPFR at 1024 bits.
    mpfr_t alpha, x, y;
    mpfr_inits2(1024, alpha, x, y, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(x, 0.5, MPFR_RNDN);
    mpfr_asinh(alpha, x, MPFR_RNDN);
    mpfr_log_ui(x, 10, MPFR_RNDN);
    mpfr_div(alpha, alpha, x, MPFR_RNDN);
    mpz_t z, w;
    mpz_inits(z, w, static_cast<mpz_ptr>(nullptr));
    mpfr_mul_ui(x, alpha, static_cast<unsigned long>(T), MPFR_RNDN);
    mpfr_frac(x, x, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 256, MPFR_RNDN);
    both_sums::ToMpz(z, both_sums::TheConstants().beta);
    mpfr_sub_z(y, x, z, MPFR_RNDN);
    EXPECT_GE(mpfr_get_d(y, MPFR_RNDN), 0.0);
    EXPECT_LT(mpfr_get_d(y, MPFR_RNDN), 1.0);
    // The phase of r + j T at or below the exact one by less than j + 2
    // units of 2^-256, for j up to the top of 128 bits.
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    for (const K128 j : {K128{0}, K128{1}, K128{12297829382}, Pow2(64) / T + 1, Pow2(100) / T, Max128 / T - 1}) {
        for (const uint32_t r : {offsets.front(), offsets[283584], offsets.back()}) {
            const K128 k = r + j * T;
            mpfr_t t, g;
            mpfr_inits2(1024, t, g, static_cast<mpfr_ptr>(nullptr));
            SetMpz(w, k);
            mpfr_mul_z(t, alpha, w, MPFR_RNDN);
            mpfr_log_ui(g, 5, MPFR_RNDN);
            mpfr_div_2ui(g, g, 1, MPFR_RNDN);
            mpfr_log_ui(x, 10, MPFR_RNDN);
            mpfr_div(g, g, x, MPFR_RNDN);
            mpfr_sub(t, t, g, MPFR_RNDN);
            mpfr_frac(t, t, MPFR_RNDN);
            mpfr_mul_2ui(t, t, 256, MPFR_RNDN);
            both_sums::ToMpz(z, both_sums::PhaseOf(r, j));
            mpfr_sub_z(t, t, z, MPFR_RNDN);
            const double below = mpfr_get_d(t, MPFR_RNDN);
            EXPECT_GE(below, 0.0) << Decimal(k);
            EXPECT_LT(below, static_cast<double>(j) + 2) << Decimal(k);
            mpfr_clears(t, g, static_cast<mpfr_ptr>(nullptr));
        }
    }
    mpz_clears(z, w, static_cast<mpz_ptr>(nullptr));
    mpfr_clears(alpha, x, y, static_cast<mpfr_ptr>(nullptr));
}

TEST(BothSums, FirstNineOf128BitKAgreesWithTheOracle)
{
    std::mt19937_64 random(29);
    for (int i = 0; i < 200; ++i) {
        const K128 k = (static_cast<K128>(random()) << 64 | random()) >> (random() % 100);
        if (k < 541)
            continue;
        const uint32_t first9 = OracleFirstNine(k);
        EXPECT_EQ(both_sums::FirstNineOf(k), first9) << Decimal(k);
        EXPECT_TRUE(both_sums::FirstNineAtLeast(k, first9)) << Decimal(k);
        EXPECT_FALSE(both_sums::FirstNineAtLeast(k, first9 + 1)) << Decimal(k);
    }
}

TEST(BothSums, FibonacciOracleAgreesWithTheOffsets)
{
    // The test's own last nine digits against the engine's offsets, at K
    // past 2^64: K mod T an offset exactly when F(K) mod 10^9 is an
    // arrangement.
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    for (const K128 base : {K128{0}, Pow2(64), Pow10(30), Max128 - 2 * T}) {
        const K128 start = base - base % T;
        for (const uint32_t r : {offsets.front(), offsets[1000], offsets.back()}) {
            EXPECT_EQ(FibonacciMod(start + r).first, LastNineAtOffset(r)) << Decimal(start + r);
            EXPECT_FALSE(IsArrangement(FibonacciMod(start + r + 1).first) &&
                         !std::binary_search(offsets.begin(), offsets.end(), r + 1));
        }
    }
}

TEST(BothSums, ShortRangesOfEveryClassEqualTheEngine)
{
    // Every class, K by K and by sums where the run is long enough, against
    // count_hits, on ranges cut at every kind of edge.
    struct Case {
        uint64_t from, below;
    };
    const uint64_t top = UINT64_MAX;
    const Case cases[] = {
        {1, 1000000000},              // torvane's range: 135
        {1, 541},                     // below the first offset
        {541, 542},                   // one K
        {T - 5, 3 * T + 7},           // blocks cut on both sides
        {2 * T, 4 * T},               // whole blocks
        {1000000000000, 1000000000000 + 2 * T + 12345},
        {top - 4 * T - 3, top},       // the top of 64 bits
        {top - 10, top},
    };
    for (const Case& c : cases) {
        const uint64_t expected = torvane::count_hits(c.from, c.below, 2u);
        const BothEndsSums sums(c.from, c.below, 2);
        const BothEndsSums::Progress p = sums.Count(0, Classes, Threads());
        EXPECT_EQ(p.reached, Classes);
        EXPECT_EQ(Decimal(p.count), Decimal(expected)) << c.from << " " << Decimal(c.below);
    }
}

TEST(BothSums, ClassesBelow2To64EqualTheLattice)
{
    // The sums on a few classes (the first and last offsets among them)
    // against the lattice on the same residues, with the edge blocks K by K.
    const uint64_t top = UINT64_MAX;
    struct Case {
        uint64_t from;
        K128 below;
    };
    const Case cases[] = {
        {1, Pow2(64)},                              // 2^64 - 1 wide, K = 2^64 - 1 in it
        {1, top},
        {1, 1000000000000},
        {123456789012, 1000000000000007},
        {(uint64_t{1} << 63) + 5, top},
        {5 * T, 7000000 * T},                        // whole blocks
        {top - 20000 * T - 77, top - 1},
    };
    const std::vector<uint32_t> indices = SomeClasses(4, 1);
    for (const Case& c : cases) {
        const uint64_t expected = EngineClassesCount(indices, c.from, c.below);
        EXPECT_EQ(Decimal(SumsOf(indices, c.from, c.below, Sums())), Decimal(expected))
            << c.from << " " << Decimal(c.below);
    }
}

TEST(BothSums, WindowsPast2To64EqualTheBruteWalk)
{
    // Every class over windows of K past 2^64 (the run of j is at most
    // 1 there: every class K by K) against the walk of every K.
    const uint64_t width = 20000000;
    const K128 places[] = {Pow2(64) - width / 2, Pow10(25), Pow2(100) + 12345, Pow10(30) - 1, Pow2(127) - T / 3,
                           Max128 - width};
    for (const K128 from : places) {
        const K128 below = from + width;
        const BothEndsSums sums(from, below, 2);
        const BothEndsSums::Progress p = sums.Count(0, Classes, Threads());
        EXPECT_EQ(Decimal(p.count), Decimal(BruteWindow(from, below))) << Decimal(from);
    }
}

TEST(BothSums, ClassRunsPast2To64EqualTheBruteWalk)
{
    // Single classes by their sums over runs of 2^20 j placed up to the top
    // of 128 bits, against the brute walk over j.
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const uint64_t length = 1u << 20;
    struct Case {
        K128 j0;
        uint32_t index;
    };
    const Case cases[] = {
        {Pow2(64) / T - length / 2, 0},
        {Pow10(25) / T, 283584},
        {Pow2(100) / T, 77777},
        {Pow10(30) / T, Classes - 1},
        {Pow2(127) / T, 400000},
        {Max128 / T - length, 123},
    };
    for (const Case& c : cases) {
        const uint32_t r = offsets[c.index];
        const K128 from = r + c.j0 * T, below = from + K128{length} * T;
        // [from, below) holds exactly the j of [j0, j0 + length) for r.
        EXPECT_EQ(Decimal(SumsOf({c.index}, from, below, Sums())), Decimal(BruteClass(r, c.j0, length)))
            << Decimal(from);
    }
}

TEST(BothSums, SumsEqualTheWalkKByKAnywhere)
{
    // The same classes and ranges, by sums and K by K, at every placement.
    const std::vector<uint32_t> indices = SomeClasses(6, 2);
    for (const K128 from : {K128{1}, Pow2(64) - 1000 * T, Pow10(25) + 3, Pow2(127) + 5, Max128 - 3001 * K128{T}}) {
        const K128 below = from + 3000 * K128{T} + 777;
        EXPECT_EQ(Decimal(SumsOf(indices, from, below, Sums())), Decimal(SumsOf(indices, from, below, Direct())))
            << Decimal(from);
    }
}

TEST(BothSums, TheFirstLevelsByPiecesEqualEverySumFromLevel0)
{
    // The table of the first levels' pieces against every sum taken from
    // level 0, for runs of every length the table serves.
    const std::vector<uint32_t> indices = SomeClasses(2, 5); // the first and the last offset
    const std::pair<K128, K128> ranges[] = {{1, Max128},
                                            {Pow2(100), Pow2(100) + Pow2(64)},
                                            {Pow10(30) + 7, Pow10(30) + 7 + (K128{1} << 20) * T}};
    for (size_t i = 0; i < std::size(ranges); ++i) {
        const auto [from, below] = ranges[i];
        BothSumsTuning none = Sums(), some = Sums();
        none.pieceLevels = 0;
        some.pieceLevels = 3 + static_cast<int>(i);
        const K128 all = SumsOf(indices, from, below, Sums());
        EXPECT_EQ(Decimal(SumsOf(indices, from, below, none)), Decimal(all)) << Decimal(from);
        EXPECT_EQ(Decimal(SumsOf(indices, from, below, some)), Decimal(all)) << Decimal(from);
    }
}

TEST(BothSums, ARangeSplitAnywhereAddsUp)
{
    const std::vector<uint32_t> indices = SomeClasses(3, 3);
    const K128 from = 1, below = Max128;
    const K128 whole = SumsOf(indices, from, below, Sums());
    // About 1.46e-7 of all K hit, spread over 567,168 classes: each class
    // holds about 2^128 / T * 3.87e-4 of them.
    EXPECT_GT(whole, K128{10000000} * 10000000 * 10000000);
    for (const K128 cut : {Pow2(64) + 1, Pow10(30) + 17 * T / 7, Max128 - 1}) {
        const K128 parts = SumsOf(indices, from, cut, Sums()) + SumsOf(indices, cut, below, Sums());
        EXPECT_EQ(Decimal(parts), Decimal(whole)) << Decimal(cut);
    }
}

TEST(BothSums, WidenedWindowsSendSumsToGmpAndKToMpfr)
{
    const std::vector<uint32_t> indices = SomeClasses(3, 4);
    const K128 from = Pow2(100) + 99, below = from + (K128{1} << 40) * T;
    const K128 plain = SumsOf(indices, from, below, Sums());
    BothSumsTuning wide = Sums();
    wide.fastWindowLog2 = 56;
    wide.exactWindowLog2 = 58;
    BothSumsStats stats;
    EXPECT_EQ(Decimal(SumsOf(indices, from, below, wide, &stats)), Decimal(plain));
    EXPECT_GT(stats.exactSums, 0u);
    EXPECT_GT(stats.nearK, 0u);
}

TEST(BothSums, ThreadsStopsAndResumesGiveOneCount)
{
    // Classes by their sums (a run of 2^24 j at 10^25) on one thread and on
    // three, stopped at every poll and resumed from where each stop got to,
    // and in shards: one count.
    const K128 from = Pow10(25) + 12345, below = from + (K128{1} << 24) * T;
    const BothEndsSums sums(from, below, 2, Sums());
    const uint32_t first = 1000, end = 1009;
    const K128 one = sums.Count(first, end, 1).count;
    EXPECT_EQ(Decimal(sums.Count(first, end, 3).count), Decimal(one));
    K128 total = 0;
    uint32_t at = first;
    while (at < end) {
        const BothEndsSums::Progress p = sums.Count(at, end, 3, [&](uint32_t reached) {
            EXPECT_GE(reached, at);
            EXPECT_LE(reached, end);
            return false;
        });
        EXPECT_GE(p.reached, at);
        EXPECT_LE(p.reached, end);
        // A stop before any class was done would count nothing and get
        // nowhere: the classes under way are finished first.
        EXPECT_GT(p.reached, at);
        if (p.reached <= at)
            break;
        total += p.count;
        at = p.reached;
    }
    EXPECT_EQ(Decimal(total), Decimal(one));
    K128 shards = 0;
    for (uint32_t s = first; s < end; s += 4)
        shards += sums.Count(s, std::min(end, s + 4), 2).count;
    EXPECT_EQ(Decimal(shards), Decimal(one));
}

TEST(BothSums, BadArgumentsAreErrors)
{
    EXPECT_THROW(BothEndsSums(0, 10), std::invalid_argument);
    EXPECT_THROW(BothEndsSums(11, 10), std::invalid_argument);
    BothSumsTuning tuning;
    tuning.fastWindowLog2 = 120;
    EXPECT_THROW(BothEndsSums(1, 10, 1, tuning), std::invalid_argument);
    const BothEndsSums sums(1, 10);
    EXPECT_THROW(sums.Count(5, 4, 1), std::invalid_argument);
    EXPECT_THROW(sums.Count(0, Classes + 1, 1), std::invalid_argument);
    EXPECT_EQ(Decimal(sums.Count(7, 7, 1).count), "0");
    EXPECT_EQ(Decimal(BothEndsSums(5, 5).Count(0, Classes, 2).count), "0");
}

} // namespace
