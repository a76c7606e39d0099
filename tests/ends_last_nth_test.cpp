// The last nine digits alone against exact F(K) below 10^5, the OEIS's
// terms of A112371 and the plain scan's candidates; counts against the
// listings on ranges cut at every kind of edge; the sequence's step M; both
// ends as the intersection of the two; the n-th hit of each ends against
// the listings and against the counts below it.
#include "exact_oracle.h"
#include "fibonacci_mod.h"
#include "candidates.h"
#include "hits.h"
#include "listing_checks.h"
#include "mpfr_oracle.h"
#include "dispatch_calls.h"
#include "period_list.h"
#include "search.h"
#include "sanitized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using namespace torvane::detail;
using torvane::Hit;

namespace {

// Checks listing, counting and n-th lookup for the last nine digits, the first nine and both, each
// road against an independent one. Exact numbers and the plain scan anchor the listing; the
// listing then vouches for counts and for NthHit on ranges short enough to list, and beyond those
// counts and NthHit check each other. Ranges are half-open, so one ending at Top leaves out K =
// 2^64 - 1. The helpers take the ends as a parameter, so the same checks can run for all three.
constexpr uint64_t T = LastNinePeriod;
constexpr uint64_t Top = UINT64_MAX;
constexpr Ends AllEnds[] = {Ends::Both, Ends::First, Ends::Last};

// hardware_concurrency may return 0 when the number is unknown; the floor of 2 also keeps these
// runs on more than one thread.
unsigned Threads()
{
    return std::max(2u, std::thread::hardware_concurrency());
}

const char* NameOf(Ends ends)
{
    return ends == Ends::Both ? "both" : ends == Ends::First ? "first" : "last";
}

std::vector<Hit> Listed(Ends ends, uint64_t from, uint64_t below, unsigned threads, Road road = Road::Auto)
{
    return CollectListing(from, below, [&](const HitDelivery& deliver) {
        return ListRange(from, below, threads, deliver, {}, road, ends);
    });
}

// A missing count fails the test but still returns 0, so the caller's comparison goes on.
// ASSERT_TRUE could not stand here, since it needs a function returning void.
uint64_t Counted(Ends ends, uint64_t from, uint64_t below, unsigned threads, Road road = Road::Auto)
{
    const std::optional<uint64_t> count = CountRange(from, below, threads, {}, road, ends);
    EXPECT_TRUE(count);
    return count.value_or(0);
}

std::string Name(Ends ends, uint64_t from, uint64_t below)
{
    std::ostringstream s;
    s << NameOf(ends) << " [" << from << ", " << below << ')';
    return s.str();
}

} // namespace

TEST(LastNine, EveryKBelowTenToTheFiveAgainstExactNumbers)
{
    constexpr uint64_t Below = 100000;
    // The second argument picks the ends: false asks for the hits by the last nine digits.
    const std::vector<Hit> exact = ExactHitsBelow(Below, false);
    ExpectTerms(exact, {541,   919,   1788,  6355,  16257, 17799, 20411, 24347, 28837, 36485, 40784, 43450,
                        45136, 45196, 51973, 54453, 54833, 57128, 57969, 63692, 67188, 67952, 69931, 74765,
                        76259, 78102, 78196, 78826, 81070, 81726, 87123, 87362, 91636, 91932});
    for (const unsigned threads : {1u, 3u}) {
        EXPECT_EQ(Listed(Ends::Last, 1, Below, threads), exact);
        EXPECT_EQ(Counted(Ends::Last, 1, Below, threads), exact.size());
        // The walk is forced here, so a fault in it shows even where Road::Auto would choose
        // another way.
        EXPECT_EQ(Counted(Ends::Last, 1, Below, threads, Road::Walk), exact.size());
    }
}

// The listing is the plain scan's candidates (the recurrence, one K at a
// time), each with MPFR's first nine digits.
TEST(LastNine, TheListingIsThePlainScansCandidates)
{
    // One range at the start, one at 10^18 and one against the top of 64 bits, where sums of K
    // could wrap.
    for (const auto& [from, below] : {std::pair<uint64_t, uint64_t>{1, 200000000},
                                       std::pair<uint64_t, uint64_t>{1000000000000000000, 1000000000050000000},
                                       std::pair<uint64_t, uint64_t>{Top - 20000000, Top}}) {
        std::vector<uint64_t> plain;
        VisitCandidatesPlain(from, below, [&](uint64_t k, uint32_t) { plain.push_back(k); });
        const std::vector<Hit> hits = Listed(Ends::Last, from, below, 3);
        // The loop below indexes plain by the position in hits, so unequal sizes must end the test
        // here.
        ASSERT_EQ(hits.size(), plain.size()) << from;
        for (size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].k, plain[i]);
            EXPECT_EQ(hits[i].last9, FibonacciModPair(hits[i].k).at);
            // The last nine digits are checked for every hit, the first nine by MPFR for every
            // 97th, beginning with the first.
            if (i % 97 == 0 && hits[i].k >= 541) {
                EXPECT_EQ(hits[i].first9, TrueFirstNineOf(hits[i].k).first9) << "K=" << hits[i].k;
            }
        }
    }
}

struct Edge {
    uint64_t from, below;
};

// 541 is the smallest hit, so [1, 541) is empty and [1, 542) holds exactly one. Other ranges start
// on, straddle or lie just beside a multiple of the period, and the last ones press against Top.
const Edge Edges[] = {
    {1, 2},
    {1, 541},
    {1, 542},
    {541, 542},
    {542, 543},
    {1, T + 1000},
    {T - 1000000, T + 1000000},
    {T, T + 1},
    {3 * T - 5, 3 * T + 600000000},
    {Top - 2 * T, Top},
    {Top - 1, Top},
    {Top - 700000, Top - 1},
};

TEST(LastNine, CountsAreTheListingsOnRangesCutAtEveryEdge)
{
    for (const Edge& e : Edges) {
        const size_t listed = Listed(Ends::Last, e.from, e.below, 2).size();
        EXPECT_EQ(Counted(Ends::Last, e.from, e.below, 1), listed) << Name(Ends::Last, e.from, e.below);
        EXPECT_EQ(Counted(Ends::Last, e.from, e.below, 3, Road::Walk), listed) << Name(Ends::Last, e.from, e.below);
    }
    // Split and added.
    const uint64_t cuts[] = {1, 541, 1000000000, T, T + 1, 1000000000000000000, Top - T, Top};
    uint64_t sum = 0;
    // Each range begins at the K where the one before ended. As the end is exclusive, a K on a cut
    // such as 541 is counted once, and a sum that differs points to a cut handled wrongly.
    for (size_t i = 0; i + 1 < std::size(cuts); ++i)
        sum += Counted(Ends::Last, cuts[i], cuts[i + 1], 1);
    EXPECT_EQ(sum, Counted(Ends::Last, 1, Top, 1));
}

// A112371's a(n + M) = a(n) + 1.5 * 10^9: M is the number of candidates in
// a period, 567,168. The set repeats with no shorter period dividing 1.5 *
// 10^9 (T / 2, T / 3, T / 5 each move some term off the set), so no smaller
// M serves.
TEST(LastNine, TheSequenceStepsBy567168TermsEveryPeriod)
{
    constexpr uint64_t M = 567168;
    // K from 1 to 3T, exactly three whole periods, which is why 3 * M terms are expected.
    const std::vector<Hit> a = Listed(Ends::Last, 1, 3 * T + 1, Threads());
    ASSERT_GE(a.size(), 2 * M + 1);
    EXPECT_EQ(a.size(), 3 * M);
    // Two full periods of terms are compared with the term M places on, so both steps from one
    // period to the next are covered.
    for (size_t n = 0; n + M < a.size(); ++n)
        ASSERT_EQ(a[n + M].k, a[n].k + T) << "n=" << n + 1;
    for (size_t i = 0; i < M; ++i)
        ASSERT_EQ(a[i].last9, a[i + M].last9);
    // The M-th term lies below T and the next above it, so the period boundary falls between two
    // terms and T itself is not a hit.
    EXPECT_EQ(a[M - 1].k < T && a[M].k > T, true);
    // 2, 3 and 5 are the primes that divide T, so a shorter period dividing T would also divide
    // one of T / 2, T / 3 and T / 5. One term moved off the set rules each out.
    for (const uint64_t p : {2u, 3u, 5u}) {
        const uint64_t shorter = T / p;
        bool moved = false;
        // The first M terms are below T, so a term plus T / p stays below 2T, well inside the
        // three listed periods. A failed search therefore means the K is no hit, not that the list
        // ended too early.
        for (size_t n = 0; n < M && !moved; ++n)
            moved = !std::binary_search(a.begin(), a.end(), Hit{a[n].k + shorter, 0, 0},
                                        [](const Hit& x, const Hit& y) { return x.k < y.k; });
        EXPECT_TRUE(moved) << "T / " << p;
    }
}

TEST(Ends, BothIsTheIntersectionOfTheFirstAndTheLast)
{
    for (const Edge& e : {Edge{1, 999999999}, Edge{1000000000000000000, 1000000030000000000}}) {
        const std::vector<Hit> first = Listed(Ends::First, e.from, e.below, Threads());
        const std::vector<Hit> last = Listed(Ends::Last, e.from, e.below, Threads());
        std::vector<Hit> both;
        // set_intersection copies its elements from the first list, so both carries the digits
        // found by Ends::First; the last list's digits need the separate check below.
        std::set_intersection(first.begin(), first.end(), last.begin(), last.end(), std::back_inserter(both),
                              [](const Hit& x, const Hit& y) { return x.k < y.k; });
        const std::vector<Hit> listed = Listed(Ends::Both, e.from, e.below, Threads());
        EXPECT_EQ(listed, both) << e.from;
        EXPECT_GT(listed.size(), 100u);
        // Where both are listed, the two alone give the same digits.
        for (const Hit& h : both) {
            // The search compares K alone. Every h came out of the intersection, so its K is in
            // last and the iterator can be dereferenced.
            const auto inLast = std::lower_bound(last.begin(), last.end(), h, [](const Hit& x, const Hit& y) { return x.k < y.k; });
            EXPECT_EQ(*inLast, h);
        }
    }
}

TEST(Nth, IsTheListingsLineAtTheStartTheMiddleAndTheEnd)
{
    for (const Ends ends : AllEnds) {
        for (const Edge& e : {Edge{1, 999999999}, Edge{1000000000000, 1000000000000 + 2 * T}, Edge{Top - 2 * T, Top}}) {
            const std::vector<Hit> hits = Listed(ends, e.from, e.below, Threads());
            ASSERT_FALSE(hits.empty()) << Name(ends, e.from, e.below);
            const uint64_t size = hits.size();
            for (const uint64_t n : {uint64_t{1}, uint64_t{2}, size / 2, size - 1, size}) {
                Hit hit{};
                ASSERT_EQ(NthHit(ends, n, e.from, e.below, Threads(), {}, Road::Auto, &hit), Outcome::Done)
                    << Name(ends, e.from, e.below) << " n=" << n;
                EXPECT_EQ(hit, hits[n - 1]) << Name(ends, e.from, e.below) << " n=" << n;
            }
            Hit none{};
            EXPECT_EQ(NthHit(ends, size + 1, e.from, e.below, Threads(), {}, Road::Auto, &none), Outcome::Fewer);
            EXPECT_EQ(NthHit(ends, 1, hits.back().k + 1, hits.back().k + 2, 1, {}, Road::Auto, &none), Outcome::Fewer);
            ASSERT_EQ(NthHit(ends, 1, hits[size / 2].k, e.below, 1, {}, Road::Auto, &none), Outcome::Done);
            EXPECT_EQ(none, hits[size / 2]);
        }
    }
}

// count(from, K_n + 1) = n and count(from, K_n) = n - 1, for n far up to
// the whole range's count.
TEST(Nth, TheCountUpToTheNthIsN)
{
    struct Case {
        Ends ends;
        uint64_t from;
        uint64_t n; // 0: the range's count itself
    } const cases[] = {
        {Ends::Both, 1, 146436},        {Ends::Both, 1, 1000000000},     {Ends::Both, 1, 0},
        {Ends::Both, 1000000000000000000, 123456789},
        {Ends::First, 1, 387365},       {Ends::First, 1, 3000000000000000}, {Ends::First, 1, 0},
        {Ends::First, 5000000000000000000, 1},
        {Ends::Last, 1, 1000000},       {Ends::Last, 1, 0},              {Ends::Last, 12345678901234567, 999999999999},
    };
    // Under the sanitizers, for each ends a range far from K = 1, and the
    // last hit of the whole range for one end alone (the count of both ends
    // over the whole range, done four times here, is the suite's heaviest
    // arithmetic and walks no path the others do not).
    const auto sanitizedCase = [](const Case& c) { return c.from != 1 || (c.n == 0 && c.ends != Ends::Both); };
    for (const Case& c : cases) {
        if (torvane::test::Sanitized && !sanitizedCase(c))
            continue;
        const uint64_t n = c.n != 0 ? c.n : Counted(c.ends, c.from, Top, Threads());
        Hit hit{};
        ASSERT_EQ(NthHit(c.ends, n, c.from, Top, Threads(), {}, Road::Auto, &hit), Outcome::Done) << NameOf(c.ends) << " n=" << n;
        EXPECT_EQ(Counted(c.ends, c.from, hit.k + 1, Threads()), n) << NameOf(c.ends) << " n=" << n;
        EXPECT_EQ(Counted(c.ends, c.from, hit.k, Threads()), n - 1) << NameOf(c.ends) << " n=" << n;
        if (c.n == 0) {
            Hit none{};
            EXPECT_EQ(NthHit(c.ends, n + 1, c.from, Top, Threads(), {}, Road::Auto, &none), Outcome::Fewer);
        }
    }
}
