// The engine's walk: a range of K, period block by period block, over the
// candidate offsets listed once by digit congruences (candidates.cpp).
//
// A block's candidates are its listed offsets, already in increasing order;
// a range cut inside a block takes them from a binary search. Each candidate
// costs a fixed-point phase and the first-nine filter, a few nanoseconds;
// the few the filter lets through get the estimate. A full run of the
// program (one block, 378,210 candidates) takes about two milliseconds.
#include "hits.h"

#include "candidates.h"
#include "first_nine.h"
#include "search.h"

#include <algorithm>

namespace {

template <bool Filtered>
uint32_t ListRange(uint64_t from, uint64_t below, Candidate* out, uint32_t capacity)
{
    if (from >= below || capacity == 0)
        return 0;
    const uint64_t firstBlock = from / LastNinePeriod;
    const uint64_t lastBlock = (below - 1) / LastNinePeriod;
    // A range inside the first block needs the offsets below its end only.
    ListCandidateOffsets(lastBlock == 0 ? below : LastNinePeriod);
    const uint32_t* const offsets = CandidateOffsets();
    const uint32_t* const offsetsEnd = offsets + CandidateOffsetCount();

    uint32_t count = 0;
    for (uint64_t block = firstBlock; block <= lastBlock; ++block) {
        const uint64_t base = block * LastNinePeriod;
        const uint64_t lo = block == firstBlock ? from - base : 0;
        const uint64_t hi = block == lastBlock ? below - base : LastNinePeriod;
        for (const uint32_t* p = std::lower_bound(offsets, offsetsEnd, lo); p != offsetsEnd && *p < hi; ++p) {
            const uint64_t k = base + *p;
            if (Filtered && !MayBePandigitalFirst9(FirstNinePhase(k)))
                continue;
            out[count++] = {k, LastNineAtOffset(*p)};
            if (count == capacity)
                return count;
        }
    }
    return count;
}

// A full block lets about 300 candidates through the filter.
constexpr uint32_t SurvivorBatch = 1024;
Candidate Survivors[SurvivorBatch];
FibonacciHit Hits[SurvivorBatch];

} // namespace

uint32_t ListCandidates(uint64_t from, uint64_t below, Candidate* out, uint32_t capacity)
{
    return ListRange<false>(from, below, out, capacity);
}

uint32_t ListSurvivors(uint64_t from, uint64_t below, Candidate* out, uint32_t capacity)
{
    return ListRange<true>(from, below, out, capacity);
}

void FindHits(uint32_t from, uint32_t below, HitSink sink, void* context)
{
    if (below > HitSearchBound)
        below = HitSearchBound;
    uint64_t next = from;
    while (next < below) {
        const uint64_t blockEnd = std::min<uint64_t>(below, (next / LastNinePeriod + 1) * LastNinePeriod);
        const uint32_t survivors = ListSurvivors(next, blockEnd, Survivors, SurvivorBatch);
        uint32_t hits = 0;
        for (uint32_t i = 0; i < survivors; ++i) {
            const uint32_t k = static_cast<uint32_t>(Survivors[i].k);
            const uint32_t first = EstimateFirst9(k);
            if (IsPandigital9(first))
                Hits[hits++] = {k, first, Survivors[i].last9};
        }
        if (hits != 0)
            sink(Hits, hits, context);
        next = survivors == SurvivorBatch ? Survivors[survivors - 1].k + 1 : blockEnd;
    }
}
