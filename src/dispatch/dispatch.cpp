// The dispatch (the choices are in dispatch.h): the crossings between the
// roads, measured, the cutting of a range into windows and of a window
// into what each road takes, and the plan of a count's units.
#include "dispatch.h"

#include "block_walk.h"
#include "candidates.h"
#include "first_ends.h"
#include "last_ends.h"
#include "lattice.h"
#include "nth.h"
#include "origin.h"
#include "signals.h"
#include "wide_sums.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace torvane::detail {
namespace {

constexpr uint64_t Period = LastNinePeriod;

// A window past 2^64 - 1: at most this many blocks from a multiple of the
// period, so that its K less the base are 64-bit (12,297,829,382 T <
// 2^64 - 7 * 10^8).
constexpr uint64_t WindowBlocks = UINT64_MAX / Period;
constexpr uint128 WindowLength = uint128{WindowBlocks} * Period;

// A road's crossing on `threads` threads, from its crossing on one: the
// faster road's fixed cost spreads over threads less well than the walk's
// work, so the crossing moves up with the threads to the given power.
uint64_t Crossover(double oneThread, double exponent, unsigned threads)
{
    return static_cast<uint64_t>(oneThread * std::pow(static_cast<double>(std::max(1u, threads)), exponent));
}

// Both ends. Measured on this project's machines (docs/how-it-works.md and
// docs/performance.md): a block by the walk costs about 1.8 ms on one
// thread and 0.25 ms on 15; the lattice's listing about 0.18 s whatever the
// range below some thousand blocks (0.10 s on 15 threads) and then little a
// block. A listing's crossing moves from about 100 blocks on one thread to
// 400 on 15, close to the square root of the threads times the first. The
// lattice's count in its workspace (lattice_count.cpp) costs about 0.085 s
// below some thousand blocks, 0.06 s on 4 to 15 threads, against the walk's
// 1.05 ms a block on one thread on the machine it was measured on (an AMD
// EPYC, 2027-01-03): its crossing moves from about 80 blocks on one thread to
// 120, 150, 280 and 400 on 2, 4, 8 and 15, close to the threads to the 0.55.
constexpr double CountCrossoverBlocks = 80;
constexpr double CountCrossoverExponent = 0.55;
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

// Both ends past one window, one core: the lattice's windows against the
// classes' sums (both_sums.h). A window's count costs about 0.25 s to set
// up and 3.4 * 10^-11 s a block (0.65 s for the whole 64-bit range); a
// class of the sums 0.066 s at 1.2 * 10^10 blocks and 0.207 s at 2.3 *
// 10^29, close to linear in the bits of the blocks (measured side by side,
// both_sums.h). So the sums cost less past some 10^15 blocks (an estimate
// from these laws, not a measurement at the crossing).
double LatticeSeconds(uint128 blocks)
{
    const double windows = std::ceil(ToDouble(blocks) / static_cast<double>(WindowBlocks));
    return windows * 0.25 + ToDouble(blocks) * 3.4e-11;
}

double SumsSeconds(uint128 blocks)
{
    const double bits = std::log2(std::max(2.0, ToDouble(blocks)));
    return BothSumsClasses::Classes * std::max(0.03, 0.066 + (bits - 33.5) * (0.141 / 64));
}

// A part of a query's range that the 64-bit roads take: K = origin.base +
// k for from <= k < below.
struct Window {
    Origin origin;
    uint64_t from = 0;
    uint64_t below = 0;
};

// The windows of [from, below): the part below 2^64 - 1 whole with the
// origin of base 0 (the 64-bit roads' own range), then windows of
// WindowLength from multiples of the period.
struct Windows {
    uint128 from = 0, below = 0;
    bool low = false;      // window 0 lies below 2^64 - 1
    uint128 firstBase = 0; // of the first window past it
    uint128 count = 0;

    Window At(uint128 i) const
    {
        Window w;
        if (low && i == 0) {
            w.origin = ZeroOrigin();
            w.from = static_cast<uint64_t>(from);
            w.below = static_cast<uint64_t>(std::min(below, Max64));
            return w;
        }
        const uint128 base = firstBase + (i - (low ? 1 : 0)) * WindowLength;
        w.origin = OriginAt(base);
        // The first window past 2^64 - 1 starts there, where the part below
        // it ends.
        w.from = static_cast<uint64_t>(std::max({from, Max64, base}) - base);
        w.below = static_cast<uint64_t>(std::min(below - base, WindowLength));
        return w;
    }
};

Windows WindowsOf(uint128 from, uint128 below)
{
    Windows w;
    w.from = from;
    w.below = below;
    if (from >= below)
        return w;
    w.low = from < Max64;
    w.count = w.low ? 1 : 0;
    if (below > Max64) {
        const uint128 high = std::max(from, Max64);
        w.firstBase = high - high % Period;
        w.count += (below - 1 - w.firstBase) / WindowLength + 1;
    }
    return w;
}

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

// The road a window takes (never Auto).
Road RoadOf(const Query& q, const Window& w)
{
    if (q.road != Road::Auto)
        return q.road;
    const bool counted = q.asked != Asked::Listing;
    switch (q.ends) {
    case Ends::Both: {
        const WholeBlocks whole = WholeBlocksOf(w.from, w.below);
        const uint64_t crossing = counted ? Crossover(CountCrossoverBlocks, CountCrossoverExponent, q.threads)
                                          : Crossover(ListCrossoverBlocks, 0.5, q.threads);
        return whole.end - whole.first >= crossing ? Road::Lattice : Road::Walk;
    }
    case Ends::First: {
        const uint64_t crossing = counted ? Crossover(FirstCountCrossover, 0.25, q.threads)
                                          : Crossover(FirstListCrossover, 0.7, q.threads);
        return w.below - w.from >= crossing ? Road::Lattice : Road::Walk;
    }
    case Ends::Last:
        break;
    }
    return Road::Lattice; // the offsets' arithmetic: every road lists them alike
}

// A count by listing (the walk, the scan): list(deliver, poll) lists
// [from, below), its poll told the share done; nothing when it was stopped.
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

std::optional<uint64_t> WalkCount(uint64_t from, uint64_t below, unsigned threads, const CountPoll& poll,
                                  const Origin& origin)
{
    return CountListed(from, below, poll, [&](const HitDelivery& deliver, const ListPoll& polled) {
        return WalkBlocks(from, below, threads, deliver, polled, origin);
    });
}

std::optional<uint64_t> CountBothEnds(const Query& q, const Window& w, Road road, const CountPoll& poll)
{
    const WholeBlocks whole = WholeBlocksOf(w.from, w.below);
    if (road == Road::Walk || whole.first == whole.end)
        return WalkCount(w.from, w.below, q.threads, poll, w.origin);
    const auto walkEnds = [&] {
        return *WalkCount(w.from, whole.first * Period, 1, {}, w.origin) +
               *WalkCount(whole.end * Period, w.below, 1, {}, w.origin);
    };
    if (q.threads < 2) {
        const uint64_t ends = walkEnds();
        const std::optional<uint64_t> middle = CountBlocksByLattice(whole.first, whole.end, 1, poll, w.origin, q.share);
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
        middle = CountBlocksByLattice(whole.first, whole.end, q.threads, poll, w.origin, q.share);
    }
    if (endsFailure)
        std::rethrow_exception(endsFailure);
    if (!middle)
        return std::nullopt;
    return ends + *middle;
}

std::optional<uint64_t> CountWindow(const Query& q, const Window& w, const CountPoll& poll)
{
    if (w.from >= w.below)
        return 0;
    const Road road = RoadOf(q, w);
    switch (q.ends) {
    case Ends::Both:
        return CountBothEnds(q, w, road, poll);
    case Ends::First:
        if (road == Road::Lattice)
            return CountFirstBySums(w.from, w.below, q.threads, poll, w.origin);
        return CountListed(w.from, w.below, poll, [&](const HitDelivery& deliver, const ListPoll& polled) {
            return ListFirstByScan(w.from, w.below, q.threads, deliver, polled, w.origin);
        });
    case Ends::Last:
        // The period's offsets in the range, counted by arithmetic on every
        // road (listing them would cost a certified first nine a hit).
        return CountLast(w.from, w.below);
    }
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------
// The plan of a count
// ---------------------------------------------------------------------------

struct CountUnits::Plan {
    enum class Kind { Windows, Classes, FirstSums, Last };
    Kind kind = Kind::Windows;
    Query query;
    Windows windows;
    uint128 windowsPerUnit = 1;
    uint64_t units = 1;
    const char* road = "walk";
    std::unique_ptr<BothSumsClasses> classes;

    // The hits of unit i; nothing when poll stopped it.
    std::optional<uint128> CountUnit(uint64_t i, unsigned threads, const CountPoll& poll) const;
};

namespace {

// The plan of a count: its kind, units and road, from its range, ends and
// road alone (the choices that cut the work into units never read the
// threads).
void MakePlan(CountUnits::Plan& plan, const Query& q)
{
    using Kind = CountUnits::Plan::Kind;
    plan.query = q;
    plan.windows = WindowsOf(q.from, q.below);
    // Units of whole windows, at most 2^62 of them.
    const uint128 most = uint128{1} << 62;
    plan.windowsPerUnit = std::max<uint128>(1, (plan.windows.count + most - 1) / most);
    plan.units = std::max<uint64_t>(1, static_cast<uint64_t>((plan.windows.count + plan.windowsPerUnit - 1) / plan.windowsPerUnit));
    Query oneThread = q;
    oneThread.threads = 1;
    const Road first = plan.windows.count == 0 ? Road::Walk : RoadOf(oneThread, plan.windows.At(0));
    const bool manyWindows = plan.windows.count > 1 || (plan.windows.count == 1 && !plan.windows.low);
    switch (q.ends) {
    case Ends::Last:
        plan.kind = Kind::Last;
        plan.units = 1;
        plan.road = "last";
        return;
    case Ends::First:
        // Past three windows the sums on 320 bits, whose cost is that of
        // about three windows' sums whatever the range (0.8 s for a range
        // 2^65 wide, 1.6 s for every K below 2^128 - 1 on one core, as
        // measured, against 0.27 s for a window's).
        if (plan.windows.count > 3 && q.road != Road::Walk) {
            plan.kind = Kind::FirstSums;
            plan.units = 1;
            plan.road = "first-sums";
            return;
        }
        plan.road = first == Road::Lattice ? "first-sums" : "first-scan";
        return;
    case Ends::Both:
        if (q.road == Road::Auto && manyWindows && HaveBothSums()) {
            const uint128 from = std::max<uint128>(q.from, 1);
            const uint128 blocks = q.below / Period - from / Period;
            if (SumsSeconds(blocks) < LatticeSeconds(blocks)) {
                plan.kind = Kind::Classes;
                plan.units = BothSumsClasses::Classes;
                plan.road = "sums";
                return;
            }
        }
        plan.road = first == Road::Lattice ? "lattice" : "walk";
        return;
    }
}

} // namespace

std::optional<uint128> CountUnits::Plan::CountUnit(uint64_t i, unsigned threads, const CountPoll& poll) const
{
    Query q = query;
    q.threads = threads;
    switch (kind) {
    case Kind::Last:
        return CountLastWide(q.from, q.below);
    case Kind::FirstSums:
        return CountFirstBySumsWide(q.from, q.below, threads, poll);
    case Kind::Classes: {
        const BothSumsClasses::Progress p = classes->Count(static_cast<uint32_t>(i), static_cast<uint32_t>(i) + 1, threads);
        return p.count;
    }
    case Kind::Windows:
        break;
    }
    const uint128 first = uint128{i} * windowsPerUnit;
    const uint128 end = std::min(windows.count, first + windowsPerUnit);
    uint128 count = 0;
    for (uint128 w = first; w < end; ++w) {
        const double done = ToDouble(w - first), all = ToDouble(end - first);
        const CountPoll share = [&](double s) { return !poll || poll((done + s) / all); };
        const std::optional<uint64_t> c = CountWindow(q, windows.At(w), share);
        if (!c)
            return std::nullopt;
        count += *c;
    }
    return count;
}

CountUnits::CountUnits(const Query& query) : plan_(std::make_unique<Plan>())
{
    MakePlan(*plan_, query);
    if (plan_->kind == Plan::Kind::Classes)
        plan_->classes = std::make_unique<BothSumsClasses>(std::max<uint128>(query.from, 1), query.below,
                                                           std::max(1u, query.threads));
}

CountUnits::~CountUnits() = default;

uint64_t CountUnits::Units() const
{
    return plan_->units;
}

const char* CountUnits::RoadName() const
{
    return plan_->road;
}

bool CountUnits::Count(uint64_t* reached, uint128* count, uint64_t end, unsigned threads, const CountPoll& poll) const
{
    const uint64_t first = *reached;
    const double all = static_cast<double>(std::max<uint64_t>(1, end - first));
    if (plan_->kind == Plan::Kind::Classes) {
        // The classes on the threads at once, each taking the next.
        const BothSumsClasses::Progress p = plan_->classes->Count(
            static_cast<uint32_t>(first), static_cast<uint32_t>(end), threads,
            [&](uint32_t at) { return !poll || poll(static_cast<double>(at - first) / all); });
        *reached = p.reached;
        *count += p.count;
        return p.reached == end;
    }
    for (uint64_t i = first; i < end; ++i) {
        const double done = static_cast<double>(i - first);
        const std::optional<uint128> c =
            plan_->CountUnit(i, threads, [&](double s) { return !poll || poll((done + s) / all); });
        if (!c)
            return false;
        *count += *c;
        *reached = i + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Counts and listings
// ---------------------------------------------------------------------------

namespace {

Answer Count(const Query& q)
{
    if (q.from >= q.below)
        return {Outcome::Done, 0, {}};
    const CountUnits units(q);
    uint64_t reached = 0;
    uint128 count = 0;
    if (!units.Count(&reached, &count, units.Units(), q.threads, q.poll))
        return {Outcome::Stopped, 0, {}};
    return {Outcome::Done, count, {}};
}

bool ListBothEnds(const Query& q, const Window& w, Road road, const HitDelivery& deliver, const ListPoll& poll)
{
    const WholeBlocks whole = WholeBlocksOf(w.from, w.below);
    if (road == Road::Walk || whole.first == whole.end)
        return WalkBlocks(w.from, w.below, q.threads, deliver, poll, w.origin);
    return WalkBlocks(w.from, whole.first * Period, q.threads, deliver, poll, w.origin) &&
           ListBlocksByLattice(whole.first, whole.end, q.threads, deliver, poll, w.origin) &&
           WalkBlocks(whole.end * Period, w.below, q.threads, deliver, poll, w.origin);
}

bool ListWindow(const Query& q, const Window& w, const HitDelivery& deliver, const ListPoll& poll)
{
    if (w.from >= w.below)
        return true;
    const Road road = RoadOf(q, w);
    switch (q.ends) {
    case Ends::Both:
        return ListBothEnds(q, w, road, deliver, poll);
    case Ends::First:
        return road == Road::Walk ? ListFirstByScan(w.from, w.below, q.threads, deliver, poll, w.origin)
                                  : ListFirstByReturns(w.from, w.below, q.threads, deliver, poll, w.origin);
    case Ends::Last:
        return ListLast(w.from, w.below, q.threads, deliver, poll, w.origin);
    }
    return false;
}

Answer List(const Query& q)
{
    if (q.from >= q.below)
        return {Outcome::Done, 0, {}};
    const Windows windows = WindowsOf(q.from, q.below);
    // The poll told the share of the range handed on.
    uint128 reached = q.from;
    const ListPoll poll = [&] {
        return !q.poll || q.poll(ToDouble(reached - q.from) / ToDouble(q.below - q.from));
    };
    std::vector<WideHit> wide;
    for (uint128 i = 0; i < windows.count; ++i) {
        const Window w = windows.At(i);
        const uint128 base = w.origin.base;
        HitDelivery deliver;
        if (base == 0 && q.deliver) {
            deliver = [&](std::span<const Hit> hits, uint64_t at) {
                reached = at;
                return q.deliver(hits, at);
            };
        } else {
            if (!q.deliverWide)
                throw std::logic_error("dispatch: a listing past 2^64 with no wide delivery");
            deliver = [&](std::span<const Hit> hits, uint64_t at) {
                wide.resize(hits.size());
                for (size_t h = 0; h < hits.size(); ++h)
                    wide[h] = {base + hits[h].k, hits[h].first9, hits[h].last9};
                reached = base + at;
                return q.deliverWide(std::span<const WideHit>(wide.data(), wide.size()), reached);
            };
        }
        if (!ListWindow(q, w, deliver, poll))
            return {Outcome::Stopped, 0, {}};
    }
    return {Outcome::Done, 0, {}};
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
