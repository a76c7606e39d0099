// The dispatch (the choices are in dispatch.h): the crossings between the
// roads, measured, and the cutting of a range into what each road takes.
#include "dispatch.h"

#include "block_walk.h"
#include "candidates.h"
#include "first_ends.h"
#include "last_ends.h"
#include "lattice.h"
#include "nth.h"
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>

namespace torvane::detail {
namespace {

constexpr uint64_t Period = LastNinePeriod;

// A road's crossing on `threads` threads, from its crossing on one: the
// faster road's fixed cost spreads over threads less well than the walk's
// work, so the crossing moves up with the threads to the given power.
uint64_t Crossover(double oneThread, double exponent, unsigned threads)
{
    return static_cast<uint64_t>(oneThread * std::pow(static_cast<double>(std::max(1u, threads)), exponent));
}

// Both ends. Measured on this project's machines (docs/how-it-works.md and
// docs/performance.md): a block by the walk costs about 1.8 ms on one
// thread and 0.25 ms on 15; the lattice's count about 0.25 s whatever the
// range below some thousand blocks (0.09 s on 15 threads), its listing about
// 0.18 s (0.10 s) and then little a block. A count's crossing moves from
// about 125 whole blocks on one thread to 160, 190, 240 and 320 on 2, 4, 8
// and 15, close to the cube root of the threads times the first; a
// listing's from about 100 to 400 on 15, close to the square root.
constexpr double CountCrossoverBlocks = 125;
constexpr double ListCrossoverBlocks = 100;

// The first nine digits alone, measured at 10^18: the scan costs about 4 ns
// a K on one thread and spreads over threads from the start; the sums cost
// about 0.2 s whatever the range (a tenth of it on 15 threads), the return
// times about 0.15 s before their hits (0.09 s on 15). So a count crosses
// over at 5 * 10^7 K on one thread and 10^8 on 15, close to the fourth root
// of the threads; a listing at 3.5 * 10^7 and 2.3 * 10^8, close to the
// threads to the 0.7.
constexpr double FirstCountCrossover = 5e7;
constexpr double FirstListCrossover = 3.5e7;

// The whole blocks of [from, below): first <= j < end, empty (0, 0) when
// there are none.
struct WholeBlocks {
    uint64_t first;
    uint64_t end;
};

WholeBlocks WholeBlocksOf(uint64_t from, uint64_t below)
{
    const uint64_t first = from / Period + (from % Period != 0 ? 1 : 0);
    const uint64_t end = below / Period;
    return first < end ? WholeBlocks{first, end} : WholeBlocks{0, 0};
}

// The road the query's range takes (never Auto).
Road RoadOf(const Query& q)
{
    if (q.road != Road::Auto)
        return q.road;
    const bool counted = q.asked != Asked::Listing;
    switch (q.ends) {
    case Ends::Both: {
        const WholeBlocks whole = WholeBlocksOf(q.from, q.below);
        const uint64_t crossing = counted ? Crossover(CountCrossoverBlocks, 1.0 / 3, q.threads)
                                          : Crossover(ListCrossoverBlocks, 0.5, q.threads);
        return whole.end - whole.first >= crossing ? Road::Lattice : Road::Walk;
    }
    case Ends::First: {
        const uint64_t crossing = counted ? Crossover(FirstCountCrossover, 0.25, q.threads)
                                          : Crossover(FirstListCrossover, 0.7, q.threads);
        return q.below - q.from >= crossing ? Road::Lattice : Road::Walk;
    }
    case Ends::Last:
        break;
    }
    return Road::Lattice; // the offsets' arithmetic: every road lists them alike
}

// A count by listing (the walk, the scan, the last nine's offsets):
// list(deliver, poll) lists [from, below), its poll told the share done;
// nothing when it was stopped.
template <typename List>
std::optional<uint64_t> CountListed(uint64_t from, uint64_t below, const CountPoll& poll, List&& list)
{
    if (from >= below)
        return 0;
    uint64_t count = 0, reached = from;
    const bool whole = list(
        [&](std::span<const Hit> hits, uint64_t at) {
            count += hits.size();
            reached = at;
            return true;
        },
        [&] { return !poll || poll(static_cast<double>(reached - from) / static_cast<double>(below - from)); });
    return whole ? std::optional<uint64_t>(count) : std::nullopt;
}

std::optional<uint64_t> WalkCount(uint64_t from, uint64_t below, unsigned threads, const CountPoll& poll)
{
    return CountListed(from, below, poll, [&](const HitDelivery& deliver, const ListPoll& polled) {
        return WalkBlocks(from, below, threads, deliver, polled);
    });
}

std::optional<uint64_t> CountBothEnds(const Query& q, Road road)
{
    const WholeBlocks whole = WholeBlocksOf(q.from, q.below);
    if (road == Road::Walk || whole.first == whole.end)
        return WalkCount(q.from, q.below, q.threads, q.poll);
    const auto walkEnds = [&] {
        return *WalkCount(q.from, whole.first * Period, 1, {}) + *WalkCount(whole.end * Period, q.below, 1, {});
    };
    if (q.threads < 2) {
        const uint64_t ends = walkEnds();
        const std::optional<uint64_t> middle = CountBlocksByLattice(whole.first, whole.end, 1, q.poll);
        return middle ? std::optional<uint64_t>(ends + *middle) : std::nullopt;
    }
    // The two partial blocks on a thread of their own while the lattice
    // counts. That thread also makes the period's lists on its way (about
    // 20 ms), which the lattice needs only for its residues, made beside its
    // intervals. The ends take milliseconds and are not stopped: a stop
    // asked for ends the lattice, then the ends are waited for.
    uint64_t ends = 0;
    std::exception_ptr endsFailure;
    std::optional<uint64_t> middle;
    {
        std::jthread endWalks([&] {
            BlockSignalsInThisThread();
            try {
                ends = walkEnds();
            } catch (...) {
                endsFailure = std::current_exception();
            }
        });
        middle = CountBlocksByLattice(whole.first, whole.end, q.threads, q.poll);
    }
    if (endsFailure)
        std::rethrow_exception(endsFailure);
    if (!middle)
        return std::nullopt;
    return ends + *middle;
}

std::optional<uint64_t> CountFirstEnd(const Query& q, Road road)
{
    if (road == Road::Lattice)
        return CountFirstBySums(q.from, q.below, q.threads, q.poll);
    return CountListed(q.from, q.below, q.poll, [&](const HitDelivery& deliver, const ListPoll& polled) {
        return ListFirstByScan(q.from, q.below, q.threads, deliver, polled);
    });
}

std::optional<uint64_t> CountLastEnd(const Query& q)
{
    // The period's offsets in the range, counted by arithmetic on every road
    // (listing them would cost a certified first nine a hit: years for the
    // 64-bit range).
    return CountLast(q.from, q.below);
}

Answer Count(const Query& q)
{
    if (q.from >= q.below)
        return {Outcome::Done, 0, {}};
    const Road road = RoadOf(q);
    const std::optional<uint64_t> count =
        q.ends == Ends::Both ? CountBothEnds(q, road) : q.ends == Ends::First ? CountFirstEnd(q, road) : CountLastEnd(q);
    return count ? Answer{Outcome::Done, *count, {}} : Answer{Outcome::Stopped, 0, {}};
}

bool ListBothEnds(const Query& q, Road road, const HitDelivery& deliver, const ListPoll& poll)
{
    const WholeBlocks whole = WholeBlocksOf(q.from, q.below);
    if (road == Road::Walk || whole.first == whole.end)
        return WalkBlocks(q.from, q.below, q.threads, deliver, poll);
    return WalkBlocks(q.from, whole.first * Period, q.threads, deliver, poll) &&
           ListBlocksByLattice(whole.first, whole.end, q.threads, deliver, poll) &&
           WalkBlocks(whole.end * Period, q.below, q.threads, deliver, poll);
}

Answer List(const Query& q)
{
    if (q.from >= q.below)
        return {Outcome::Done, 0, {}};
    const Road road = RoadOf(q);
    // The poll told the share of the range handed on.
    uint64_t reached = q.from;
    const HitDelivery deliver = [&](std::span<const Hit> hits, uint64_t at) {
        reached = at;
        return q.deliver(hits, at);
    };
    const ListPoll poll = [&] {
        return !q.poll || q.poll(static_cast<double>(reached - q.from) / static_cast<double>(q.below - q.from));
    };
    bool whole = false;
    switch (q.ends) {
    case Ends::Both:
        whole = ListBothEnds(q, road, deliver, poll);
        break;
    case Ends::First:
        whole = road == Road::Walk ? ListFirstByScan(q.from, q.below, q.threads, deliver, poll)
                                   : ListFirstByReturns(q.from, q.below, q.threads, deliver, poll);
        break;
    case Ends::Last:
        whole = ListLast(q.from, q.below, q.threads, deliver, poll);
        break;
    }
    return {whole ? Outcome::Done : Outcome::Stopped, 0, {}};
}

} // namespace

Answer Dispatch(const Query& query)
{
    switch (query.asked) {
    case Asked::Count:
        return Count(query);
    case Asked::Listing:
        return List(query);
    case Asked::Nth:
        return NthHit(query);
    }
    return {Outcome::Fewer, 0, {}};
}

} // namespace torvane::detail
