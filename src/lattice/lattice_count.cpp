// The count: the hits of whole period blocks as a sum over the lattice
// points of the frame's window. Each thread takes passes in turn; a point
// whose j' lies inside every rectangle's j-range is counted at once by the
// index's depth, the others become queries for the sweep; a point within the
// margin of a rectangle's end has that rectangle's verdict replaced by
// MPFR's. The passes go in batches, each batch's queries swept before the
// next, to hold the queries' memory.
#include "lattice_count_index.h"

#include "workers.h"

#include <algorithm>
#include <atomic>
#include <stop_token>

namespace torvane::detail {
namespace lattice {
namespace {

// The (point, rectangle) pairs whose phases lie within the margin of one of
// the rectangle's ends: the raw count's verdict replaced by MPFR's.
void DecideNearTies(const Frame& frame, const CountIndex& index, int64_t phase, uint32_t rank, int64_t j,
                    const Residue& residue, int64_t j0, int64_t j1, CountWork& work)
{
    uint32_t seen[8];
    uint32_t seenCount = 0;
    const auto decide = [&](uint32_t code) {
        const uint32_t r = code >> 1;
        for (uint32_t i = 0; i < seenCount; ++i)
            if (seen[i] == r)
                return;
        if (seenCount < 8)
            seen[seenCount++] = r;
        const Rectangle& rect = frame.rectangles[r];
        if (!(j0 - j <= rect.s && rect.s < j1 - j))
            return;
        const bool raw = rect.low <= phase && phase < rect.high;
        const bool truth = InPiece(rect, PointK(frame, residue, j, rect.s));
        work.corrections += static_cast<int64_t>(truth) - static_cast<int64_t>(raw);
        ++work.nearTies;
    };
    for (uint32_t i = rank; i > 0 && phase - index.end[i - 1] < frame.margin; --i)
        decide(index.owner[i - 1]);
    for (uint32_t i = rank; i < index.end.size() && index.end[i] - phase < frame.margin; ++i)
        decide(index.owner[i]);
}

// One thread's share: passes taken in turn until none is left or a stop is
// asked, its queries then filed by segment for the sweep.
void CountPasses(const Frame& frame, const CountIndex& index, const std::vector<Pass>& passes,
                 std::atomic<size_t>& nextPass, int64_t j0, int64_t j1, bool middle, const SweepSegments& cuts,
                 std::stop_token stop, CountWork& work)
{
    const int64_t jLow = j0 - frame.sMax, jHigh = j1 - frame.sMin;
    const int64_t sMin = frame.sMin, sMax = frame.sMax;
    work.queries.clear();
    work.queries.reserve(work.expectedQueries);
    const auto query = [&](int64_t d, uint32_t rank, int16_t sign) {
        work.queries.push_back({d, rank, sign, static_cast<uint16_t>(cuts.Of(d))});
    };
    while (!stop.stop_requested()) {
        const size_t p = nextPass.fetch_add(1, std::memory_order_relaxed);
        if (p >= passes.size())
            break;
        WalkPass(frame, passes[p], jLow, jHigh, [&](int64_t phase, int64_t j, const Residue& residue) {
            ++work.points;
            const uint32_t rank = Rank(frame, index, phase);
            if ((rank > 0 && phase - index.end[rank - 1] < frame.margin) ||
                (rank < index.end.size() && index.end[rank] - phase < frame.margin))
                DecideNearTies(frame, index, phase, rank, j, residue, j0, j1, work);
            // Counted by the rectangles with j0 - j <= s < j1 - j.
            const int64_t d0 = j0 - j, d1 = j1 - j;
            if (middle && d0 <= sMin && d1 > sMax) {
                work.total += index.depth[rank];
                return;
            }
            if (d0 <= sMin && middle)
                work.total += index.depth[rank];
            else if (d0 <= sMax)
                query(d0, rank, 1);
            if (d1 <= sMin && middle)
                work.total -= index.depth[rank];
            else if (d1 <= sMax)
                query(d1, rank, -1);
        });
    }
    FileQueries(work, cuts.Count());
}

// The passes are walked in batches whose queries stay within about 128 MB.
constexpr size_t QueryBudget = size_t{1} << 23;

// At most how many queries the passes can make: two for each residue a pass
// meets whose j' can lie near either end of j.
uint64_t EdgeQueries(const Frame& frame, const std::vector<Pass>& passes, int64_t j0, int64_t j1)
{
    uint64_t queries = 0;
    for (const Pass& pass : passes) {
        // j' = c - s_r, s_r in [residueSMin, residueSMax]: the pass meets an
        // end's zone when some such j' lies within the rectangles' shifts of it.
        const int64_t jMin = pass.c - frame.residueSMax, jMax = pass.c - frame.residueSMin;
        const bool nearLow = jMax >= j0 - frame.sMax && jMin < j0 - frame.sMin;
        const bool nearHigh = jMax >= j1 - frame.sMax && jMin < j1 - frame.sMin;
        queries += static_cast<uint64_t>(pass.last - pass.first) * ((nearLow ? 1 : 0) + (nearHigh ? 1 : 0));
    }
    return queries;
}

} // namespace
} // namespace lattice

namespace {

// The count; nothing when poll stopped it.
std::optional<uint64_t> Count(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const LatticeTuning& tuning,
                              LatticeStats* stats, const CountPoll& poll, const Origin& origin)
{
    using namespace lattice;
    if (firstBlock >= endBlock)
        return 0;
    const Choice choice = CountChoice(endBlock - firstBlock, tuning);
    threads = std::clamp(threads, 1u, MaxThreads);
    const auto polled = [&](double share) { return !poll || poll(share); };
    const Frame frame = MakeFrame(choice.k, choice.split, tuning, threads, origin);
    if (!polled(0))
        return std::nullopt;
    const CountIndex index = MakeCountIndex(frame, threads);
    const int64_t j0 = static_cast<int64_t>(firstBlock), j1 = static_cast<int64_t>(endBlock);
    const std::vector<Pass> passes = MakePasses(frame, j0 - frame.sMax, j1 - frame.sMin);
    if (!polled(0))
        return std::nullopt;

    std::vector<CountWork> work(threads);
    int64_t swept = 0;
    uint64_t sweptQueries = 0;
    // Passes in batches: each batch's points, then one sweep of its queries.
    const uint64_t queryBound = EdgeQueries(frame, passes, j0, j1);
    const size_t batchPasses = std::max<size_t>(1, passes.size() * QueryBudget / std::max<uint64_t>(1, queryBound));
    const SweepSegments cuts = MakeSweepSegments(frame.sMin, frame.sMax, threads);
    for (CountWork& w : work)
        w.expectedQueries = static_cast<size_t>(std::min<uint64_t>(queryBound, QueryBudget) / threads * 5 / 4);
    const auto share = [&](size_t done) { return static_cast<double>(done) / static_cast<double>(std::max<size_t>(1, passes.size())); };
    for (size_t batch = 0; batch < passes.size(); batch += batchPasses) {
        const std::vector<Pass> some(passes.begin() + static_cast<ptrdiff_t>(batch),
                                     passes.begin() + static_cast<ptrdiff_t>(std::min(passes.size(), batch + batchPasses)));
        std::atomic<size_t> nextPass{0};
        const bool finished = RunWorkers(
            threads,
            [&](unsigned t, std::stop_token stop) {
                CountPasses(frame, index, some, nextPass, j0, j1, tuning.middle, cuts, stop, work[t]);
            },
            [&] { return polled(share(batch + std::min(nextPass.load(), some.size()))); });
        if (!finished)
            return std::nullopt;
        for (const CountWork& w : work)
            sweptQueries += w.queries.size();
        swept += Sweep(index, work, cuts, threads);
        if (!polled(share(batch + some.size())))
            return std::nullopt;
    }

    int64_t total = swept;
    LatticeStats s;
    s.basis = choice.k;
    s.split = choice.split;
    s.rectangles = frame.rectangles.size();
    s.sweptQueries = sweptQueries;
    for (const CountWork& w : work) {
        total += w.total + w.corrections;
        s.points += w.points;
        s.nearTies += w.nearTies;
    }
    if (stats != nullptr)
        *stats = s;
    return static_cast<uint64_t>(total);
}

} // namespace

std::optional<uint64_t> CountBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                                             const CountPoll& poll, const Origin& origin)
{
    return Count(firstBlock, endBlock, threads, {}, nullptr, poll, origin);
}

uint64_t CountBlocksByLatticeTuned(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const LatticeTuning& tuning,
                                   LatticeStats* stats, const Origin& origin)
{
    return *Count(firstBlock, endBlock, threads, tuning, stats, {}, origin);
}

} // namespace torvane::detail
