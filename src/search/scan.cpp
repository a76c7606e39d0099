// The engine's walk: a range of K, period block by period block.
//
// A block's candidates come straight from the compile-time tables of the
// listing by digit congruences (candidates.cpp), with the filter's first
// stage applied as they are formed; the few it lets through (about 31,000 of
// the program's 378,210) get the phase anew and the filter's second stage
// here, and the 173 that pass are sorted and handed on in increasing K (the
// program's whole search took 2.11 ms before the walk read compile-time
// tables and only the q below 667, 0.53 ms now; candidates.cpp). The
// offsets are derived afresh for each block rather than kept: a period's
// 567,168 of them would fill 2.3 MB, and for the program's one block,
// writing and reading that much fresh memory costs more than the arithmetic
// that makes them (a walk of many blocks, as torvane-range's, keeps them).
#include "hits.h"

#include "candidates.h"
#include "first_nine.h"
#include "search.h"

#include <algorithm>

namespace torvane::detail {

namespace {

struct BlockWalk {
    uint64_t base;
    bool filtered;
    Candidate* out;
    uint32_t capacity;
    uint32_t count;
    bool full; // out holds the capacity smallest K so far, as a heap on K
};

bool ByK(const Candidate& x, const Candidate& y)
{
    return x.k < y.k;
}

void TakeOffsets(const uint32_t* offsets, uint32_t count, void* context)
{
    BlockWalk& walk = *static_cast<BlockWalk*>(context);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t k = walk.base + offsets[i];
        // The walk's own first stage has let k through.
        if (walk.filtered && !MayBePandigitalFirst9SecondStage(FirstNinePhase(k)))
            continue;
        if (!walk.full) {
            walk.out[walk.count++].k = k;
            if (walk.count == walk.capacity) {
                std::make_heap(walk.out, walk.out + walk.count, ByK);
                walk.full = true;
            }
        } else if (k < walk.out[0].k) {
            // More than out holds: keep the smallest, so that the range
            // taken ends at the largest of them.
            std::pop_heap(walk.out, walk.out + walk.count, ByK);
            walk.out[walk.count - 1].k = k;
            std::push_heap(walk.out, walk.out + walk.count, ByK);
        }
    }
}

uint32_t ListRange(uint64_t from, uint64_t below, bool filtered, Candidate* out, uint32_t capacity, uint64_t* next)
{
    if (from >= below || capacity == 0) {
        *next = from >= below ? below : from;
        return 0;
    }
    const uint64_t base = from / LastNinePeriod * LastNinePeriod;
    const uint32_t lo = static_cast<uint32_t>(from - base);
    const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(below - base, LastNinePeriod));
    BlockWalk walk{base, filtered, out, capacity, 0, false};
    if (filtered)
        ForEachFirstStageOffset(lo, hi, base, TakeOffsets, &walk);
    else
        ForEachCandidateOffset(lo, hi, TakeOffsets, &walk);
    std::sort(out, out + walk.count, ByK);
    for (uint32_t i = 0; i < walk.count; ++i)
        out[i].last9 = LastNineAtOffset(static_cast<uint32_t>(out[i].k - base));
    // A full buffer may have left candidates after its last K.
    *next = walk.full ? out[walk.count - 1].k + 1 : base + hi;
    return walk.count;
}

// A full block lets about 260 candidates through the filter: a batch of
// this many, on the caller's stack (two arrays of 4096 16-byte
// entries, 128 KiB), takes a block at a time.
constexpr uint32_t SurvivorBatch = 4096;

} // namespace

uint32_t ListCandidates(uint64_t from, uint64_t below, Candidate* out, uint32_t capacity, uint64_t* next)
{
    return ListRange(from, below, false, out, capacity, next);
}

void FindHits(uint32_t from, uint32_t below, HitSink sink, void* context)
{
    if (below > HitSearchBound)
        below = HitSearchBound;
    // The working state lives in the call, so that any number of threads
    // may walk at once.
    Candidate survivorsOf[SurvivorBatch];
    Hit hitsOf[SurvivorBatch];
    uint64_t next = from;
    while (next < below) {
        // The candidates MayBePandigitalFirst9 lets through: every K whose
        // first nine digits, true or as EstimateFirst9 gives them, are an
        // arrangement is among them.
        const uint32_t survivors = ListRange(next, below, true, survivorsOf, SurvivorBatch, &next);
        uint32_t hits = 0;
        for (uint32_t i = 0; i < survivors; ++i) {
            const uint32_t k = static_cast<uint32_t>(survivorsOf[i].k);
            const uint32_t first = EstimateFirst9(k);
            if (IsPandigital9(first))
                hitsOf[hits++] = {k, first, survivorsOf[i].last9};
        }
        if (hits != 0)
            sink(hitsOf, hits, context);
    }
}

} // namespace torvane::detail
