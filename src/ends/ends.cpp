// One end alone: the roads for first and last nine digits chosen, on the
// ranges the roads of range.h hand over.
#include "ends.h"

#include "first_ends.h"
#include "last_ends.h"

#include <cmath>

namespace torvane::detail {
namespace {

// Measured at 10^18 (docs-notes/ends.md): the scan costs about 4 ns a K on
// one thread and spreads over threads from the start; the sums cost about
// 0.2 s whatever the range (a tenth of it on 15 threads), the return times
// about 0.15 s before their hits (0.09 s on 15). So a count crosses over at
// 5 * 10^7 K on one thread and 10^8 on 15, close to the fourth root of the
// threads; a listing at 3.5 * 10^7 and 2.3 * 10^8, close to the threads to
// the 0.7.
constexpr double FirstCountCrossover = 5e7;
constexpr double FirstListCrossover = 3.5e7;

uint64_t Crossover(double oneThread, double exponent, unsigned threads)
{
    return static_cast<uint64_t>(oneThread * std::pow(static_cast<double>(std::max(1u, threads)), exponent));
}

} // namespace

Road FirstCountRoad(uint64_t from, uint64_t below, unsigned threads)
{
    return below - from >= Crossover(FirstCountCrossover, 0.25, threads) ? Road::Lattice : Road::Walk;
}

Road FirstListRoad(uint64_t from, uint64_t below, unsigned threads)
{
    return below - from >= Crossover(FirstListCrossover, 0.7, threads) ? Road::Lattice : Road::Walk;
}

std::optional<uint64_t> CountOneEnd(Ends ends, uint64_t from, uint64_t below, unsigned threads,
                                    const std::function<bool(double)>& poll, Road road)
{
    if (from >= below)
        return 0;
    // The last nine alone: the period's offsets in the range, counted by
    // arithmetic on every road (listing them would cost a certified first
    // nine a hit, years for the 64-bit range).
    if (ends == Ends::Last)
        return CountLast(from, below);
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
