// The count: the hits of whole period blocks as a sum over the lattice
// points of the frame's window (lattice.h). A point (phase, j') is a hit of
// each rectangle that holds its phase and whose shift s puts j' + s in
// [j0, j1). Where j' lies inside every rectangle's j-range the point counts
// by the index's depth at its phase; near either end of j it counts the
// rectangles that hold its phase and have s >= d (d = j0 - j', or less those
// with s >= j1 - j'), a query. A point within the margin of a rectangle's end
// has that rectangle's verdict replaced by MPFR's.
//
// The queries are answered by one sweep in increasing phase: the ends are
// met in order, each lower end opening its rectangle and each upper end
// closing it, and a query at its phase's rank counts the open rectangles of
// places below the place of its d (the places rank the rectangles by
// decreasing s), by counts of the open ones in levels over their bits (class
// Sweep): some 100 KB, in the core's cache. So that the queries never all lie in
// memory at once, the window is cut into segments of phase, each walked
// (every work from where the last segment left it), its queries sorted by
// rank and swept before the next: the segments are sized from the expected
// queries of each work, and one that finds more than its room is walked
// again, narrower.
#include "lattice_count_index.h"

#include "prefetch.h"
#include "span_sort.h"
#include "workers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <stop_token>

namespace torvane::detail {
namespace lattice {
namespace {

// A query: rank << 32 | place << 1 | (1 when it is subtracted): the
// rectangles open at its rank whose place lies below `place`.
using Query = uint64_t;

Query MakeQuery(uint32_t rank, uint32_t places, bool minus)
{
    return uint64_t{rank} << 32 | uint64_t{places} << 1 | (minus ? 1u : 0u);
}

// One thread's share of a segment, kept apart until the segment is done.
struct alignas(64) SegmentWork {
    int64_t total = 0;
    int64_t corrections = 0;
    uint64_t points = 0;
    uint64_t nearTies = 0;
};

// What every thread of a count reads.
struct Walk {
    const CountIndex& index;
    const std::vector<Pass>& passes;
    int64_t j0, j1, jLow, jHigh;
    bool middle;
};

// The (point, rectangle) pairs whose phases lie within the margin of one of
// the rectangle's ends: the raw count's verdict replaced by MPFR's.
void DecideNearTies(const Walk& walk, int64_t phase, uint32_t rank, int64_t j, const Residue& residue, SegmentWork& work)
{
    const CountIndex& index = walk.index;
    const int64_t margin = index.frame.margin;
    const size_t n = index.Ends();
    std::vector<uint32_t> places;
    for (size_t i = rank; i > 0 && phase - index.end[i - 1] < margin; --i)
        places.push_back(index.key[i - 1] >> 1);
    for (size_t i = rank; i < n && index.end[i] - phase < margin; ++i)
        places.push_back(index.key[i] >> 1);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    for (const uint32_t place : places) {
        const int64_t s = index.placeS[place];
        if (!(walk.j0 - j <= s && s < walk.j1 - j))
            continue;
        const PlacedRectangle rect = RectangleAt(index, place);
        const bool raw = rect.low <= phase && phase < rect.high;
        const bool truth = InPiece(rect.value, rect.piece, rect.pieceLog2, PointK(index.frame, residue, j, s));
        work.corrections += static_cast<int64_t>(truth) - static_cast<int64_t>(raw);
        ++work.nearTies;
    }
}

// Where a thread gathers its queries before it hands them on, a batch at a
// time: each point writes its two possible queries and keeps those it makes,
// with no branch on which.
constexpr size_t QueryBatch = 512;

struct QueryBatcher {
    std::array<Query, QueryBatch + 2> slot;
    size_t count = 0;
};

// The points of a work from residue `from` whose phase lies below phaseEnd:
// counted, or their queries into the batch, handed on by flush(batch) as it
// fills. Returns where the work stopped. AllByDepth: every point of the work
// lies past j0's zone and short of j1's, and counts by the depth alone (the
// most of a wide range's works: no query and no test of j).
template <bool AllByDepth, typename Flush>
uint32_t WalkPoints(const Walk& walk, const Pass& pass, uint32_t from, int64_t phaseEnd, SegmentWork& work,
                    QueryBatcher& batch, Flush&& flush)
{
    const CountIndex& index = walk.index;
    const Residue* const residues = walk.index.residues.data();
    const int64_t* const end = index.end.data();
    const uint32_t n = static_cast<uint32_t>(index.Ends());
    const int64_t margin = index.frame.margin;
    const int64_t sMin = index.frame.sMin, sMax = index.frame.sMax;
    const uint64_t width = static_cast<uint64_t>(walk.jHigh - walk.jLow);
    int64_t total = 0;
    uint64_t points = 0;
    uint32_t i = from;
    for (; i < pass.last; ++i) {
        const Residue& r = residues[i];
        const int64_t phase = r.t + pass.d;
        if (phase >= phaseEnd)
            break;
        const int64_t j = pass.c - r.s;
        if (!AllByDepth && static_cast<uint64_t>(j - walk.jLow) >= width)
            continue;
        ++points;
        const uint32_t rank = Rank(index, phase);
        if ((rank > 0 && phase - end[rank - 1] < margin) || (rank < n && end[rank] - phase < margin))
            DecideNearTies(walk, phase, rank, j, r, work);
        if (AllByDepth) {
            total += Depth(index, rank);
            continue;
        }
        // Counted by the rectangles with j0 - j <= s < j1 - j: all of them
        // past j0's zone, by the depth; in j0's or j1's zone, a query.
        const int64_t d0 = walk.j0 - j, d1 = walk.j1 - j;
        const bool byDepth = walk.middle && d0 <= sMin;
        const int64_t depth = Depth(index, rank);
        total += byDepth ? depth : 0;
        const bool query0 = !byDepth && d0 <= sMax, query1 = d1 <= sMax;
        batch.slot[batch.count] = MakeQuery(rank, query0 ? PlacesFrom(index, d0) : 0, false);
        batch.count += static_cast<size_t>(query0);
        batch.slot[batch.count] = MakeQuery(rank, query1 ? PlacesFrom(index, d1) : 0, true);
        batch.count += static_cast<size_t>(query1);
        if (batch.count >= QueryBatch)
            flush(batch);
    }
    work.total += total;
    work.points += points;
    return i;
}

template <typename Flush>
uint32_t WalkWork(const Walk& walk, const Pass& pass, uint32_t from, int64_t phaseEnd, SegmentWork& work,
                  QueryBatcher& batch, Flush&& flush)
{
    const Frame& f = walk.index.frame;
    // j' = c - s for the residues' s in [residueSMin, residueSMax].
    const bool allByDepth = walk.middle && pass.c - f.residueSMax >= walk.j0 - f.sMin && pass.c - f.residueSMin < walk.j1 - f.sMax;
    return allByDepth ? WalkPoints<true>(walk, pass, from, phaseEnd, work, batch, flush)
                      : WalkPoints<false>(walk, pass, from, phaseEnd, work, batch, flush);
}

// The queries a work's points are expected to make, with the residues' s
// taken as spread evenly over their range: those whose j' = c - s lies near
// j0 (or, with no middle, anywhere up to j1's zone) or near j1.
double ExpectedQueries(const Walk& walk, const Pass& pass)
{
    const Frame& f = walk.index.frame;
    const double lo = static_cast<double>(pass.c - f.residueSMax), hi = static_cast<double>(pass.c - f.residueSMin + 1);
    const auto overlap = [&](int64_t a, int64_t b) {
        return std::max(0.0, std::min(hi, static_cast<double>(b)) - std::max(lo, static_cast<double>(a)));
    };
    const int64_t zone0End = walk.middle ? walk.j0 - f.sMin : walk.jHigh;
    const double share = (overlap(walk.j0 - f.sMax, zone0End) + overlap(walk.j1 - f.sMax, walk.jHigh)) / (hi - lo);
    return static_cast<double>(pass.last - pass.first) * share;
}

// The expected queries in each of Bins equal bins of the window's phases,
// each work's spread evenly over the phases of its residues. Cut(from,
// queries) is the first bin's end past `from` below which about that many
// more lie, or the window's end.
class QueryProfile {
public:
    static constexpr size_t Bins = 4096;

    explicit QueryProfile(const Walk& walk) : low_(walk.index.frame.windowLow), high_(walk.index.frame.windowHigh + 1)
    {
        const uint64_t span = static_cast<uint64_t>(high_ - low_);
        binWidth_ = span / Bins + 1;
        std::vector<double> change(Bins + 1, 0.0); // of the density a bin, at each bin
        const Residue* const residues = walk.index.residues.data();
        expected_.assign(Bins, 0.0);
        for (const Pass& pass : walk.passes) {
            if (pass.first >= pass.last)
                continue;
            const double queries = ExpectedQueries(walk, pass);
            const uint64_t lo = static_cast<uint64_t>(residues[pass.first].t + pass.d - low_) / binWidth_;
            const uint64_t hi = static_cast<uint64_t>(residues[pass.last - 1].t + pass.d - low_) / binWidth_;
            // Spread over the bins lo to hi alike.
            const double each = queries / static_cast<double>(hi - lo + 1);
            change[lo] += each;
            change[hi + 1] -= each;
        }
        double density = 0;
        for (size_t b = 0; b < Bins; ++b) {
            density += change[b];
            expected_[b] = std::max(0.0, density);
        }

    }

    int64_t Cut(int64_t from, double queries) const
    {
        size_t b = static_cast<size_t>(static_cast<uint64_t>(from - low_) / binWidth_);
        double sum = 0;
        for (; b < Bins; ++b) {
            sum += expected_[b];
            if (sum >= queries)
                break;
        }
        if (b >= Bins - 1)
            return high_;
        return std::max(from + 1, low_ + static_cast<int64_t>((b + 1) * binWidth_));
    }

private:
    int64_t low_, high_;
    uint64_t binWidth_ = 1;
    std::vector<double> expected_;
};

// The sweep's state: which places' rectangles are open at the ends met so
// far, a bit a place; for each word of bits how many are open before it in
// its group of 32 words; for each group how many before it in its group of
// 32 groups; and so on up to a top level of at most 32. A query reads one
// count a level and a word. An end adds to every count after its own in
// its groups, all 32 of a group at once with no branch (the compiler takes
// them a vector at a time; groups of 32 cost least, as measured against 16,
// 64 and 128 and a Fenwick tree): some 120 KB in all, in the core's cache.
class Sweep {
public:
    static constexpr size_t Fan = 32;
    static constexpr int MostLevels = 6;

    // The counts of each level for that many places, a level of words
    // first, each a whole number of groups.
    static std::vector<size_t> LevelSizes(size_t places)
    {
        std::vector<size_t> sizes;
        for (size_t size = places / 64 + 1;; size = (size + Fan - 1) / Fan) {
            sizes.push_back((size + Fan - 1) / Fan * Fan);
            if (size <= Fan)
                return sizes;
        }
    }
    static size_t CountsFor(size_t places)
    {
        size_t all = 0;
        for (const size_t size : LevelSizes(places))
            all += size;
        return all;
    }

    Sweep(std::span<uint64_t> open, std::span<int32_t> counts, size_t places) : open_(open)
    {
        std::fill(open_.begin(), open_.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        const std::vector<size_t> sizes = LevelSizes(places);
        if (sizes.size() > MostLevels)
            throw std::logic_error("lattice: a sweep of too many places");
        int32_t* at = counts.data();
        for (const size_t size : sizes) {
            count_[levels_++] = at;
            at += size;
        }
    }

    // Meets the ends below `rank`: a lower end opens its place, an upper
    // end (met after it) closes it.
    void MeetBelow(const CountIndex& index, uint32_t rank)
    {
        for (; met_ < rank; ++met_) {
            const uint32_t key = index.key[met_];
            const uint32_t place = key >> 1;
            open_[place >> 6] ^= uint64_t{1} << (place & 63);
            const int32_t delta = 1 - 2 * static_cast<int32_t>(key & 1u);
            size_t i = place >> 6;
            for (int level = 0; level < levels_; ++level, i /= Fan)
                AddAfter(count_[level] + i / Fan * Fan, static_cast<int32_t>(i % Fan), delta);
        }
    }

    // The open rectangles of places below `places`.
    int64_t OpenBelow(uint32_t places) const
    {
        int64_t sum = CountBits(open_[places >> 6] & ((uint64_t{1} << (places & 63)) - 1));
        size_t i = places >> 6;
        for (int level = 0; level < levels_; ++level, i /= Fan)
            sum += count_[level][i];
        return sum;
    }

private:
    // delta to the counts of a group after the own one's. (32-bit indices:
    // the baseline's vector instructions compare no wider.)
    static void AddAfter(int32_t* group, int32_t own, int32_t delta)
    {
        for (int32_t k = 0; k < static_cast<int32_t>(Fan); ++k)
            group[k] += k > own ? delta : 0;
    }

    std::span<uint64_t> open_;
    int32_t* count_[MostLevels] = {};
    int levels_ = 0;
    uint32_t met_ = 0;
};

} // namespace
} // namespace lattice

namespace {

// The count; nothing when poll stopped it.
std::optional<uint64_t> Count(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const LatticeTuning& tuning,
                              LatticeStats* stats, const CountPoll& poll, const Origin& origin, LatticeShare* share)
{
    using namespace lattice;
    if (firstBlock >= endBlock)
        return 0;
    const Choice choice = CountChoice(endBlock - firstBlock, tuning);
    threads = std::clamp(threads, 1u, MaxThreads);
    const auto polled = [&](double share) { return !poll || poll(share); };
    if (!polled(0))
        return std::nullopt;
    const std::unique_ptr<CountIndex> made = MakeCountIndex(choice.k, choice.split, tuning, threads, origin, size_t{4} << 20, share);
    CountIndex& index = *made;
    const Frame& frame = index.frame;
    if (!polled(0))
        return std::nullopt;
    const int64_t j0 = static_cast<int64_t>(firstBlock), j1 = static_cast<int64_t>(endBlock);
    const int64_t jLow = j0 - frame.sMax, jHigh = j1 - frame.sMin;
    const std::vector<Pass> passes = MakePasses(frame, index.residues, jLow, jHigh);
    const Walk walk{index, passes, j0, j1, jLow, jHigh, tuning.middle};
    if (!polled(0))
        return std::nullopt;

    // The spare bytes: the sweep's bits and tree, then the queries and
    // their scratch.
    const size_t words = index.rectangles / 64 + 1;
    size_t at = index.spareOffset;
    const std::span<uint64_t> open = index.workspace->At<uint64_t>(at, words);
    at += BytesOf<uint64_t>(words);
    const std::span<int32_t> counts = index.workspace->At<int32_t>(at, Sweep::CountsFor(index.rectangles));
    at += BytesOf<int32_t>(counts.size());
    const size_t room = (index.workspace->Bytes() - at) / (2 * sizeof(Query));
    if (room < QueryBatch * threads)
        throw std::logic_error("lattice: no room for the count's queries");
    const std::span<Query> queries = index.workspace->At<Query>(at, room);
    const size_t scratchAt = at + BytesOf<Query>(room);
    std::span<Query> scratch = index.workspace->At<Query>(scratchAt, room);
    Sweep sweep(open, counts, index.rectangles);

    const QueryProfile profile(walk);
    std::vector<uint32_t> cursor(passes.size()), saved;
    for (size_t p = 0; p < passes.size(); ++p)
        cursor[p] = passes[p].first;
    SegmentWork all;
    int64_t swept = 0;
    uint64_t sweptQueries = 0;
    const int64_t phaseLimit = frame.windowHigh + 1;
    const auto shareAt = [&](int64_t phase) {
        return std::min(1.0, static_cast<double>(phase - frame.windowLow) / static_cast<double>(phaseLimit - frame.windowLow));
    };
    // Segments expected to fill three quarters of the room, and narrow
    // enough for their ends and buckets (12 bytes an end) to stay in a
    // core's cache, some 768 KB; one that overflows the room is walked again
    // half as wide.
    const int64_t widest = std::max<int64_t>(
        1, (phaseLimit - frame.windowLow) / static_cast<int64_t>(std::max<size_t>(1, index.Ends() * 12 / (size_t{768} << 10))));
    int64_t retryEnd = INT64_MIN;
    for (int64_t phaseStart = frame.windowLow; phaseStart < phaseLimit;) {
        const int64_t phaseEnd =
            retryEnd > phaseStart ? retryEnd
                                  : std::min({phaseLimit, profile.Cut(phaseStart, 0.75 * static_cast<double>(room)),
                                              phaseStart + widest});
        const double share = shareAt(phaseStart);
        saved = cursor;
        std::vector<SegmentWork> work(threads);
        std::atomic<size_t> nextPass{0}, filled{0};
        std::atomic<bool> overflow{false};
        const auto walkSegment = [&](unsigned t, const std::stop_token& stop) {
            QueryBatcher batch;
            const auto flush = [&](QueryBatcher& b) {
                const size_t from = filled.fetch_add(b.count, std::memory_order_relaxed);
                if (from + b.count > room)
                    overflow.store(true, std::memory_order_relaxed);
                else
                    std::copy(b.slot.begin(), b.slot.begin() + static_cast<ptrdiff_t>(b.count), queries.begin() + static_cast<ptrdiff_t>(from));
                b.count = 0;
            };
            while (!stop.stop_requested() && !overflow.load(std::memory_order_relaxed)) {
                const size_t p = nextPass.fetch_add(1, std::memory_order_relaxed);
                if (p >= passes.size())
                    break;
                cursor[p] = WalkWork(walk, passes[p], cursor[p], phaseEnd, work[t], batch, flush);
            }
            flush(batch);
        };
        if (threads == 1) {
            std::stop_source never;
            walkSegment(0, never.get_token());
        } else if (!RunWorkers(threads, walkSegment, [&] { return polled(share); })) {
            return std::nullopt;
        }
        if (overflow.load()) {
            // More queries than the room: the same segment again, narrower.
            cursor = saved;
            if (phaseEnd - phaseStart <= 1)
                throw std::logic_error("lattice: a segment's queries past the count's room");
            retryEnd = phaseStart + (phaseEnd - phaseStart) / 2;
            continue;
        }
        retryEnd = INT64_MIN;
        const size_t count = filled.load();
        const std::span<Query> some = queries.first(count);
        if (count > 0) {
            uint64_t lowRank = UINT64_MAX, highRank = 0;
            for (const Query q : some) {
                lowRank = std::min(lowRank, q >> 32);
                highRank = std::max(highRank, q >> 32);
            }
            // By one counting pass where the ranks' counts fit in the
            // scratch's tail, else by the radix sort.
            const uint64_t ranks = highRank - lowRank + 1;
            scratch = index.workspace->At<Query>(scratchAt, room);
            if (ranks + 1 <= (room - count) * 2) {
                const std::span<uint32_t> counts = index.workspace->At<uint32_t>(scratchAt + BytesOf<Query>(count), ranks + 1);
                CountingSortWithin(some, scratch.first(count), counts, [](Query q) { return q >> 32; }, lowRank);
            } else {
                RadixSortWithin(some, scratch.first(count), [](Query q) { return q >> 32; }, lowRank, KeyBits(lowRank, highRank));
            }
            for (const Query q : some) {
                sweep.MeetBelow(index, static_cast<uint32_t>(q >> 32));
                const int64_t open = sweep.OpenBelow(static_cast<uint32_t>(q) >> 1);
                swept += (q & 1u) ? -open : open;
            }
        }
        sweptQueries += count;
        for (const SegmentWork& w : work) {
            all.total += w.total;
            all.corrections += w.corrections;
            all.points += w.points;
            all.nearTies += w.nearTies;
        }
        phaseStart = phaseEnd;
        if (!polled(shareAt(phaseStart)))
            return std::nullopt;
    }

    const int64_t total = all.total + all.corrections + swept;
    if (stats != nullptr) {
        LatticeStats s;
        s.basis = choice.k;
        s.split = choice.split;
        s.rectangles = index.rectangles;
        s.points = all.points;
        s.sweptQueries = sweptQueries;
        s.nearTies = all.nearTies;
        *stats = s;
    }
    return static_cast<uint64_t>(total);
}

} // namespace

std::optional<uint64_t> CountBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                                             const CountPoll& poll, const Origin& origin, LatticeShare* share)
{
    return Count(firstBlock, endBlock, threads, {}, nullptr, poll, origin, share);
}

uint64_t CountBlocksByLatticeTuned(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const LatticeTuning& tuning,
                                   LatticeStats* stats, const Origin& origin)
{
    return *Count(firstBlock, endBlock, threads, tuning, stats, {}, origin, nullptr);
}

} // namespace torvane::detail
