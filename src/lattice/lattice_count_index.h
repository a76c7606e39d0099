// The count's index of its rectangles and the sweep over it. A point whose
// j' lies inside every rectangle's j-range counts by the depth of the
// rectangles' phase intervals at its phase (the index's depth at its rank);
// one near either end of j becomes a query, "the rectangles of shift
// s >= d that contain this phase", and the queries of a batch of passes are
// answered at once by the sweep. Shared by the count's driver
// (lattice_count.cpp) and the index and sweep (lattice_count_index.cpp).
#pragma once

#include "lattice_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace torvane::detail::lattice {

// The rectangles' phase ends sorted, the depth of the intervals after each,
// a bucket table for the rank of a phase, and the rectangles by shift for
// the sweep.
struct CountIndex {
    BigVector<int64_t> end;      // sorted
    BigVector<uint32_t> owner;   // rectangle * 2 + (1 for an upper end)
    BigVector<int32_t> depth;    // depth[i]: intervals containing a phase just above end[i - 1]
    BigVector<uint32_t> bucket;  // first end at or above the bucket's start
    int bucketShift = 0;
    BigVector<int32_t> sDescending;    // the rectangles' shifts, in decreasing order
    // For each end in `end`'s order: 2 * (its rectangle's place in
    // sDescending) + 1 for an upper end.
    BigVector<uint32_t> endKey;
};

// The index of the frame's rectangles, made on `threads` threads.
CountIndex MakeCountIndex(const Frame& frame, unsigned threads);

// The number of ends at or below the phase, which lies in the window.
inline uint32_t Rank(const Frame& frame, const CountIndex& index, int64_t phase)
{
    uint32_t i = index.bucket[static_cast<size_t>(static_cast<uint64_t>(phase - frame.windowLow) >> index.bucketShift)];
    const uint32_t n = static_cast<uint32_t>(index.end.size());
    while (i < n && index.end[i] <= phase)
        ++i;
    return i;
}

struct Query {
    int64_t d;        // counts the rectangles with s >= d
    uint32_t rank;    // of the point's phase
    int16_t sign;
    uint16_t segment; // of d (SweepSegments)
};

// One thread's share of a count. Its queries go into one array as they are
// made, then are put in order of segment in place: one large block a
// thread, where an array for each thread and segment would be hundreds of
// small ones, each page of them faulted in one by one. Each thread's on
// cache lines of its own: its counts grow with every point.
struct alignas(64) CountWork {
    int64_t total = 0;
    int64_t corrections = 0;
    uint64_t points = 0;
    uint64_t nearTies = 0;
    size_t expectedQueries = 0;
    BigVector<Query> queries;
    std::vector<size_t> segmentStart; // segment g's are queries[segmentStart[g], segmentStart[g + 1])
};

// A thread's queries in order of segment, in place.
void FileQueries(CountWork& work, size_t segments);

// The segments of d a sweep is cut into: (low, high] for each, the segments
// of higher d first; d spread evenly over the rectangles' shifts.
struct SweepSegments {
    std::vector<int64_t> high; // high[g]; high[g + 1] is segment g's low
    size_t Of(int64_t d) const
    {
        // The last g with d <= high[g].
        size_t g = static_cast<size_t>(std::upper_bound(high.begin(), high.end() - 1, d, std::greater<int64_t>()) - high.begin());
        return g - 1;
    }
    size_t Count() const { return high.size() - 1; }
};

SweepSegments MakeSweepSegments(int64_t sMin, int64_t sMax, unsigned threads);

// The signed sum of the answers to every thread's filed queries.
int64_t Sweep(const CountIndex& index, const std::vector<CountWork>& work, const SweepSegments& cuts, unsigned threads);

} // namespace torvane::detail::lattice
