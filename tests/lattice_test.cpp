// The lattice count and listing: beta's convergents and the interval ends
// against MPFR, the walk's phases against MPFR within the bound the code
// states, counts and listings against the block walk on ranges cut at every
// kind of edge, against a brute force over j by another road on residue
// subsets up to the top of the 64-bit range, the same count from other
// bases, pieces and splits, and the MPFR path correcting interval ends moved
// on purpose.
#include "arrangement_ends.h"
#include "block_walk.h"
#include "candidates.h"
#include "dispatch_calls.h"
#include "first_nine.h"
#include "fixed128.h"
#include "lattice_parts.h"
#include "mpfr_oracle.h"
#include "period_list.h"
#include "radix_sort.h"
#include "search.h"
#include "wide192.h"
#include "workers.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace torvane::detail;

namespace {
using torvane::Hit;

constexpr uint64_t T = LastNinePeriod;
constexpr uint64_t Top = UINT64_MAX;
constexpr uint64_t TopWholeBlocks = Top / T; // blocks j < this lie wholly below 2^64

unsigned Threads()
{
    return std::max(2u, std::thread::hardware_concurrency());
}

// An MPFR number at 400 bits, freed with its scope.
struct Big {
    mpfr_t x;
    Big() { mpfr_init2(x, 400); }
    ~Big() { mpfr_clear(x); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
};

// log10(phi) and log10(sqrt 5) by MPFR.
void Constants(mpfr_t alpha, mpfr_t gamma)
{
    mpfr_sqrt_ui(gamma, 5, MPFR_RNDN);
    mpfr_add_ui(alpha, gamma, 1, MPFR_RNDN);
    mpfr_div_2ui(alpha, alpha, 1, MPFR_RNDN);
    mpfr_log10(alpha, alpha, MPFR_RNDN);
    mpfr_log10(gamma, gamma, MPFR_RNDN);
}

// A 128-bit fixed-point fraction (read as unsigned) as an exact MPFR value.
void FromFixed(mpfr_t out, Fixed128 x)
{
    mpfr_set_ui(out, static_cast<unsigned long>(x.high >> 32), MPFR_RNDN);
    mpfr_mul_2ui(out, out, 32, MPFR_RNDN);
    mpfr_add_ui(out, out, static_cast<unsigned long>(x.high & 0xFFFFFFFFu), MPFR_RNDN);
    for (const uint64_t part : {x.low >> 32, x.low & 0xFFFFFFFFu}) {
        mpfr_mul_2ui(out, out, 32, MPFR_RNDN);
        mpfr_add_ui(out, out, static_cast<unsigned long>(part), MPFR_RNDN);
    }
    mpfr_div_2ui(out, out, 128, MPFR_RNDN);
}

TEST(Lattice, BetasConvergentsAreItsOwn)
{
    // beta = frac(T log10 phi) at 400 bits, and its continued fraction.
    Big alpha, gamma, beta, x, whole;
    Constants(alpha.x, gamma.x);
    mpfr_mul_ui(beta.x, alpha.x, static_cast<unsigned long>(T), MPFR_RNDN);
    mpfr_frac(beta.x, beta.x, MPFR_RNDN);
    mpfr_set(x.x, beta.x, MPFR_RNDN);
    const std::vector<ConvergentInfo> derived = BetaConvergents(20);
    ASSERT_EQ(derived.size(), 20u);
    uint64_t q1 = 0, q2 = 1; // q_(k-1), q_(k-2)
    for (size_t k = 0; k < derived.size(); ++k) {
        mpfr_floor(whole.x, x.x);
        const uint64_t a = mpfr_get_uj(whole.x, MPFR_RNDN);
        EXPECT_EQ(derived[k].partialQuotient, a) << "k=" << k;
        const uint64_t q = a * q1 + q2;
        EXPECT_EQ(derived[k].q, q) << "k=" << k;
        // theta = q beta - p, p the nearest integer.
        mpfr_set_uj(whole.x, q, MPFR_RNDN); // q < 2^44: exact
        mpfr_mul(whole.x, whole.x, beta.x, MPFR_RNDN);
        mpfr_rint(gamma.x, whole.x, MPFR_RNDN);
        mpfr_sub(whole.x, whole.x, gamma.x, MPFR_RNDN);
        const double theta = mpfr_get_d(whole.x, MPFR_RNDN);
        EXPECT_NEAR(derived[k].theta, theta, std::fabs(theta) * 1e-12 + 1e-300) << "k=" << k;
        q2 = q1;
        q1 = q;
        mpfr_frac(x.x, x.x, MPFR_RNDN);
        mpfr_ui_div(x.x, 1, x.x, MPFR_RNDN);
    }
    // beta's continued fraction begins [0; 2, 1, 2, 489, ...] and the whole
    // range lies between q_16 and q_17.
    EXPECT_EQ(derived[4].partialQuotient, 489u);
    EXPECT_LT(derived[16].q, TopWholeBlocks);
    EXPECT_GT(derived[17].q, TopWholeBlocks);
}

// |computed - log10(n / d)| within the stated 2^-120, for ratios near 1 and
// far from it.
TEST(Lattice, Log10RatioWithinItsBound)
{
    Big exact, got;
    std::mt19937_64 random(7);
    for (int i = 0; i < 4000; ++i) {
        const uint64_t d = 100 + random() % (uint64_t{1} << (10 + i % 40));
        const uint64_t n = d + 1 + random() % (i % 3 == 0 ? d - 1 : std::max<uint64_t>(1, d / 1000));
        // By uintmax_t: n and d pass 2^32, an unsigned long on 32-bit ARM.
        mpfr_set_uj(exact.x, n, MPFR_RNDN);
        mpfr_set_uj(got.x, d, MPFR_RNDN);
        mpfr_div(exact.x, exact.x, got.x, MPFR_RNDN);
        mpfr_log10(exact.x, exact.x, MPFR_RNDN);
        FromFixed(got.x, Log10Ratio(n, d));
        mpfr_sub(got.x, got.x, exact.x, MPFR_RNDN);
        EXPECT_LT(std::fabs(mpfr_get_d(got.x, MPFR_RNDN)), 0x1p-120) << n << " / " << d;
    }
}

// The walks' sort against std::stable_sort, items carrying their first
// place so that a lost stability shows: keys spread over the whole 64-bit
// range, over a few thousand values (the first pass alone), bunched in
// clusters closer than its sub-buckets part them, all equal, and a few
// items; on one thread and on several.
TEST(Lattice, BucketSortEqualsAStableSort)
{
    struct Item {
        int64_t key;
        uint32_t place;
    };
    std::mt19937_64 random(12);
    const auto wide = [&](size_t) { return static_cast<int64_t>(random()); };
    const auto narrow = [&](size_t) { return static_cast<int64_t>(random() % 3000) - 1500; };
    const auto bunched = [&](size_t i) { return (static_cast<int64_t>(i % 7) << 50) + static_cast<int64_t>(random() % 64); };
    const auto equal = [&](size_t) { return int64_t{-5}; };
    const auto phases = [&](size_t) { return static_cast<int64_t>(random() >> 3) - (int64_t{1} << 59); };
    const struct {
        const char* name;
        size_t size;
        std::function<int64_t(size_t)> key;
    } cases[] = {{"wide", 300000, wide},     {"narrow", 200000, narrow}, {"bunched", 100000, bunched},
                 {"equal", 5000, equal},     {"phases", 1250000, phases}, {"few", 3, wide}};
    for (const auto& c : cases) {
        BigVector<Item> items(c.size);
        for (size_t i = 0; i < c.size; ++i)
            items[i] = {c.key(i), static_cast<uint32_t>(i)};
        std::vector<Item> expected(items.begin(), items.end());
        std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
        for (const unsigned threads : {1u, 5u}) {
            BigVector<Item> sorted = items;
            BucketSortSigned(sorted, [](const Item& item) { return item.key; },
                             [&](size_t count, const auto& body) { ParallelFor(threads, count, 1, body); });
            ASSERT_EQ(sorted.size(), expected.size()) << c.name;
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_TRUE(sorted[i].key == expected[i].key && sorted[i].place == expected[i].place)
                    << c.name << " on " << threads << " threads, at " << i;
        }
    }
}

// frac(log10 x) within ArrangementEndError, x an arrangement, one more, or a point
// between: every arrangement's ends, and pieces of a sample.
TEST(Lattice, IntervalEndsWithinTheirBound)
{
    const ArrangementEnds logs = MakeArrangementEnds(Threads());
    ASSERT_EQ(logs.value.size(), ArrangementCount);
    EXPECT_EQ(logs.value.front(), 123456789u);
    EXPECT_EQ(logs.value.back(), 987654321u);
    Big exact, got;
    double worst = 0;
    const auto check = [&](uint32_t index, uint64_t i, int e, Fixed128 value) {
        // log10(p + i / 2^e) - 8.
        mpfr_set_uj(exact.x, (uint64_t{logs.value[index]} << e) + i, MPFR_RNDN);
        mpfr_div_2ui(exact.x, exact.x, static_cast<unsigned long>(e), MPFR_RNDN);
        mpfr_log10(exact.x, exact.x, MPFR_RNDN);
        mpfr_sub_ui(exact.x, exact.x, 8, MPFR_RNDN);
        FromFixed(got.x, value);
        mpfr_sub(got.x, got.x, exact.x, MPFR_RNDN);
        const double error = std::fabs(mpfr_get_d(got.x, MPFR_RNDN));
        worst = std::max(worst, error);
        return error <= ArrangementEndError;
    };
    // Each point also as the count makes it, from its arrangement's end.
    const ArrangementPrefixes& prefixes = TheArrangementPrefixes();
    for (uint32_t index = 0; index < ArrangementCount; index += 37) {
        EXPECT_TRUE(check(index, 0, 0, logs.low[index])) << logs.value[index];
        EXPECT_TRUE(check(index, 1, 0, logs.high[index])) << logs.value[index] << " + 1";
        EXPECT_TRUE(check(index, 1, 0, Log10OfPointAbove(prefixes, index, logs.low[index], 1, 0)))
            << logs.value[index] << " + 1, from its end";
        const int e = 1 + static_cast<int>(index % 4);
        for (uint64_t i = 1; i < (uint64_t{1} << e); ++i) {
            EXPECT_TRUE(check(index, i, e, Log10OfPoint(logs, index, i, e))) << logs.value[index] << " + " << i << "/2^" << e;
            EXPECT_TRUE(check(index, i, e, Log10OfPointAbove(prefixes, index, logs.low[index], i, e)))
                << logs.value[index] << " + " << i << "/2^" << e << ", from its end";
        }
    }
    EXPECT_TRUE(check(0, 0, 0, logs.low[0]));
    EXPECT_TRUE(check(ArrangementCount - 1, 1, 0, logs.high[ArrangementCount - 1]));
    EXPECT_GT(worst, 0.0);
}

// The walk's phase of every point it meets, against MPFR's frac(c_r + j'
// beta): below it by less than two units plus PhaseErrorBound, above it by
// less than PhaseErrorBound. j' reaches past the top of 64-bit K here
// (up to 1.4 * 10^10), where the error is largest.
TEST(Lattice, WalkedPhasesWithinTheStatedBound)
{
    Big alpha, gamma, k, t, phase;
    Constants(alpha.x, gamma.x);
    std::mt19937_64 random(11);
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    struct Case {
        uint64_t first, end;
        int basis, split;
    } const cases[] = {
        {TopWholeBlocks - 4, TopWholeBlocks, 15, 2},
        {TopWholeBlocks - 4, TopWholeBlocks, 14, 0},
        {666666666, 666666670, 3, 0},
        {1, 2000, 5, 1},
    };
    for (const Case& c : cases) {
        LatticeTuning tuning;
        tuning.basis = c.basis;
        tuning.split = c.split;
        for (int i = 0; i < 300; ++i)
            tuning.residues.push_back(offsets[random() % offsets.size()]);
        struct Point {
            uint32_t r;
            int64_t j;
            int64_t units;
        };
        std::vector<Point> points;
        const int shift = WalkPoints(c.first, c.end, tuning,
                                     [&](uint32_t r, int64_t j, int64_t units) { points.push_back({r, j, units}); });
        const double unit = std::ldexp(1.0, shift - 128);
        int64_t largestJ = 0;
        bool within = true;
        for (const Point& p : points) {
            largestJ = std::max(largestJ, p.j);
            // K' = r + j' T, exactly: j' T may pass 2^64.
            mpfr_set_sj(k.x, p.j, MPFR_RNDN);
            mpfr_mul_ui(k.x, k.x, static_cast<unsigned long>(T), MPFR_RNDN);
            mpfr_add_ui(k.x, k.x, p.r, MPFR_RNDN);
            mpfr_mul(t.x, k.x, alpha.x, MPFR_RNDN);
            mpfr_sub(t.x, t.x, gamma.x, MPFR_RNDN);
            mpfr_frac(t.x, t.x, MPFR_RNDN);
            if (mpfr_cmp_d(t.x, 0.5) > 0)
                mpfr_sub_ui(t.x, t.x, 1, MPFR_RNDN);
            // exact - computed, in real units.
            mpfr_set_sj(phase.x, p.units, MPFR_RNDN);
            mpfr_mul_2si(phase.x, phase.x, shift - 128, MPFR_RNDN);
            mpfr_sub(t.x, t.x, phase.x, MPFR_RNDN);
            const double difference = mpfr_get_d(t.x, MPFR_RNDN);
            if (difference < -PhaseErrorBound || difference >= 2 * unit + PhaseErrorBound) {
                ADD_FAILURE() << "r=" << p.r << " j'=" << p.j << ": off by " << difference / unit << " units";
                within = false;
            }
        }
        EXPECT_TRUE(within);
        EXPECT_GT(points.size(), 100u) << "basis " << c.basis;
        if (c.first == TopWholeBlocks - 4) {
            EXPECT_GT(largestJ, static_cast<int64_t>(TopWholeBlocks)) << "the walk reaches past the top";
        }
    }
}

uint64_t Count(uint64_t from, uint64_t below, Road road, unsigned threads)
{
    const std::optional<uint64_t> count = CountRange(from, below, threads, {}, road);
    EXPECT_TRUE(count.has_value());
    return count.value_or(0);
}

std::string Name(uint64_t from, uint64_t below)
{
    std::ostringstream name;
    name << '[' << from << ", " << below << ')';
    return name.str();
}

// Ranges cut at every kind of edge: the lattice for their whole blocks and
// the walk at their ends, against the walk alone.
TEST(Lattice, CountsEqualTheWalksOnRangesCutAtEveryEdge)
{
    const uint64_t hitK = 1000002542360; // a hit (the README's sample)
    struct Case {
        uint64_t from, below;
    } const cases[] = {
        {3 * T, 40 * T},                      // on block edges
        {3 * T - 5, 40 * T + 5},              // just outside them
        {3 * T + 1, 40 * T - 1},              // just inside
        {1, 30 * T},                          // from K = 1
        {hitK, hitK + 1},                     // one K wide
        {5 * T + 100, 5 * T + 99999999},      // within a block
        {1000000000000000, 1000000000000000 + 3 * T}, // a few blocks
        {Top - 40 * T, Top},                  // the top of 64 bits
        {(TopWholeBlocks - 30) * T, TopWholeBlocks * T}, // the top whole blocks
    };
    for (const Case& c : cases)
        EXPECT_EQ(Count(c.from, c.below, Road::Lattice, Threads()), Count(c.from, c.below, Road::Walk, Threads()))
            << Name(c.from, c.below);
    EXPECT_EQ(Count(hitK, hitK + 1, Road::Lattice, 1), 1u);
}

TEST(Lattice, CountsOfWholeDecadesEqualTheWalks)
{
    EXPECT_EQ(Count(1, 1000000000000, Road::Lattice, Threads()), 146436u);
    EXPECT_EQ(Count(1, 1000000000000, Road::Walk, Threads()), 146436u);
    EXPECT_EQ(Count(1, 10000000000000, Road::Lattice, Threads()), Count(1, 10000000000000, Road::Walk, Threads()));
}

// Other bases, pieces, no middle shortcut, thread counts: one count.
TEST(Lattice, EveryChoiceGivesOneCount)
{
    const uint64_t first = 1000, end = 1700;
    const uint64_t walked = Count(first * T, end * T, Road::Walk, Threads());
    struct Case {
        int basis, split;
        bool middle;
        unsigned threads;
    } const cases[] = {
        {3, 0, true, 1}, {5, 0, true, 3}, {7, 2, true, 8}, {9, 0, false, 2}, {11, 3, true, 4}, {2, 0, true, 2},
        // the sweep's segments: one a thread up to 16
        {7, 2, true, 16}, {9, 0, false, 13},
    };
    for (const Case& c : cases) {
        LatticeTuning tuning;
        tuning.basis = c.basis;
        tuning.split = c.split;
        tuning.middle = c.middle;
        LatticeStats stats;
        EXPECT_EQ(CountBlocksByLatticeTuned(first, end, c.threads, tuning, &stats), walked)
            << "basis " << c.basis << ", split " << c.split << (c.middle ? "" : ", no middle");
        EXPECT_EQ(stats.basis, c.basis);
        if (!c.middle) {
            EXPECT_GT(stats.sweptQueries, stats.points) << "every point goes through the sweep";
        }
    }
    // The whole 64-bit range from two bases.
    LatticeTuning k14, k15;
    k14.basis = 14;
    k15.basis = 15;
    EXPECT_EQ(CountBlocksByLatticeTuned(1, TopWholeBlocks, Threads(), k14),
              CountBlocksByLatticeTuned(1, TopWholeBlocks, Threads(), k15));
}

// A range split at several points, its parts added.
TEST(Lattice, PartsOfARangeAddUp)
{
    const uint64_t from = 123456789012345, below = 98765432109876543;
    const uint64_t whole = Count(from, below, Road::Lattice, Threads());
    const std::vector<uint64_t> cuts = {from, 2000000000000000, 2000000000000001, 30000000000000000 + 7, 40000000 * T, below};
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        sum += Count(cuts[i], cuts[i + 1], Road::Auto, Threads());
    EXPECT_EQ(sum, whole);
    EXPECT_GT(whole, 1000000u);
}

// An independent brute force over j for a set of residues: the phase
// frac(c_r + j beta) accumulated in 192-bit fixed point from the engine's
// constants (another road than the lattice's reductions), its value in
// double, and MPFR (the oracle's own road) where that lies within 10^-4 of
// a digit boundary.
struct Fixed192 {
    uint64_t word[3]; // most significant first
};

// frac(n w) to 192 bits, exactly.
Fixed192 FractionOfProduct192(uint64_t n, const uint64_t (&w)[3])
{
    const U192 product = MultiplyLow(FromMostSignificantFirst(w), n);
    return {{product.w[2], product.w[1], product.w[0]}};
}

Fixed192 Add192(Fixed192 a, const Fixed192& b)
{
    uint64_t carry = 0;
    for (int w = 2; w >= 0; --w) {
        const uint64_t sum = a.word[w] + b.word[w];
        const uint64_t withCarry = sum + carry;
        carry = (sum < a.word[w] ? 1u : 0u) + (withCarry < sum ? 1u : 0u);
        a.word[w] = withCarry;
    }
    return a;
}

Fixed192 Negated192(Fixed192 a)
{
    for (uint64_t& w : a.word)
        w = ~w;
    return Add192(a, Fixed192{{0, 0, 1}});
}

uint64_t BruteForceCount(const std::vector<uint32_t>& residues, uint64_t first, uint64_t end)
{
    const Fixed192 beta = FractionOfProduct192(T, Log10PhiFraction);
    const uint64_t betaWords[3] = {beta.word[0], beta.word[1], beta.word[2]};
    const Fixed192 minusGamma = Negated192(Fixed192{{Log10Sqrt5Fraction[0], Log10Sqrt5Fraction[1], Log10Sqrt5Fraction[2]}});
    const double ln10 = std::log(10.0);
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> hits{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < Threads(); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < residues.size();) {
                const uint32_t r = residues[i];
                // c_r + first beta, then + beta for each j. The value in
                // double lies within 10^-6 of a unit of the exact one.
                Fixed192 w = Add192(Add192(FractionOfProduct192(r, Log10PhiFraction), minusGamma),
                                    FractionOfProduct192(first, betaWords));
                uint64_t found = 0;
                for (uint64_t j = first; j < end; ++j, w = Add192(w, beta)) {
                    const double value = 1e8 * std::exp(std::ldexp(static_cast<double>(w.word[0]), -64) * ln10);
                    const double below = std::floor(value);
                    uint32_t first9 = static_cast<uint32_t>(below);
                    if (value - below < 1e-4 || below + 1 - value < 1e-4)
                        first9 = TrueFirstNineOf(r + j * T).first9;
                    found += IsPandigital9(first9) != 0;
                }
                hits += found;
            }
        });
    for (std::thread& thread : pool)
        thread.join();
    return hits;
}

std::vector<uint32_t> RandomResidues(size_t count, uint64_t seed)
{
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    std::mt19937_64 random(seed);
    std::vector<uint32_t> residues;
    for (size_t i = 0; i < count; ++i)
        residues.push_back(offsets[random() % offsets.size()]);
    std::sort(residues.begin(), residues.end());
    residues.erase(std::unique(residues.begin(), residues.end()), residues.end());
    return residues;
}

// Windows of 10^6 j at a few places up to the top of 64-bit K, on random
// residues. (The label `long` has more and wider ones.)
TEST(Lattice, CountsEqualABruteForceOverJOnResidueSubsets)
{
    const uint64_t width = 1000000;
    for (const uint64_t first : {uint64_t{0}, uint64_t{666666666}, TopWholeBlocks - width}) {
        LatticeTuning tuning;
        tuning.residues = RandomResidues(48, first + 1);
        const uint64_t expected = BruteForceCount(tuning.residues, first, first + width);
        EXPECT_GT(expected, 10000u);
        EXPECT_EQ(CountBlocksByLatticeTuned(first, first + width, Threads(), tuning), expected) << "j from " << first;
    }
}

// Interval ends computed 2^-40 too high: the raw count goes wrong, and a
// margin of 2^-38 sends the points near them to MPFR, which puts it right.
TEST(Lattice, NearTiesAreDecidedByMpfr)
{
    const uint64_t first = 6666, end = 8000;
    const uint64_t truth = *CountBlocksByLattice(first, end, Threads());
    LatticeTuning moved;
    moved.boundShiftLog2 = 40;
    EXPECT_NE(CountBlocksByLatticeTuned(first, end, Threads(), moved), truth);
    moved.marginLog2 = 38;
    LatticeStats stats;
    EXPECT_EQ(CountBlocksByLatticeTuned(first, end, Threads(), moved, &stats), truth);
    EXPECT_GT(stats.nearTies, 100u);

    // The listing too.
    const auto list = [&](const LatticeTuning& tuning) {
        const auto frame = MakeListingFrame(end - first, Threads(), tuning);
        ListedHits hits;
        std::vector<BigVector<uint64_t>> runs;
        ListBlocks(*frame, first, end, Threads(), hits, runs);
        std::vector<Hit> out;
        for (const uint64_t packed : hits.hits)
            out.push_back(UnpackHit(*frame, hits, packed));
        return out;
    };
    const std::vector<Hit> expected = list({});
    ASSERT_EQ(expected.size(), truth);
    LatticeTuning shiftedOnly;
    shiftedOnly.boundShiftLog2 = 40;
    EXPECT_NE(list(shiftedOnly), expected);
    EXPECT_EQ(list(moved), expected);
}

std::vector<Hit> Listed(uint64_t from, uint64_t below, Road road, unsigned threads)
{
    std::vector<Hit> hits;
    uint64_t reached = from;
    const bool finished = ListRange(
        from, below, threads,
        [&](std::span<const Hit> found, uint64_t at) {
            EXPECT_GE(at, reached);
            reached = at;
            hits.insert(hits.end(), found.begin(), found.end());
            return true;
        },
        {}, road);
    EXPECT_TRUE(finished);
    EXPECT_EQ(reached, below);
    return hits;
}

// The listing by lattice points, hit for hit the walk's, in increasing K,
// across the 64-bit range and at its top, on 1, 3 and 8 threads.
TEST(Lattice, ListingsEqualTheWalks)
{
    struct Case {
        uint64_t from, below;
    } const cases[] = {
        {1, 130 * T},
        {1000000000000000000 - T / 2, 1000000000000000000 + 150 * T + 12345},
        {Top - 140 * T, Top},
    };
    for (const Case& c : cases) {
        const std::vector<Hit> walked = Listed(c.from, c.below, Road::Walk, Threads());
        EXPECT_GT(walked.size(), 20000u);
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(), [](const Hit& a, const Hit& b) { return a.k < b.k; }));
        for (const unsigned threads : {1u, 3u, 8u})
            EXPECT_EQ(Listed(c.from, c.below, Road::Lattice, threads), walked) << Name(c.from, c.below) << " on " << threads;
    }
}

// A stop asked for mid-way ends both walks early.
TEST(Lattice, AStopEndsTheWalks)
{
    int batches = 0;
    const bool finished = ListRange(
        1000000000000000000, 1000000000000000000 + 9000 * T, 2,
        [&](std::span<const Hit>, uint64_t) { return ++batches < 3; }, {}, Road::Lattice);
    EXPECT_FALSE(finished);
    EXPECT_EQ(batches, 3);
    EXPECT_FALSE(CountRange(1, Top, 2, [](double) { return false; }, Road::Lattice).has_value());
}

// The long cross-checks, run by hand (ctest -L long): more residues, wider
// windows, and whole decades by both roads.
TEST(LatticeLong, CountsEqualABruteForceOnWideWindows)
{
    if (!std::getenv("TORVANE_LONG_TESTS"))
        GTEST_SKIP() << "set TORVANE_LONG_TESTS=1 (ctest -L long does)";
    for (const uint64_t first : {uint64_t{0}, uint64_t{1000}, uint64_t{66666666}, uint64_t{3000000000}, TopWholeBlocks - 10000000}) {
        LatticeTuning tuning;
        tuning.residues = RandomResidues(200, first + 3);
        const uint64_t width = 10000000;
        EXPECT_EQ(CountBlocksByLatticeTuned(first, first + width, Threads(), tuning),
                  BruteForceCount(tuning.residues, first, first + width))
            << "j from " << first;
    }
}

TEST(LatticeLong, CountsOfLargeRangesEqualTheWalks)
{
    if (!std::getenv("TORVANE_LONG_TESTS"))
        GTEST_SKIP() << "set TORVANE_LONG_TESTS=1 (ctest -L long does)";
    EXPECT_EQ(Count(1, 100000000000000, Road::Lattice, Threads()), Count(1, 100000000000000, Road::Walk, Threads()));
    const uint64_t from = 10000000000000000000u;
    EXPECT_EQ(Count(from, from + 20000 * T, Road::Lattice, Threads()), Count(from, from + 20000 * T, Road::Walk, Threads()));
    EXPECT_EQ(Count(Top - 20000 * T, Top, Road::Lattice, Threads()), Count(Top - 20000 * T, Top, Road::Walk, Threads()));
}

} // namespace
