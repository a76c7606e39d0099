// The library's calls past 2^64 (torvane::wide) against the tests' own
// oracles (wide_oracles.h): brute walks of windows of K at 2^64 (straddling
// it), 10^25, 2^100, 10^30, 2^127 and the top of 2^128 for every ends and
// road (listings, counts, n-th hits); the last nine's counts against the
// offsets, the digits of single K against fast doubling and MPFR; a range's
// count split anywhere and added; the walk and the lattice on one range;
// the wide calls against the 64-bit ones below 2^64; CountJob's units,
// parts, stops and taking up; the checks, errors and stops of every call.
// The longer windows (10^7 K for the first nine, 10^9 for both ends) are
// under the label `long` (WideLong.*).
#include "wide_oracles.h"

#include "sanitized.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

using namespace wide_oracles;
using torvane::Ends;
using torvane::Road;
namespace wide = torvane::wide;

namespace {

unsigned Threads()
{
    return std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
}

torvane::Options OptionsOf(Ends ends, Road road = Road::Auto, unsigned threads = 0)
{
    torvane::Options o;
    o.ends = ends;
    o.road = road;
    o.threads = threads == 0 ? Threads() : threads;
    return o;
}

const char* NameOf(Ends ends)
{
    return torvane::to_string(ends);
}

// Two listings equal, the first difference named.
void ExpectSameHits(const std::vector<wide::Hit>& expected, const std::vector<wide::Hit>& actual, const std::string& what)
{
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(Decimal(expected[i].k), Decimal(actual[i].k)) << what << ": hit " << i;
        ASSERT_EQ(expected[i].first9, actual[i].first9) << what << ": K " << Decimal(expected[i].k);
        ASSERT_EQ(expected[i].last9, actual[i].last9) << what << ": K " << Decimal(expected[i].k);
    }
}

// The windows of the tests: where they start.
struct Place {
    const char* name;
    uint128 from;
};

std::vector<Place> Places(uint64_t width)
{
    return {{"2^64", Pow2(64) - width / 2},     {"10^25", Pow10(25)}, {"2^100", Pow2(100)},
            {"10^30", Pow10(30) - width / 3}, {"2^127", Pow2(127)}, {"top", Max128 - width}};
}

// A window's hits of each ends by the brute walk against the library's
// listing, count and n-th hits on each road.
void CheckWindow(const Place& place, uint64_t width, Ends ends)
{
    const uint128 from = place.from, below = place.from + width;
    const std::vector<wide::Hit> brute = BruteHits(ends, from, below);
    const std::string what = std::string(place.name) + " " + NameOf(ends);
    ASSERT_FALSE(brute.empty()) << what;
    for (const Road road : {Road::Auto, Road::Walk, Road::Lattice}) {
        const std::string how = what + " " + torvane::to_string(road);
        const torvane::Options options = OptionsOf(ends, road);
        ExpectSameHits(brute, wide::hits(from, below, options), how);
        EXPECT_EQ(Decimal(wide::count_hits(from, below, options)), Decimal(brute.size())) << how;
    }
    const torvane::Options options = OptionsOf(ends);
    for (const size_t n : {size_t{1}, brute.size() / 2 + 1, brute.size()}) {
        const std::optional<wide::Hit> hit = wide::nth_hit(n, from, below, options);
        ASSERT_TRUE(hit.has_value()) << what << " n " << n;
        ExpectSameHits({brute[n - 1]}, {*hit}, what + " nth " + std::to_string(n));
    }
    EXPECT_FALSE(wide::nth_hit(brute.size() + 1, from, below, options).has_value()) << what;
}

class WideWindows : public ::testing::TestWithParam<size_t> {};

// Windows of 10^8 K for both ends (some 15 hits), 10^7 for the last nine;
// of 10^6 for the first nine alone (10^7 under `long`), whose brute walk
// decides every K.
TEST_P(WideWindows, EveryRoadGivesTheBruteWalksHits)
{
    const size_t index = GetParam();
    const uint64_t bothWidth = torvane::test::Sanitized ? 20000000 : 100000000;
    CheckWindow(Places(bothWidth)[index], bothWidth, Ends::Both);
    const uint64_t width = torvane::test::Sanitized ? 2000000 : 10000000;
    CheckWindow(Places(width)[index], width, Ends::Last);
    const uint64_t firstWidth = torvane::test::Sanitized ? 200000 : 1000000;
    CheckWindow(Places(firstWidth)[index], firstWidth, Ends::First);
}

INSTANTIATE_TEST_SUITE_P(Places, WideWindows, ::testing::Range<size_t>(0, 6),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const std::string name = Places(1)[info.param].name;
                             return name == "2^64" ? std::string("At2to64")
                                    : name == "10^25" ? std::string("At10to25")
                                    : name == "2^100" ? std::string("At2to100")
                                    : name == "10^30" ? std::string("At10to30")
                                    : name == "2^127" ? std::string("At2to127")
                                                      : std::string("AtTheTop");
                         });

TEST(Wide, DigitsOfSingleKEqualTheOracles)
{
    std::mt19937_64 random(29);
    std::vector<uint128> ks = {Pow2(64) - 1, Pow2(64), Pow2(64) + 1, Pow10(25), Pow2(100), Pow10(30), Pow2(127),
                               Max128, Max128 - 1, Pow10(38), uint128{T} * 12297829382u, uint128{T} * 12297829383u};
    for (int i = 0; i < 200; ++i)
        ks.push_back(torvane::make_uint128(random(), random()) | Pow2(64));
    for (const uint128 k : ks) {
        EXPECT_EQ(wide::first_nine(k), OracleFirstNine(k)) << Decimal(k);
        EXPECT_EQ(wide::last_nine(k), FibonacciMod(k).first) << Decimal(k);
    }
    // Below 2^64 the 64-bit calls' digits.
    for (const uint64_t k : {uint64_t{1}, uint64_t{39}, uint64_t{999}, uint64_t{1000}, uint64_t{329468},
                             uint64_t{1} << 63, UINT64_MAX}) {
        EXPECT_EQ(wide::first_nine(k), torvane::first_nine(k)) << k;
        EXPECT_EQ(wide::last_nine(k), torvane::last_nine(k)) << k;
    }
    EXPECT_THROW(wide::first_nine(0), torvane::invalid_argument);
}

TEST(Wide, CandidatesAndLastNineCountsAreTheOffsetsArithmetic)
{
    // Windows cut at every kind of edge of a period, past 2^64: the count of
    // K whose last nine pass, by fast doubling K by K, against the
    // arithmetic of the offsets (count_candidates and the last nine's count).
    const uint128 period = T;
    for (const uint128 base : {Pow2(64) / period * period, Pow2(100) / period * period, Max128 / period * period - period}) {
        for (const auto& [a, b] : std::vector<std::pair<uint64_t, uint64_t>>{
                 {0, 100000}, {540, 541}, {541, 542}, {T - 100000, T + 100000}, {T - 1, T}, {12345, 12345}}) {
            const uint128 from = base + a, below = base + b;
            uint64_t brute = 0;
            auto [f, g] = FibonacciMod(from);
            for (uint128 k = from; k < below; ++k) {
                brute += IsArrangement(f) ? 1 : 0;
                const uint64_t next = (f + g) % 1000000000;
                f = g;
                g = next;
            }
            EXPECT_EQ(Decimal(wide::count_candidates(from, below)), Decimal(brute)) << Decimal(from);
            EXPECT_EQ(Decimal(wide::count_hits(from, below, OptionsOf(Ends::Last))), Decimal(brute)) << Decimal(from);
        }
    }
    // Whole periods: 567,168 each, to the top.
    EXPECT_EQ(Decimal(wide::count_candidates(0, Max128 / period * period)), Decimal(Max128 / period * 567168));
    EXPECT_EQ(Decimal(wide::count_hits(Max128 - period, Max128, OptionsOf(Ends::Last))), "567168");
    // The last one below 2^128 - 1 by the n-th, and nothing past it.
    const uint128 all = wide::count_candidates(Max128 - 3 * period, Max128);
    const std::optional<wide::Hit> last = wide::nth_hit(all, Max128 - 3 * period, Max128, OptionsOf(Ends::Last));
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(IsArrangement(FibonacciMod(last->k).first));
    EXPECT_EQ(wide::count_candidates(last->k + 1, Max128), uint128{0});
    EXPECT_EQ(last->first9, OracleFirstNine(last->k));
    EXPECT_FALSE(wide::nth_hit(all + 1, Max128 - 3 * period, Max128, OptionsOf(Ends::Last)).has_value());
}

TEST(Wide, TheCallsEqualThe64BitOnesBelow2To64)
{
    struct Range {
        uint64_t from, below;
    };
    const Range ranges[] = {{1, 3000000000},
                            {999999000000, 1000000000000},
                            {UINT64_MAX - 20 * T, UINT64_MAX},
                            {UINT64_MAX - 1000, UINT64_MAX}};
    for (const Ends ends : {Ends::Both, Ends::First, Ends::Last}) {
        for (const Range& r : ranges) {
            const torvane::Options options = OptionsOf(ends);
            const std::string what = std::string(NameOf(ends)) + " " + std::to_string(r.from);
            EXPECT_EQ(wide::count_hits(r.from, r.below, options), uint128{torvane::count_hits(r.from, r.below, options)})
                << what;
            if (ends == Ends::Both || r.below - r.from < 100000000) {
                const std::vector<torvane::Hit> narrow = torvane::hits(r.from, r.below, options);
                std::vector<wide::Hit> widened;
                for (const torvane::Hit& h : narrow)
                    widened.push_back({h.k, h.first9, h.last9});
                ExpectSameHits(widened, wide::hits(r.from, r.below, options), what);
                if (!narrow.empty()) {
                    const std::optional<torvane::Hit> n = torvane::nth_hit(narrow.size(), r.from, r.below, options);
                    const std::optional<wide::Hit> w = wide::nth_hit(narrow.size(), r.from, r.below, options);
                    ASSERT_TRUE(n && w) << what;
                    EXPECT_EQ(uint128{n->k}, w->k) << what;
                }
            }
        }
    }
    // Every 64-bit K for one end alone, in one call of each.
    EXPECT_EQ(wide::count_hits(1, UINT64_MAX, OptionsOf(Ends::Last)),
              uint128{torvane::count_hits(1, UINT64_MAX, OptionsOf(Ends::Last))});
    // K = 2^64 - 1, which no 64-bit range holds: its own digits.
    const std::vector<wide::Hit> top = wide::hits(UINT64_MAX, Pow2(64), OptionsOf(Ends::Last));
    EXPECT_EQ(top.size(), IsArrangement(FibonacciMod(UINT64_MAX).first) ? 1u : 0u);
    EXPECT_EQ(wide::count_candidates(UINT64_MAX, Pow2(64)), uint128{top.size()});
}

// A range's count split at random places and added, for each ends.
TEST(Wide, ARangeSplitAnywhereAddsUpToTheWhole)
{
    std::mt19937_64 random(1029);
    struct Case {
        Ends ends;
        uint128 from, width;
    };
    // Under a sanitizer both ends' ranges a tenth as wide, as many roads.
    const uint128 both = torvane::test::Sanitized ? 1000000000000 : 10000000000000;
    const Case cases[] = {
        {Ends::Both, Pow2(100), both},
        {Ends::Both, Pow2(64) - both / 2, both},
        {Ends::First, Pow10(30), Pow2(80)},
        // Every K: under a sanitizer a range of 2^70, as costly a road.
        {Ends::First, 1, torvane::test::Sanitized ? Pow2(70) : Max128 - 1},
        {Ends::Last, 1, Max128 - 1},
    };
    for (const Case& c : cases) {
        const torvane::Options options = OptionsOf(c.ends);
        const uint128 whole = wide::count_hits(c.from, c.from + c.width, options);
        const uint128 cut1 = c.from + c.width / 3 + random() % 1000000, cut2 = c.from + c.width / 2 + random() % T;
        const uint128 parts = wide::count_hits(c.from, cut1, options) + wide::count_hits(cut1, cut2, options) +
                              wide::count_hits(cut2, c.from + c.width, options);
        EXPECT_EQ(Decimal(parts), Decimal(whole)) << NameOf(c.ends) << " from " << Decimal(c.from);
        // Near the density: within a hundredth for these widths.
        const double density = c.ends == Ends::Last    ? 567168.0 / T
                               : c.ends == Ends::First ? 3.8728416e-4
                                                       : 3.8728416e-4 * 567168.0 / T;
        const double expected = static_cast<double>(c.width) * density;
        EXPECT_NEAR(static_cast<double>(whole) / expected, 1.0, 0.01) << NameOf(c.ends);
    }
}

TEST(Wide, TheWalkAndTheLatticeAgreeWhereBothApply)
{
    // 300 blocks from three places (under a sanitizer 150), cut off the
    // period's edges.
    const uint64_t blocks = torvane::test::Sanitized ? 150 : 300;
    for (const uint128 from : {Pow2(100) + 12345, Pow10(30) - 300 * uint128{T}, Max128 - 301 * uint128{T}}) {
        const uint128 below = from + blocks * uint128{T} - 777;
        const torvane::Options walk = OptionsOf(Ends::Both, Road::Walk), lattice = OptionsOf(Ends::Both, Road::Lattice);
        const std::vector<wide::Hit> walked = wide::hits(from, below, walk);
        ExpectSameHits(walked, wide::hits(from, below, lattice), "lattice at " + Decimal(from));
        EXPECT_EQ(wide::count_hits(from, below, walk), uint128{walked.size()});
        EXPECT_EQ(wide::count_hits(from, below, lattice), uint128{walked.size()});
        // And each hit's digits are its own.
        for (size_t i = 0; i < walked.size(); i += 97) {
            EXPECT_EQ(walked[i].first9, OracleFirstNine(walked[i].k));
            EXPECT_EQ(walked[i].last9, FibonacciMod(walked[i].k).first);
        }
    }
}

// ---------------------------------------------------------------------------
// CountJob
// ---------------------------------------------------------------------------

// The K a window of a range from `from` (past 2^64) holds: 12,297,829,382
// blocks from the multiple of T at or below it.
const uint128 WindowLength = uint128{12297829382} * T;

TEST(WideJob, UnitsAndPartsAddUpToTheCount)
{
    struct Case {
        Ends ends;
        uint128 from, below;
        const char* road;
        uint64_t units;
    };
    // A range past one window: two units (not under a sanitizer, where the
    // next test's two units serve).
    std::vector<Case> cases = {
        {Ends::Both, Pow2(100), Pow2(100) + 50 * uint128{T}, "walk", 1},
        {Ends::First, Pow2(90), Pow2(90) + 100000000, "first-sums", 1},
        {Ends::Last, 1, Max128, "last", 1},
    };
    if (!torvane::test::Sanitized)
        cases.push_back({Ends::Both, Pow2(100), Pow2(100) + WindowLength + 2000 * uint128{T}, "lattice", 2});
    for (const Case& c : cases) {
        const torvane::Options options = OptionsOf(c.ends);
        const wide::CountJob job(c.from, c.below, options);
        EXPECT_STREQ(job.road(), c.road);
        EXPECT_EQ(job.units(), c.units);
        uint128 byUnits = 0;
        for (uint64_t u = 0; u < job.units(); ++u)
            byUnits += job.count(u, u + 1);
        const uint128 whole = wide::count_hits(c.from, c.below, options);
        EXPECT_EQ(Decimal(byUnits), Decimal(whole)) << c.road;
        uint128 byParts = 0;
        for (uint64_t p = 0; p < 3; ++p) {
            const wide::CountJob::Units part = job.part(p, 3);
            EXPECT_LE(part.first, part.end);
            byParts += wide::count_part(c.from, c.below, p, 3, options);
        }
        EXPECT_EQ(Decimal(byParts), Decimal(whole)) << c.road;
    }
}

TEST(WideJob, TheBothEndsSumsOfAWholeRangeAreClasses)
{
    // Where the build has the sums: every K below 2^128 - 1 by residue
    // classes (some tens of core-hours in all), of which two are counted
    // here, part by part and by a stop and a taking up.
    const torvane::Options options = OptionsOf(Ends::Both);
    const wide::CountJob job(1, Max128, options);
    if (std::string(job.road()) != "sums")
        GTEST_SKIP() << "no both-ends sums in this build (road " << job.road() << ")";
    EXPECT_EQ(job.units(), 567168u);
    const uint128 two = job.count(283584, 283586);
    wide::CountJob::Progress progress;
    progress.reached = 283584;
    progress.count = 7; // added to
    job.count(progress, 283585);
    job.count(progress, 283586);
    EXPECT_EQ(progress.reached, 283586u);
    EXPECT_EQ(Decimal(progress.count), Decimal(two + 7));
    // Each class of a range 2^128 wide holds about n |I| hits: 2.27e29 *
    // 3.87e-4.
    EXPECT_NEAR(static_cast<double>(two) / 2, 8.79e25, 8.79e23);
    const wide::CountJob::Units part = job.part(1, 2);
    EXPECT_EQ(part.first, 283584u);
    EXPECT_EQ(part.end, 567168u);
}

TEST(WideJob, AStopKeepsTheUnitsDoneAndATakingUpFinishes)
{
    // Two units: a window of the lattice, and 1,500 blocks past it.
    const uint128 from = Pow10(30) + 3, below = Pow10(30) + WindowLength + 1500 * uint128{T};
    torvane::Options options = OptionsOf(Ends::Both);
    const uint128 whole = wide::count_hits(from, below, options);
    // Stopped once the first unit is done: the poll's share passes a half
    // only in the second unit.
    std::atomic<bool> stopNow{false};
    options.poll = [&](double share) {
        if (share > 0.5)
            stopNow = true;
        return !stopNow.load();
    };
    const wide::CountJob job(from, below, options);
    ASSERT_EQ(job.units(), 2u);
    wide::CountJob::Progress progress;
    EXPECT_THROW(job.count(progress, job.units()), torvane::stopped);
    EXPECT_EQ(progress.reached, 1u);
    const uint128 first = progress.count;
    // Taken up by a job of its own, the rest is counted once.
    stopNow = false;
    options.poll = {};
    const wide::CountJob again(from, below, options);
    again.count(progress, again.units());
    EXPECT_EQ(progress.reached, 2u);
    EXPECT_EQ(Decimal(progress.count), Decimal(whole));
    EXPECT_EQ(Decimal(progress.count - first), Decimal(again.count(1, 2)));
}

TEST(WideJob, TheArgumentsAreChecked)
{
    const wide::CountJob job(Pow2(100), Pow2(100) + 1000, OptionsOf(Ends::Both));
    EXPECT_EQ(job.units(), 1u);
    EXPECT_THROW(job.part(1, 1), torvane::invalid_argument);
    EXPECT_THROW(job.part(0, 0), torvane::invalid_argument);
    wide::CountJob::Progress progress;
    EXPECT_THROW(job.count(progress, 2), torvane::invalid_argument);
    progress.reached = 1;
    EXPECT_THROW(job.count(progress, 0), torvane::invalid_argument);
    EXPECT_THROW(wide::count_part(1, 2, 3, 3), torvane::invalid_argument);
    torvane::Options bad;
    bad.threads = torvane::max_threads + 1;
    EXPECT_THROW(wide::CountJob(1, 2, bad), torvane::invalid_argument);
    // An empty range: one unit of nothing.
    const wide::CountJob empty(Pow2(100), Pow2(100), OptionsOf(Ends::First));
    EXPECT_EQ(empty.count(0, empty.units()), uint128{0});
}

// ---------------------------------------------------------------------------
// The checks, errors and stops of the wide calls, as the 64-bit ones'
// ---------------------------------------------------------------------------

TEST(Wide, ArgumentsErrorsAndStopsAreThe64BitCallsOwn)
{
    torvane::Options bad;
    bad.threads = torvane::max_threads + 1;
    EXPECT_THROW(wide::count_hits(Pow2(100), Pow2(101), bad), torvane::invalid_argument);
    EXPECT_THROW(wide::hits(Pow2(100), Pow2(100) + 10, bad), torvane::invalid_argument);
    EXPECT_THROW(wide::HitRange(Pow2(100), Pow2(100) + 10, bad), torvane::invalid_argument);
    torvane::Options road;
    road.road = static_cast<Road>(7);
    EXPECT_THROW(wide::count_hits(1, 2, road), torvane::invalid_argument);
    EXPECT_THROW(wide::nth_hit(0, 1, Pow2(100)), torvane::invalid_argument);
    EXPECT_THROW(wide::for_each_hit(1, 2, wide::Take{}), torvane::invalid_argument);
    try {
        wide::nth_hit(0, 1, 2);
    } catch (const torvane::error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("torvane::wide::nth_hit: ", 0), 0u) << e.what();
    }
    // Empty ranges give nothing.
    EXPECT_EQ(wide::count_hits(Pow2(100), Pow2(100)), uint128{0});
    EXPECT_EQ(wide::count_hits(Max128, 5), uint128{0});
    EXPECT_TRUE(wide::hits(Max128, Max128).empty());
    EXPECT_FALSE(wide::nth_hit(1, Pow2(100), Pow2(100)).has_value());

    // A stop asked for at once, by every call, whatever its range.
    for (const Ends ends : {Ends::Both, Ends::First, Ends::Last}) {
        torvane::Options stop = OptionsOf(ends);
        stop.poll = [](double) { return false; };
        EXPECT_THROW(wide::count_hits(1, Max128, stop), torvane::stopped) << NameOf(ends);
        EXPECT_THROW(wide::hits(Pow2(100), Pow2(101), stop), torvane::stopped) << NameOf(ends);
        EXPECT_THROW(wide::nth_hit(1000, Pow2(100), Pow2(101), stop), torvane::stopped) << NameOf(ends);
        EXPECT_THROW(wide::count_part(Pow2(100), Pow2(101), 0, 2, stop), torvane::stopped) << NameOf(ends);
    }
    // A stop later in a listing: after some batches.
    torvane::Options later = OptionsOf(Ends::Both);
    int polls = 0;
    later.poll = [&](double) { return ++polls < 3; };
    EXPECT_THROW(wide::for_each_hit(Pow2(100), Pow2(101), [](const wide::Batch&) { return true; }, later),
                 torvane::stopped);
    // take's own end is no stop.
    size_t taken = 0;
    EXPECT_FALSE(wide::for_each_hit(
        Pow2(100), Pow2(101),
        [&](const wide::Batch& batch) {
            taken += batch.size();
            return taken == 0;
        },
        OptionsOf(Ends::Both)));
    EXPECT_GT(taken, 0u);
    // What take throws reaches the caller as it is.
    EXPECT_THROW(wide::for_each_hit(Pow2(100), Pow2(101), [](const wide::Batch&) -> bool { throw std::domain_error("mine"); }),
                 std::domain_error);
}

TEST(Wide, TheRangePullsTheListingsHits)
{
    const uint128 from = Pow10(30), below = Pow10(30) + 2000 * uint128{T};
    const torvane::Options options = OptionsOf(Ends::Both);
    const std::vector<wide::Hit> all = wide::hits(from, below, options);
    ASSERT_GT(all.size(), 200000u);
    std::vector<wide::Hit> pulled;
    for (const wide::Hit& h : wide::hit_range(from, below, options))
        pulled.push_back(h);
    ExpectSameHits(all, pulled, "hit_range");
    // Batches' reached K go up to the range's end.
    uint128 reached = from;
    wide::for_each_hit(
        from, below,
        [&](const wide::Batch& batch) {
            EXPECT_GE(batch.reached(), reached);
            for (const wide::Hit& h : batch)
                EXPECT_LT(h.k, batch.reached());
            reached = batch.reached();
            return true;
        },
        options);
    EXPECT_EQ(reached, below);
    // Abandoned early: stopped and joined.
    {
        wide::HitRange range(from, below, options);
        wide::Hit h{};
        ASSERT_TRUE(range.next(h));
        EXPECT_EQ(h, all.front());
    }
    // Its poll says stop: next() throws stopped, and again after.
    torvane::Options stopping = options;
    stopping.poll = [](double) { return false; };
    wide::HitRange range(from, below, stopping);
    std::vector<wide::Hit> got(20000);
    EXPECT_THROW(
        {
            while (range.next(got.data(), got.size()) != 0) {
            }
        },
        torvane::stopped);
    wide::Hit h{};
    EXPECT_THROW(range.next(h), torvane::stopped);
}

TEST(Wide, DecimalTextBothWays)
{
    EXPECT_EQ(torvane::to_string(uint128{0}), "0");
    EXPECT_EQ(torvane::to_string(Max128), "340282366920938463463374607431768211455");
    EXPECT_EQ(torvane::to_string(Pow2(64)), "18446744073709551616");
    EXPECT_EQ(torvane::parse_uint128("340282366920938463463374607431768211455"), Max128);
    EXPECT_EQ(torvane::parse_uint128("000018446744073709551616"), Pow2(64));
    EXPECT_EQ(torvane::parse_uint128("0"), uint128{0});
    for (const char* bad : {"", "340282366920938463463374607431768211456", "1e30", "-1", "+1", " 1", "1 ", "0x10",
                            "99999999999999999999999999999999999999999"})
        EXPECT_FALSE(torvane::parse_uint128(bad).has_value()) << bad;
    std::mt19937_64 random(7);
    for (int i = 0; i < 1000; ++i) {
        const uint128 v = torvane::make_uint128(random() >> (random() % 64), random());
        EXPECT_EQ(torvane::parse_uint128(torvane::to_string(v)), v);
        EXPECT_EQ(torvane::to_string(v), Decimal(v));
    }
}

// ---------------------------------------------------------------------------
// Longer cross-checks (the label `long`)
// ---------------------------------------------------------------------------

bool LongTests()
{
    return std::getenv("TORVANE_LONG_TESTS") != nullptr;
}

TEST(WideLong, TheFirstNinesWindowsOf10To7)
{
    if (!LongTests())
        GTEST_SKIP() << "set TORVANE_LONG_TESTS to run";
    for (const Place& place : Places(10000000))
        CheckWindow(place, 10000000, Ends::First);
}

TEST(WideLong, TheBothEndsWindowsOf10To9)
{
    if (!LongTests())
        GTEST_SKIP() << "set TORVANE_LONG_TESTS to run";
    for (const Place& place : Places(1000000000))
        CheckWindow(place, 1000000000, Ends::Both);
}

} // namespace
