// The n-th hit from counts (the method is in nth.h). The counts' deviation
// from the density is small beside n: for both ends about its square root
// (the hits fall as if at random: below 2^64 the count is 1.7 * 10^6 short
// of the density's, its square root 1.6 * 10^6), for the first nine alone
// less (2.4 * 10^5 short below 2^64, as measured); the first count aims
// three square roots short, each later one (over a range short enough for
// the density not to drift, its deviation that of hits at random) two, where
// a count past the hit, one time in some 40, costs one more: the last of
// them is a walk whose length is the slack. Then it lists the rest. Every K and count here is
// 128-bit; the counts and listings are queries of the dispatch's, which
// cuts them into windows past 2^64.
#include "nth.h"

#include "arrangement_ends.h"
#include "candidates.h"
#include "certify.h"
#include "dispatch.h"
#include "exact_digits.h"
#include "fibonacci_mod.h"
#include "last_ends.h"
#include "lattice.h"
#include "period_list.h"

#include <algorithm>
#include <cmath>

namespace torvane::detail {
namespace {

// Hits a listing goes through to the n-th rather than count again: a few
// tens of milliseconds of walking for each ends.
uint64_t ListHits(Ends ends)
{
    return ends == Ends::First ? 8192 : 4096;
}

// K past lo expected to hold `hits` hits, short of hi.
uint128 Reach(uint128 lo, uint128 hi, double hits, double density)
{
    const double length = std::max(1.0, hits / density);
    if (ToDouble(hi - lo) <= length)
        return hi;
    const uint128 step = std::max<uint128>(1, FromDouble(length));
    return step >= hi - lo ? hi : lo + step;
}

// The share of all K that are hits of the ends.
double HitDensity(Ends ends)
{
    const double last = static_cast<double>(PeriodCandidateCount) / static_cast<double>(LastNinePeriod);
    return ends == Ends::Last ? last : ends == Ends::First ? FirstNineDensity() : FirstNineDensity() * last;
}

} // namespace

Answer NthHit(const Query& query)
{
    const Ends ends = query.ends;
    const uint128 n = query.n;
    if (n == 0 || query.from >= query.below)
        return {Outcome::Fewer, 0, {}};
    if (ends == Ends::Last) {
        uint128 k = 0;
        if (!NthLastWide(n, query.from, &k) || k >= query.below)
            return {Outcome::Fewer, 0, {}};
        const uint32_t first9 = k < ExactBelow ? ExactFirstNine(static_cast<uint64_t>(k)) : CertifiedFirstNineOf(k).first9;
        return {Outcome::Done, 0, {k, first9, FibonacciModPair(static_cast<uint64_t>(k % LastNinePeriod)).at}};
    }
    const double density = HitDensity(ends);
    // The need-th hit at or after lo, below hi.
    uint128 lo = query.from, hi = query.below, need = n;
    double slack = 3 * std::sqrt(ToDouble(need)) + 64;
    // The counts' lattices share what does not hang on their ranges.
    LatticeShare share;
    Query count = query;
    count.asked = Asked::Count;
    count.share = &share;
    while (need > ListHits(ends)) {
        const double aim = ToDouble(need) - slack;
        if (aim < static_cast<double>(ListHits(ends)) / 2)
            break;
        const uint128 x = Reach(lo, hi, aim, density);
        count.from = lo;
        count.below = x;
        const Answer counted = Dispatch(count);
        if (counted.outcome != Outcome::Done)
            return {Outcome::Stopped, 0, {}};
        if (counted.count < need) {
            if (x == hi)
                return {Outcome::Fewer, 0, {}};
            lo = x;
            need -= counted.count;
            slack = 2 * std::sqrt(ToDouble(need)) + 64;
        } else {
            hi = x; // past it: aim shorter
            slack = std::min(2 * slack, ToDouble(need));
        }
    }
    // The rest by listing, a window at a time.
    WideHit hit{};
    bool found = false;
    uint128 seen = 0;
    Query listing = query;
    listing.asked = Asked::Listing;
    listing.deliver = {};
    listing.deliverWide = [&](std::span<const WideHit> hits, uint128) {
        if (seen + hits.size() >= need) {
            hit = hits[static_cast<size_t>(need - seen - 1)];
            found = true;
            return false;
        }
        seen += hits.size();
        return true;
    };
    listing.poll = [&](double) { return !query.poll || query.poll(0.99); };
    while (!found && lo < hi) {
        listing.from = lo;
        listing.below = Reach(lo, hi, ToDouble(need) * 1.25 + 64, density);
        seen = 0;
        const Answer listed = Dispatch(listing);
        if (found)
            break;
        if (listed.outcome != Outcome::Done)
            return {Outcome::Stopped, 0, {}};
        need -= seen;
        lo = listing.below;
    }
    return found ? Answer{Outcome::Done, 0, hit} : Answer{Outcome::Fewer, 0, {}};
}

} // namespace torvane::detail
