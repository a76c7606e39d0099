// The first nine digits alone: the arrangements' ends against MPFR; the
// floor sums against the sums term by term and against GMP's own Euclid
// recursion; the count by sums, the listing by return times and the scan of
// every K against one another on ranges cut at every kind of edge, against
// exact F(K) from GMP for every K below 10^5 and the OEIS's listed terms,
// and against MPFR's digits far up; the near-end paths (MPFR) on purpose.
// The long cross-checks (EndsLong) only under the label `long`.
#include "arrangement_ends.h"
#include "dispatch_calls.h"
#include "exact_oracle.h"
#include "fibonacci_mod.h"
#include "first_ends.h"
#include "first_nine.h"
#include "floor_sum.h"
#include "hits.h"
#include "listing_checks.h"
#include "mpfr_oracle.h"
#include "search.h"
#include "workers.h"
#include "sanitized.h"

#include <gtest/gtest.h>
#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using namespace torvane::detail;
using torvane::Hit;

namespace {

constexpr uint64_t Top = UINT64_MAX;

unsigned Threads()
{
    return std::max(2u, std::thread::hardware_concurrency());
}

std::vector<Hit> Listed(bool byReturns, uint64_t from, uint64_t below, unsigned threads, const FirstTuning& tuning = {},
                        FirstStats* stats = nullptr)
{
    return CollectListing(from, below, [&](const HitDelivery& deliver) {
        return byReturns ? ListFirstByReturnsTuned(from, below, threads, deliver, tuning, stats)
                         : ListFirstByScan(from, below, threads, deliver, {});
    });
}

// The scan's count: its listing counted, as the dispatch counts it on the
// walk's road.
std::optional<uint64_t> CountByScan(uint64_t from, uint64_t below, unsigned threads)
{
    return CountRange(from, below, threads, {}, Road::Walk, Ends::First);
}

std::string Name(uint64_t from, uint64_t below, unsigned threads)
{
    std::ostringstream s;
    s << '[' << from << ", " << below << ") on " << threads << " threads";
    return s.str();
}

// sum over i < n of floor((i P + b) / 2^192) by GMP, Euclid's way: the
// textbook recursion on integers of any size, nothing of floor_sum.cpp.
uint64_t GmpFloorSum(uint64_t n, const U192& b, uint64_t bTop)
{
    mpz_t nn, m, a, bb, sum, t, y;
    mpz_inits(nn, m, a, bb, sum, t, y, static_cast<mpz_ptr>(nullptr));
    // By words: n passes 2^32, an unsigned long on 32-bit ARM.
    mpz_import(nn, 1, -1, sizeof n, 0, 0, &n);
    mpz_set_ui(m, 1);
    mpz_mul_2exp(m, m, 192);
    const U192 p = Log10Phi192();
    mpz_import(a, 3, -1, sizeof(uint64_t), 0, 0, p.w);
    mpz_import(bb, 3, -1, sizeof(uint64_t), 0, 0, b.w);
    mpz_set_ui(t, bTop);
    mpz_mul_2exp(t, t, 192);
    mpz_add(bb, bb, t);
    for (;;) {
        if (mpz_cmp(a, m) >= 0) { // sum += n (n - 1) / 2 floor(a / m)
            mpz_sub_ui(t, nn, 1);
            mpz_mul(t, t, nn);
            mpz_tdiv_q_2exp(t, t, 1);
            mpz_fdiv_q(y, a, m);
            mpz_addmul(sum, t, y);
            mpz_mod(a, a, m);
        }
        if (mpz_cmp(bb, m) >= 0) {
            mpz_fdiv_q(y, bb, m);
            mpz_addmul(sum, nn, y);
            mpz_mod(bb, bb, m);
        }
        mpz_mul(y, a, nn);
        mpz_add(y, y, bb);
        if (mpz_cmp(y, m) < 0)
            break;
        mpz_fdiv_qr(nn, bb, y, m);
        mpz_swap(m, a);
    }
    mpz_fdiv_r_2exp(sum, sum, 64);
    uint64_t result = 0;
    mpz_export(&result, nullptr, -1, sizeof result, 0, 0, sum);
    mpz_clears(nn, m, a, bb, sum, t, y, static_cast<mpz_ptr>(nullptr));
    return result;
}

} // namespace

TEST(ArrangementEnds, EveryEndLiesWithinItsBoundOfMpfr)
{
    const ArrangementEnds ends = MakeArrangementEnds(Threads());
    ASSERT_EQ(ends.value.size(), ArrangementCount);
    EXPECT_EQ(ends.value.front(), 123456789u);
    EXPECT_EQ(ends.value.back(), 987654321u);
    std::atomic<uint64_t> wrong{0};
    ParallelFor(Threads(), ArrangementCount, 1024, [&](size_t begin, size_t end) {
        FreeOracleMemoryAtThreadExit();
        mpfr_t exact, got;
        mpfr_inits2(256, exact, got, static_cast<mpfr_ptr>(nullptr));
        for (size_t i = begin; i < end; ++i) {
            for (const int high : {0, 1}) {
                const Fixed128 end128 = high ? ends.high[i] : ends.low[i];
                mpfr_set_ui(exact, ends.value[i] + static_cast<uint32_t>(high), MPFR_RNDN);
                mpfr_log10(exact, exact, MPFR_RNDN);
                mpfr_sub_ui(exact, exact, 8, MPFR_RNDN);
                mpfr_set_ui(got, static_cast<unsigned long>(end128.high >> 32), MPFR_RNDN);
                for (const uint64_t part : {end128.high & 0xFFFFFFFFu, end128.low >> 32, end128.low & 0xFFFFFFFFu}) {
                    mpfr_mul_2ui(got, got, 32, MPFR_RNDN);
                    mpfr_add_ui(got, got, static_cast<unsigned long>(part), MPFR_RNDN);
                }
                mpfr_div_2ui(got, got, 128, MPFR_RNDN);
                mpfr_sub(got, got, exact, MPFR_RNDN);
                if (std::fabs(mpfr_get_d(got, MPFR_RNDN)) > ArrangementEndError)
                    wrong.fetch_add(1);
            }
        }
        mpfr_clears(exact, got, static_cast<mpfr_ptr>(nullptr));
    });
    EXPECT_EQ(wrong.load(), 0u);
}

TEST(FloorSums, SmallSumsAreTheirTermsAdded)
{
    const FloorSumChain chain = MakeFloorSumChain(U192{{0, 1, 0}});
    std::mt19937_64 random(20);
    for (int trial = 0; trial < 200; ++trial) {
        const uint64_t n = random() % 300;
        const U192 b{{random(), random(), random()}};
        const uint64_t bTop = random() % 2;
        uint64_t expected = 0;
        for (uint64_t i = 0; i < n; ++i) {
            const U256 ip = Multiply(Log10Phi192(), i);
            uint64_t carry = 0;
            Add(ip.low, b, &carry);
            expected += ip.high + carry + bTop;
        }
        EXPECT_EQ(SumFloors(chain, n, b, bTop).sum, expected) << "n=" << n;
        EXPECT_EQ(FloorSums(chain, n).Sum(b, bTop).sum, expected) << "n=" << n;
    }
}

TEST(FloorSums, TheChainsSumsAreGmpsRecursionsAndTheLanesAreTheChains)
{
    const U192 delta{{0, 1u << 12, 0}};
    const FloorSumChain chain = MakeFloorSumChain(delta);
    std::mt19937_64 random(21);
    int sure = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const uint64_t n = trial == 0 ? Top : random() >> (random() % 64);
        const FloorSums sums(chain, n);
        U192 b[5];
        uint8_t top[5];
        FloorSum lanes[5];
        for (int j = 0; j < 5; ++j) {
            b[j] = U192{{random(), random(), random()}};
            top[j] = static_cast<uint8_t>(random() % 2);
        }
        sums.SumMany(b, top, 5, lanes);
        for (int j = 0; j < 5; ++j) {
            const FloorSum exact = SumFloors(chain, n, b[j], top[j]);
            EXPECT_EQ(exact.sum, GmpFloorSum(n, b[j], top[j])) << "n=" << n;
            if (!lanes[j].inStep)
                continue;
            ++sure;
            EXPECT_EQ(lanes[j].sum, exact.sum) << "n=" << n;
            // In step: b + delta gives the same sum.
            uint64_t carry = 0;
            const U192 moved = Add(b[j], delta, &carry);
            EXPECT_EQ(GmpFloorSum(n, moved, top[j] + carry), exact.sum) << "n=" << n;
        }
    }
    EXPECT_GT(sure, 1900); // nearly every sum is sure
}

// K below 10^5 one by one from F(K) itself: the three roads find exactly
// the K whose first nine digits are an arrangement, with both ends' digits;
// their first 34 are the OEIS's terms of A112516.
TEST(FirstNine, EveryKBelowTenToTheFiveAgainstExactNumbers)
{
    constexpr uint64_t Below = 100000;
    const std::vector<Hit> exact = ExactHitsBelow(Below, true);
    ExpectTerms(exact, {2749,  4589,  7102,  7727,  8198,  9383,  12633, 15708, 19014, 21206, 21303, 21434,
                        21566, 22706, 22890, 25790, 28244, 29877, 32174, 32717, 34433, 34883, 37965, 44691,
                        47422, 48635, 54473, 60438, 60536, 63902, 68340, 72424, 73147, 75873});
    FirstTuning smallPieces;
    smallPieces.pieceHits = 5;
    for (const unsigned threads : {1u, 3u}) {
        EXPECT_EQ(Listed(false, 1, Below, threads), exact) << "scan, " << threads << " threads";
        EXPECT_EQ(Listed(true, 1, Below, threads), exact) << "return times, " << threads << " threads";
        EXPECT_EQ(Listed(true, 1, Below, threads, smallPieces), exact) << "return times in pieces, " << threads;
        EXPECT_EQ(CountFirstBySums(1, Below, threads), exact.size());
        EXPECT_EQ(CountByScan(1, Below, threads), exact.size());
    }
    // Single K as ranges of their own, hits and their neighbours.
    for (const uint64_t k : {2748u, 2749u, 2750u, 75872u, 75873u, 75874u}) {
        const bool hit = std::find_if(exact.begin(), exact.end(), [&](const Hit& h) { return h.k == k; }) != exact.end();
        EXPECT_EQ(CountFirstBySums(k, k + 1, 1), hit ? 1u : 0u) << "K=" << k;
        EXPECT_EQ(Listed(true, k, k + 1, 1).size(), hit ? 1u : 0u) << "K=" << k;
    }
}

struct Edge {
    uint64_t from, below;
};

// Ranges from K = 1, about 1000 (where exact digits give way to the phase),
// one K wide, inside a piece and across pieces, at the top of 64 bits.
// The wide ones a tenth as wide under the sanitizers (sanitized.h): the
// same edges, cut the same way.
constexpr uint64_t Wide = torvane::test::Sanitized ? 10 : 1;
const Edge Edges[] = {
    {1, 2},
    {1, 1001},
    {999, 1000},
    {999, 1001},
    {1000, 1001},
    {2749, 2750},
    {2748, 2750},
    {1, 3000000 / Wide},
    {999999999, 1000000000 + 10000000 / Wide},
    {1000000000000, 1000000000000 + 30000000 / Wide},
    {1000000000000000000, 1000000000000000000 + 20000000 / Wide},
    {Top - 30000000 / Wide, Top},
    {Top - 1, Top},
    {Top - 100, Top - 1},
    {9223372036854775800u, 9223372036854775800u + 10000000 / Wide},
};

TEST(FirstNine, TheRoadsAgreeOnRangesCutAtEveryEdge)
{
    FirstTuning pieces;
    pieces.pieceHits = 1000;
    for (const Edge& e : Edges) {
        for (const unsigned threads : {1u, 4u}) {
            const std::string name = Name(e.from, e.below, threads);
            const std::vector<Hit> scanned = Listed(false, e.from, e.below, threads);
            EXPECT_EQ(Listed(true, e.from, e.below, threads), scanned) << name;
            EXPECT_EQ(Listed(true, e.from, e.below, threads, pieces), scanned) << name << " in pieces";
            EXPECT_EQ(CountFirstBySums(e.from, e.below, threads), scanned.size()) << name;
            EXPECT_EQ(CountByScan(e.from, e.below, threads), scanned.size()) << name;
        }
    }
}

// The listing shares the 9! intervals among the threads in parts, each
// part's hits in a run of its own: the same hits whether or not the count
// of threads divides 9! (11, 13 and 17 do not), a few times over, as a
// race between two parts would not show every time.
TEST(FirstNine, TheListingIsTheSameOnAnyNumberOfThreads)
{
    FirstTuning pieces;
    pieces.pieceHits = 2000;
    constexpr uint64_t From = 1000000000000000000, Below = From + 100000000;
    const std::vector<Hit> one = Listed(true, From, Below, 1, pieces);
    ASSERT_GT(one.size(), 30000u);
    for (const unsigned threads : {2u, 7u, 11u, 13u, 17u, 64u})
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(Listed(true, From, Below, threads, pieces), one) << threads << " threads, round " << round;
}

TEST(FirstNine, CountsOfARangeSplitAddUp)
{
    const uint64_t cuts[] = {1, 1000, 2749, 2750, 1000000007, 1000000000000000000, 9223372036854775808u, Top - 1, Top};
    const std::optional<uint64_t> whole = CountFirstBySums(1, Top, Threads());
    ASSERT_TRUE(whole);
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < std::size(cuts); ++i)
        sum += *CountFirstBySums(cuts[i], cuts[i + 1], Threads());
    EXPECT_EQ(sum, *whole);
    // About the density's share of every K: 3.8727e-4 of 2^64.
    EXPECT_NEAR(static_cast<double>(*whole) / 18446744073709551615.0, FirstNineDensity(), 1e-9);
}

// Windows widened on purpose: many K come near an end, and MPFR decides
// them; the counts and listings are the same.
TEST(FirstNine, KNearAnEndAreDecidedByMpfr)
{
    FirstTuning wide;
    wide.sumWindowLog2 = 125;
    FirstStats stats;
    const uint64_t from = 9223372036854775808u, below = from + (uint64_t{1} << 54);
    const uint64_t widened = CountFirstBySumsTuned(from, below, Threads(), wide, &stats);
    EXPECT_EQ(widened, CountFirstBySums(from, below, Threads()));
    EXPECT_GT(stats.nearK, 100u);

    FirstTuning wideList;
    wideList.listWindowLog2 = 96;
    FirstStats listStats;
    const uint64_t a = 1000000000000, b = a + 100000000;
    EXPECT_EQ(Listed(true, a, b, 2, wideList, &listStats), Listed(false, a, b, Threads()));
    EXPECT_GT(listStats.nearK, 10000u);
}

// Far up, every hit's digits against MPFR's and fast doubling's.
TEST(FirstNine, DigitsFarUpAreMpfrs)
{
    for (const Edge& e : {Edge{1000000000000000000, 1000000000010000000}, Edge{Top - 10000000, Top}}) {
        const std::vector<Hit> hits = Listed(true, e.from, e.below, 2);
        EXPECT_GT(hits.size(), 2000u);
        for (const Hit& h : hits) {
            const TrueFirstNine truth = TrueFirstNineOf(h.k);
            EXPECT_EQ(h.first9, truth.first9) << "K=" << h.k;
            EXPECT_TRUE(IsPandigital9(truth.first9)) << "K=" << h.k;
            EXPECT_EQ(h.last9, FibonacciModPair(h.k).at) << "K=" << h.k;
        }
    }
}

// The long cross-checks (ctest -L long): the roads over the first 10^11 K
// and far up, the last nine's listing against the plain scan over ten
// periods.
TEST(EndsLong, TheFirstNinesRoadsAgreeOverLongRanges)
{
    if (!std::getenv("TORVANE_LONG_TESTS"))
        GTEST_SKIP() << "set TORVANE_LONG_TESTS=1 (ctest -L long does)";
    EXPECT_EQ(CountFirstBySums(1, 100000000000, Threads()), CountByScan(1, 100000000000, Threads()));
    for (const Edge& e : {Edge{1, 10000000000}, Edge{1000000000000000000, 1000000010000000000}, Edge{Top - 10000000000, Top}}) {
        const std::vector<Hit> scanned = Listed(false, e.from, e.below, Threads());
        EXPECT_EQ(Listed(true, e.from, e.below, 1), scanned) << Name(e.from, e.below, 1);
        EXPECT_EQ(Listed(true, e.from, e.below, Threads()), scanned) << Name(e.from, e.below, Threads());
        EXPECT_EQ(CountFirstBySums(e.from, e.below, 1), scanned.size()) << Name(e.from, e.below, 1);
    }
}

TEST(EndsLong, TheLastNinesListingIsThePlainScanOverTenPeriods)
{
    if (!std::getenv("TORVANE_LONG_TESTS"))
        GTEST_SKIP() << "set TORVANE_LONG_TESTS=1 (ctest -L long does)";
    constexpr uint64_t Below = 15000000000;
    std::vector<uint64_t> plain;
    VisitCandidatesPlain(1, Below, [&](uint64_t k, uint32_t) { plain.push_back(k); });
    std::vector<uint64_t> listed;
    for (const Hit& h : CollectListing(1, Below, [&](const HitDelivery& deliver) {
             return ListRange(1, Below, Threads(), deliver, {}, Road::Auto, Ends::Last);
         }))
        listed.push_back(h.k);
    EXPECT_EQ(listed, plain);
}
