// The count's index of its rectangles (their ends sorted, the depth after
// each, a bucket table for ranks, the rectangles by shift) and the sweep that
// answers the queries of the points near the two ends of j. The index is
// made once a count, in parallel; the sweep once a batch of passes, its
// segments of shift shared among the threads.
#include "lattice_count_index.h"

#include "radix_sort.h"

#include <atomic>
#include <stop_token>

namespace torvane::detail::lattice {
namespace {

// A rectangle end's phase and code (2 i for rectangle i's lower end, 2 i + 1
// for its upper), and a rectangle's shift and index: plain structs, which
// the arrays leave unzeroed until they are filled.
struct EndCode {
    int64_t end;
    uint32_t code;
};
struct ShiftIndex {
    int32_t s;
    uint32_t index;
};

} // namespace

CountIndex MakeCountIndex(const Frame& frame, unsigned threads)
{
    CountIndex index;
    const size_t m = frame.rectangles.size();
    BigVector<EndCode> ends(2 * m);
    ParallelFor(threads, m, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            ends[2 * i] = {frame.rectangles[i].low, static_cast<uint32_t>(2 * i)};
            ends[2 * i + 1] = {frame.rectangles[i].high, static_cast<uint32_t>(2 * i + 1)};
        }
    });
    // Stable: equal ends stay in the order of their codes.
    BucketSortSigned(ends, [](const EndCode& e) { return e.end; }, InParallel(threads));
    index.end.resize(ends.size());
    index.owner.resize(ends.size());
    index.depth.resize(ends.size() + 1);
    ParallelFor(threads, ends.size(), 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            index.end[i] = ends[i].end;
            index.owner[i] = ends[i].code;
        }
    });
    index.depth[0] = 0;
    for (size_t i = 0; i < ends.size(); ++i)
        index.depth[i + 1] = index.depth[i] + ((ends[i].code & 1u) ? -1 : 1);
    BigVector<EndCode>().swap(ends);
    // One or two buckets an end; each bucket's first end found by a search,
    // the buckets shared among the threads.
    const uint64_t span = static_cast<uint64_t>(frame.windowHigh - frame.windowLow) + 1;
    while ((span >> index.bucketShift) > 2 * index.end.size() + 1)
        ++index.bucketShift;
    const size_t buckets = static_cast<size_t>(span >> index.bucketShift) + 1;
    index.bucket.resize(buckets + 1);
    ParallelFor(threads, buckets + 1, 65536, [&](size_t begin, size_t end) {
        const auto startOf = [&](size_t b) {
            return frame.windowLow + static_cast<int64_t>(static_cast<uint64_t>(b) << index.bucketShift);
        };
        size_t e = static_cast<size_t>(std::lower_bound(index.end.begin(), index.end.end(), startOf(begin)) -
                                       index.end.begin());
        for (size_t b = begin; b < end; ++b) {
            while (e < index.end.size() && index.end[e] < startOf(b))
                ++e;
            index.bucket[b] = static_cast<uint32_t>(e);
        }
    });
    BigVector<ShiftIndex> byS(m);
    ParallelFor(threads, m, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            byS[i] = {frame.rectangles[i].s, static_cast<uint32_t>(i)};
    });
    BucketSortSigned(byS, [](const ShiftIndex& r) { return -int64_t{r.s}; }, InParallel(threads));
    index.sDescending.resize(m);
    BigVector<uint32_t> place(m);
    ParallelFor(threads, m, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            place[byS[i].index] = static_cast<uint32_t>(i);
            index.sDescending[i] = byS[i].s;
        }
    });
    index.endKey.resize(index.owner.size());
    ParallelFor(threads, index.owner.size(), 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            index.endKey[i] = 2 * place[index.owner[i] >> 1] | (index.owner[i] & 1u);
    });
    return index;
}

// A counting pass, then each query swapped into its segment's part (the
// order within a segment is the sweep's to make).
void FileQueries(CountWork& work, size_t segments)
{
    BigVector<Query>& queries = work.queries;
    std::vector<size_t>& start = work.segmentStart;
    start.assign(segments + 1, 0);
    for (const Query& q : queries)
        ++start[q.segment + 1u];
    for (size_t g = 0; g < segments; ++g)
        start[g + 1] += start[g];
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t g = 0; g < segments; ++g)
        while (next[g] < start[g + 1]) {
            Query q = queries[next[g]];
            while (q.segment != g)
                std::swap(q, queries[next[q.segment]++]);
            queries[next[g]++] = q;
        }
}

SweepSegments MakeSweepSegments(int64_t sMin, int64_t sMax, unsigned threads)
{
    // A segment a thread, up to 16; four at least, which one thread sweeps
    // in turn faster than it sweeps one.
    const int64_t segments = std::clamp<int64_t>(threads, 4, 16);
    const int64_t span = sMax - sMin + 1;
    SweepSegments s;
    for (int64_t g = 0; g <= segments; ++g)
        s.high.push_back(sMax - span * g / segments);
    return s;
}

// The queries of every thread at once, by segments of d that the threads
// take in turn. A query (d, rank) counts the rectangles of s >= d that
// contain its phase: those whose lower end, less those whose upper end, lies
// among the first `rank` ends. A segment splits them in two:
// - the rectangles of s at or above every d of the segment, the same for
//   all its queries: one pass over the ends in order, with the queries in
//   order of rank, adds them up;
// - the rectangles of s within the segment's d: a Fenwick tree over their
//   ends alone (some tens of thousands, a tree that stays in the core's
//   cache), entered in decreasing s as the queries go in decreasing d, each
//   query's rank taken to its rank among those ends in the same pass.
// A tree over every end would be megabytes a segment, and a lookup in it
// misses the cache a dozen times.
int64_t Sweep(const CountIndex& index, const std::vector<CountWork>& work, const SweepSegments& cuts, unsigned threads)
{
    const size_t n = index.end.size();
    const BigVector<int32_t>& shifts = index.sDescending;
    const size_t segments = cuts.Count();
    std::vector<int64_t> sums(segments, 0);
    std::atomic<size_t> next{0};
    RunWorkers(
        static_cast<unsigned>(std::min<size_t>(threads, segments)),
        [&](unsigned, std::stop_token) {
            for (size_t segment; (segment = next.fetch_add(1)) < segments;) {
                size_t count = 0;
                for (const CountWork& w : work)
                    count += w.segmentStart[segment + 1] - w.segmentStart[segment];
                BigVector<Query> queries;
                queries.reserve(count);
                for (const CountWork& w : work)
                    queries.insert(queries.end(), w.queries.begin() + static_cast<ptrdiff_t>(w.segmentStart[segment]),
                                   w.queries.begin() + static_cast<ptrdiff_t>(w.segmentStart[segment + 1]));
                if (queries.empty())
                    continue;
                BigVector<Query> scratch;
                RadixSort(queries, [](const Query& q) { return uint64_t{q.rank}; }, 0, KeyBits(0, n), scratch);
                int64_t dHigh = INT64_MIN, dLow = INT64_MAX;
                for (const Query& q : queries) {
                    dHigh = std::max(dHigh, q.d);
                    dLow = std::min(dLow, q.d);
                }
                // Rectangles [0, fixed) of sDescending have s >= every d here;
                // [fixed, entering) enter the tree one by one.
                const auto placeOf = [&](int64_t d) {
                    const auto at = std::partition_point(shifts.begin(), shifts.end(), [&](int32_t s) { return s >= d; });
                    return static_cast<uint32_t>(at - shifts.begin());
                };
                const uint32_t fixed = placeOf(dHigh), entering = placeOf(dLow);
                std::vector<uint32_t> local(2 * size_t{entering - fixed}); // an entering end's rank among them
                int64_t sum = 0;
                int64_t below = 0;     // the fixed rectangles' ends so far, signed
                uint32_t localEnds = 0; // the entering rectangles' ends so far
                const auto meet = [&](size_t e) {
                    const uint32_t key = index.endKey[e];
                    const uint32_t place = key >> 1;
                    if (place < fixed)
                        below += (key & 1u) ? -1 : 1;
                    else if (place < entering)
                        local[key - 2 * fixed] = localEnds++;
                };
                size_t e = 0;
                for (Query& q : queries) {
                    for (; e < q.rank; ++e)
                        meet(e);
                    sum += q.sign * below;
                    q.rank = localEnds;
                }
                for (; e < n; ++e) // the entering ends past every query's rank still need their ranks
                    meet(e);
                RadixSortSigned(queries, [](const Query& q) { return -q.d; }, scratch);
                std::vector<int32_t> tree(size_t{localEnds} + 1, 0);
                const auto add = [&](uint32_t position, int32_t delta) {
                    for (size_t i = position + 1; i <= localEnds; i += i & (0 - i))
                        tree[i] += delta;
                };
                uint32_t entered = fixed;
                for (const Query& query : queries) {
                    for (; entered < entering && shifts[entered] >= query.d; ++entered) {
                        add(local[2 * size_t{entered - fixed}], 1);
                        add(local[2 * size_t{entered - fixed} + 1], -1);
                    }
                    int64_t answer = 0;
                    for (size_t i = query.rank; i > 0; i -= i & (0 - i))
                        answer += tree[i];
                    sum += query.sign * answer;
                }
                sums[segment] = sum;
            }
        },
        {});
    int64_t total = 0;
    for (const int64_t sum : sums)
        total += sum;
    return total;
}

} // namespace torvane::detail::lattice
