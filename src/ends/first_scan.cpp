// The first-nine scan: every K of the range by the first stage of the
// engine's first-nine filter (a table load that turns away nine K in ten),
// the tenth it lets through by their certified digits; F(K) mod 10^9 by
// fast doubling for the hits alone. About 4 ns a K on one core: the road
// for ranges too short for the sums' and the listing's fixed costs, and the
// independent road for their tests.
#include "first_ends.h"

#include "certify.h"
#include "exact_digits.h"
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "ordered_units.h"
#include "search.h"

#include <algorithm>

namespace torvane::detail {
namespace {

constexpr uint64_t UnitLength = uint64_t{1} << 22;

void ScanFirst(uint64_t from, uint64_t below, std::vector<Hit>& hits, const Origin& origin)
{
    // K below ExactBelow (base 0 alone) from F(K) itself.
    const uint64_t exactEnd = origin.base == 0 ? ExactBelow : 0;
    for (uint64_t k = std::max<uint64_t>(from, 1); k < below && k < exactEnd; ++k) {
        const uint32_t first9 = ExactFirstNine(k);
        if (IsPandigital9(first9))
            hits.push_back({k, first9, FibonacciModPair(k).at});
    }
    // The filter's first stage alone (a table load that turns away nine K
    // in ten), then the certified digits: the second stage here would be a
    // second caller of MayBePandigitalFirst9, and the block walk's loop
    // then no longer has it inlined whole (10% slower, as measured).
    const uint64_t g0 = origin.g[0];
    for (uint64_t k = std::max(from, exactEnd); k < below; ++k) {
        if (!MayBePandigitalFirst6(FirstNinePhaseLess(k, g0)))
            continue;
        const uint32_t first9 = CertifiedFirstNineAt(origin, k).first9;
        if (IsPandigital9(first9))
            hits.push_back({k, first9, FibonacciModPair(k).at});
    }
}

} // namespace

bool ListFirstByScan(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver, const ListPoll& poll,
                     const Origin& origin)
{
    if (from >= below)
        return true;
    const uint64_t units = (below - from - 1) / UnitLength + 1;
    const auto unitEnd = [&](uint64_t unit) { return unit + 1 == units ? below : from + (unit + 1) * UnitLength; };
    return RunOrderedUnits<std::vector<Hit>>(
        units, threads, [&](uint64_t unit, std::vector<Hit>& hits) { ScanFirst(from + unit * UnitLength, unitEnd(unit), hits, origin); },
        [&](uint64_t unit, std::vector<Hit>& hits) { return deliver(hits, unitEnd(unit)); }, poll);
}

} // namespace torvane::detail
