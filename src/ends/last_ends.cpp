// The last-nine count and listing (the method is in last_ends.h). A listing
// costs a hit its certified first nine digits (the fast path nearly always,
// about 10 ns) and its last nine from the candidate tables.
#include "last_ends.h"

#include "candidates.h"
#include "certify.h"
#include "exact_digits.h"
#include "ordered_units.h"
#include "period_list.h"

#include <algorithm>

namespace torvane::detail {
namespace {

constexpr uint64_t Period = LastNinePeriod;
constexpr uint64_t UnitOffsets = 16384;

// The offsets' index of the first K >= k: whole periods, then the offsets
// below k's (as a 128-bit count: 2^64 K hold more than 2^32 periods).
struct Index {
    uint64_t period;
    uint32_t rank; // < PeriodCandidateCount
};

Index IndexOf(uint64_t k)
{
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const uint32_t rest = static_cast<uint32_t>(k % Period);
    return {k / Period, static_cast<uint32_t>(std::lower_bound(offsets.begin(), offsets.end(), rest) - offsets.begin())};
}

uint32_t FirstNineOf(uint64_t k, const Origin& origin)
{
    return k < ExactBelow && origin.base == 0 ? ExactFirstNine(k) : CertifiedFirstNineAt(origin, k).first9;
}

// The offsets' rank of the first K >= k below 2^128: whole periods and the
// offsets below k's.
struct WideIndex {
    uint128 period;
    uint32_t rank;
};

WideIndex WideIndexOf(uint128 k)
{
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const uint32_t rest = static_cast<uint32_t>(k % Period);
    return {k / Period, static_cast<uint32_t>(std::lower_bound(offsets.begin(), offsets.end(), rest) - offsets.begin())};
}

} // namespace

uint64_t CountLast(uint64_t from, uint64_t below)
{
    return CountCandidates(from, below);
}

uint128 CountLastWide(uint128 from, uint128 below)
{
    if (from >= below)
        return 0;
    // The candidates below K: whole periods, then the offsets below K's
    // (at most 567,168 * 2.3 * 10^29 < 2^128).
    const auto before = [](uint128 k) {
        const WideIndex index = WideIndexOf(k);
        return index.period * PeriodCandidateCount + index.rank;
    };
    return before(below) - before(from);
}

bool NthLastWide(uint128 n, uint128 from, uint128* k)
{
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const WideIndex start = WideIndexOf(from);
    const uint128 size = offsets.size();
    const uint128 step = n - 1;
    const uint128 period = start.period + step / size + (start.rank + step % size) / size;
    const uint32_t rank = static_cast<uint32_t>((start.rank + step % size) % size);
    if (period > (uint128_max - offsets[rank]) / Period)
        return false;
    *k = period * Period + offsets[rank];
    return true;
}

bool ListLast(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver, const ListPoll& poll,
              const Origin& origin)
{
    if (from >= below)
        return true;
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    // Units: UnitOffsets consecutive offsets of the range, counted from
    // from's place among them; the last unit ends at below.
    const Index start = IndexOf(from);
    const uint64_t total = CountLast(from, below);
    const uint64_t units = total == 0 ? 1 : (total - 1) / UnitOffsets + 1;
    const auto kAt = [&](uint64_t i) { // the i-th K of the range
        const uint64_t rank = start.rank + i;
        const uint64_t period = start.period + rank / offsets.size();
        return period * Period + offsets[rank % offsets.size()];
    };
    const auto unitEnd = [&](uint64_t unit) { return unit + 1 == units ? below : kAt((unit + 1) * UnitOffsets); };
    return RunOrderedUnits<std::vector<Hit>>(
        units, threads,
        [&](uint64_t unit, std::vector<Hit>& hits) {
            const uint64_t first = unit * UnitOffsets, end = std::min(total, first + UnitOffsets);
            hits.reserve(end - first);
            for (uint64_t i = first; i < end; ++i) {
                const uint64_t rank = start.rank + i;
                const uint32_t offset = offsets[rank % offsets.size()];
                const uint64_t k = (start.period + rank / offsets.size()) * Period + offset;
                hits.push_back({k, FirstNineOf(k, origin), LastNineAtOffset(offset)});
            }
        },
        [&](uint64_t unit, std::vector<Hit>& hits) { return deliver(hits, unitEnd(unit)); }, poll);
}

bool NthLast(uint64_t n, uint64_t from, uint64_t* k)
{
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const Index start = IndexOf(from);
    // rank + n - 1 in periods and offsets, without overflow: n < 2^64.
    const uint64_t step = n - 1;
    const uint64_t size = offsets.size();
    const uint64_t period = start.period + step / size + (start.rank + step % size) / size;
    const uint64_t rank = (start.rank + step % size) % size;
    if (period > (UINT64_MAX - offsets[rank]) / Period)
        return false;
    *k = period * Period + offsets[rank];
    return true;
}

} // namespace torvane::detail
