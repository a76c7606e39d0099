// One end alone: the roads for first and last nine digits chosen, on the
// ranges the roads of range.h hand over.
#include "ends.h"

#include "first_ends.h"
#include "last_ends.h"

#include <cmath>

namespace torvane::detail {
namespace {

// Measured on one thread (docs-notes/ends.md): the scan costs about 3 ns a
// K; the sums about 40 ms and a few nanoseconds a sum a level, the return
// times about 0.1 s before their first hit. The scan spreads over threads
// from the start, the others' fixed parts less.
constexpr double FirstCountCrossover = 3e7;
constexpr double FirstListCrossover = 4e7;

uint64_t Crossover(double oneThread, unsigned threads)
{
    return static_cast<uint64_t>(oneThread * std::sqrt(static_cast<double>(std::max(1u, threads))));
}

} // namespace

Road FirstCountRoad(uint64_t from, uint64_t below, unsigned threads)
{
    return below - from >= Crossover(FirstCountCrossover, threads) ? Road::Lattice : Road::Walk;
}

Road FirstListRoad(uint64_t from, uint64_t below, unsigned threads)
{
    return below - from >= Crossover(FirstListCrossover, threads) ? Road::Lattice : Road::Walk;
}

std::optional<uint64_t> CountOneEnd(Ends ends, uint64_t from, uint64_t below, unsigned threads,
                                    const std::function<bool(double)>& poll, Road road)
{
    if (from >= below)
        return 0;
    if (ends == Ends::Last) {
        if (road != Road::Walk)
            return CountLast(from, below);
        uint64_t count = 0;
        const bool whole = ListLast(
            from, below, threads,
            [&](std::span<const Hit> hits, uint64_t) {
                count += hits.size();
                return true;
            },
            [&] { return !poll || poll(0.5); });
        return whole ? std::optional<uint64_t>(count) : std::nullopt;
    }
    if (road == Road::Auto)
        road = FirstCountRoad(from, below, threads);
    return road == Road::Walk ? CountFirstByScan(from, below, threads, poll) : CountFirstBySums(from, below, threads, poll);
}

bool ListOneEnd(Ends ends, uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
                const std::function<bool()>& poll, Road road)
{
    if (from >= below)
        return true;
    if (ends == Ends::Last)
        return ListLast(from, below, threads, deliver, poll);
    if (road == Road::Auto)
        road = FirstListRoad(from, below, threads);
    return road == Road::Walk ? ListFirstByScan(from, below, threads, deliver, poll)
                              : ListFirstByReturns(from, below, threads, deliver, poll);
}

} // namespace torvane::detail
