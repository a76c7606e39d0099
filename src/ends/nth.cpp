// The n-th hit from counts (the method is in nth.h). The counts' deviation
// from the density is small beside n: for both ends about its square root
// (the hits fall as if at random: below 2^64 the count is 1.7 * 10^6 short
// of the density's, its square root 1.6 * 10^6), for the first nine alone
// less (2.4 * 10^5 short below 2^64, as measured); each count aims three
// square roots short, then lists the rest.
#include "nth.h"

#include "arrangement_ends.h"
#include "candidates.h"
#include "certify.h"
#include "exact_digits.h"
#include "fibonacci_mod.h"
#include "last_ends.h"
#include "period_list.h"
#include "range.h"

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

// K past lo expected to hold `hits` hits, short of 2^64.
uint64_t Reach(uint64_t lo, uint64_t hi, double hits, double density)
{
    const double length = std::max(1.0, hits / density);
    return static_cast<double>(hi - lo) <= length ? hi : lo + static_cast<uint64_t>(length);
}

} // namespace

double HitDensity(Ends ends)
{
    const double last = static_cast<double>(PeriodCandidateCount) / static_cast<double>(LastNinePeriod);
    return ends == Ends::Last ? last : ends == Ends::First ? FirstNineDensity() : FirstNineDensity() * last;
}

NthResult NthHit(Ends ends, uint64_t n, uint64_t from, uint64_t below, unsigned threads,
                 const std::function<bool(double)>& poll, Road road, Hit* hit)
{
    if (n == 0 || from >= below)
        return NthResult::Fewer;
    if (ends == Ends::Last) {
        uint64_t k = 0;
        if (!NthLast(n, from, &k) || k >= below)
            return NthResult::Fewer;
        const uint32_t first9 = k < ExactBelow ? ExactFirstNine(k) : CertifiedFirstNine(k).first9;
        *hit = {k, first9, FibonacciModPair(k).at};
        return NthResult::Found;
    }
    const double density = HitDensity(ends);
    // The need-th hit at or after lo, below hi.
    uint64_t lo = from, hi = below, need = n;
    double slack = 3 * std::sqrt(static_cast<double>(need)) + 64;
    while (need > ListHits(ends)) {
        const double aim = static_cast<double>(need) - slack;
        if (aim < static_cast<double>(ListHits(ends)) / 2)
            break;
        const uint64_t x = Reach(lo, hi, aim, density);
        const std::optional<uint64_t> count = CountRange(lo, x, threads, poll, road, ends);
        if (!count)
            return NthResult::Stopped;
        if (*count < need) {
            if (x == hi)
                return NthResult::Fewer;
            lo = x;
            need -= *count;
            slack = 3 * std::sqrt(static_cast<double>(need)) + 64;
        } else {
            hi = x; // past it: aim shorter
            slack = std::min(2 * slack, static_cast<double>(need));
        }
    }
    // The rest by listing, a window at a time.
    bool found = false;
    while (!found && lo < hi) {
        const uint64_t end = Reach(lo, hi, static_cast<double>(need) * 1.25 + 64, density);
        uint64_t seen = 0;
        const bool whole = ListRange(
            lo, end, threads,
            [&](std::span<const Hit> hits, uint64_t) {
                if (seen + hits.size() >= need) {
                    *hit = hits[need - seen - 1];
                    found = true;
                    return false;
                }
                seen += hits.size();
                return true;
            },
            [&] { return !poll || poll(0.99); }, road, ends);
        if (found)
            break;
        if (!whole)
            return NthResult::Stopped;
        need -= seen;
        lo = end;
    }
    return found ? NthResult::Found : NthResult::Fewer;
}

} // namespace torvane::detail
