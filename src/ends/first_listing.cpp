// The first-nine listing by return times (the road is in first_ends.h).
//
// The K whose phase w lies in one interval [a, a + W) return to it after
// one of three gaps (Slater's theorem): with d1 the least d >= 1 for which
// frac(d alpha) < W and d2 the least with frac(-d alpha) < W, from a hit of
// offset u = w - a the next is d1 later when u + frac(d1 alpha) < W, else
// d2 later when u - frac(-d2 alpha) >= 0, else d1 + d2 later (the smaller
// of d1 and d2 tried first). So each interval's K come one after another
// for a few additions each. Its first K at or after the range's start comes
// from the lattice {(d, d alpha - m)} in the basis of two convergents q_k,
// q_(k+1) whose thetas together are below W / 4: the interval's centre,
// taken to the basis's coordinates and rounded up, is a lattice point d0 in
// [0, q_k + q_(k+1)) past the start whose phase lies that close to the
// centre, so a hit; the hits before it, walked back by the same gaps, are
// a few tens at most. A piece of the range at a time, every interval's K of
// the piece go into one array with their interval's index, sorted by a
// radix sort: about 1.4 hits an interval in a piece of 2^19 hits, and some
// 17 MB of state for the 9! intervals.
//
// Precision: alpha is log10(phi) to 128 bits and the phase of K is (K P +
// C) mod 2^128, within K + 1 units of 2^-128 of the exact one (with an
// origin, origin.h, base + K's as (K P - g) mod 2^128, within K + 2); the ends
// within ArrangementEndError (2^-120). Each interval is widened by G = 2^64 + 2^10
// units on both sides, so every K whose exact phase is in it is found; a K
// within 2 G of the widened interval's ends is near, and its digits come
// from CertifiedFirstNine (which may say it is no hit at all); every other
// K's digits are the interval's p. About 2 * 10^-10 of the hits are near.
#include "first_ends.h"

#include "arrangement_ends.h"
#include "certify.h"
#include "continued_fraction.h"
#include "exact_digits.h"
#include "first_nine.h"
#include "last_nine_steps.h"
#include "pages.h"
#include "pipeline.h"
#include "radix_sort.h"
#include "search.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace torvane::detail {
namespace {

constexpr Fixed128 Zero128{0, 0};
constexpr Fixed128 Phi128{Log10PhiFraction[0], Log10PhiFraction[1]};

// The phase of origin.base + k.
Fixed128 PhaseOf(uint64_t k, const Origin& origin)
{
    return Subtract(MultiplyLow(Phi128, k), Fixed128{origin.g[0], origin.g[1]});
}

// ---------------------------------------------------------------------------
// alpha's convergents and its one-sided records
// ---------------------------------------------------------------------------

struct Convergent {
    uint64_t a; // the partial quotient that makes it
    uint64_t q;
    Fixed128 theta; // q alpha - p, signed
};

// The convergents of P / 2^128 up to q <= 2^40: those of log10(phi)
// itself, since P / 2^128 lies within 2^-128 of it.
std::vector<Convergent> MakeConvergents()
{
    std::vector<Convergent> list;
    for (const ContinuedFractionTerm& term : Convergents(U192{{0, Phi128.low, Phi128.high}}, uint64_t{1} << 40))
        list.push_back({term.a, term.q, MultiplyLow(Phi128, term.q)});
    return list;
}

// The d after which frac(d alpha) (positive) or frac(-d alpha) (negative)
// is smaller than for every d before: the intermediate fractions
// q_(k-1) + j q_k, j <= a_(k+1), and among them the records.
struct Record {
    uint64_t d;
    Fixed128 gap; // frac(d alpha) or frac(-d alpha)
};

struct Records {
    std::vector<Record> positive, negative;
};

Records MakeRecords(const std::vector<Convergent>& c)
{
    std::vector<uint64_t> candidates;
    for (size_t k = 0; k + 1 < c.size(); ++k) {
        const uint64_t before = k == 0 ? 0 : c[k - 1].q;
        for (uint64_t j = 0; j <= c[k + 1].a; ++j)
            candidates.push_back(before + j * c[k].q);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    Records records;
    Fixed128 bestPositive{UINT64_MAX, UINT64_MAX}, bestNegative{UINT64_MAX, UINT64_MAX};
    for (const uint64_t d : candidates) {
        if (d == 0)
            continue;
        const Fixed128 v = MultiplyLow(Phi128, d);
        if (!IsNegative(v) && Less(v, bestPositive)) {
            records.positive.push_back({d, v});
            bestPositive = v;
        } else if (IsNegative(v) && Less(Subtract(Zero128, v), bestNegative)) {
            bestNegative = Subtract(Zero128, v);
            records.negative.push_back({d, bestNegative});
        }
    }
    return records;
}

// The first record below width (the records' gaps decrease).
const Record& FirstBelow(const std::vector<Record>& records, const Fixed128& width)
{
    const auto it = std::partition_point(records.begin(), records.end(), [&](const Record& r) { return !Less(r.gap, width); });
    if (it == records.end())
        throw std::logic_error("first-nine listing: no return time for an interval");
    return *it;
}

// The gaps of one width: (dA, sA) the smaller d with its signed step.
struct Steps {
    uint64_t dA, dB;
    Fixed128 sA, sB;
};

// ---------------------------------------------------------------------------
// The frame: every interval's window, gaps and place
// ---------------------------------------------------------------------------

struct Frame {
    std::vector<uint32_t> value; // the arrangements
    std::vector<Fixed128> width;     // of each widened interval
    std::vector<Fixed128> offset;    // of its next K in it
    std::vector<uint64_t> next;  // its next K, UINT64_MAX: none below 2^64
    std::vector<uint16_t> steps; // into stepTable
    std::vector<Steps> stepTable;
    Fixed128 guard2; // 2 G
};

// The next hit of an interval after one at offset u (or, Back, the one
// before it): its gap, and u moved to its offset.
template <bool Back>
inline uint64_t Return(const Steps& s, const Fixed128& width, Fixed128& u)
{
    const auto move = [](const Fixed128& x, const Fixed128& step) { return Back ? Subtract(x, step) : Add(x, step); };
    const Fixed128 a = move(u, s.sA);
    if (Less(a, width)) {
        u = a;
        return s.dA;
    }
    const Fixed128 b = move(u, s.sB);
    if (Less(b, width)) {
        u = b;
        return s.dB;
    }
    u = move(a, s.sB);
    return s.dA + s.dB;
}

Frame MakeFrame(uint64_t start, unsigned threads, const FirstTuning& tuning, const Origin& origin)
{
    static const std::vector<Convergent> convergents = MakeConvergents();
    static const Records records = MakeRecords(convergents);
    ArrangementEnds ends = MakeArrangementEnds(threads);
    Frame frame;
    frame.value = std::move(ends.value);
    Fixed128 guard{1, 1024}; // G = 2^64 + 2^10
    if (tuning.listWindowLog2 > 64 && tuning.listWindowLog2 <= 96)
        guard = {uint64_t{1} << (tuning.listWindowLog2 - 64), 0};
    frame.guard2 = Add(guard, guard);
    frame.width.resize(ArrangementCount);
    frame.offset.resize(ArrangementCount);
    frame.next.resize(ArrangementCount);
    frame.steps.resize(ArrangementCount);
    const Fixed128 x0 = PhaseOf(start, origin);
    std::mutex tableMutex;
    ParallelFor(threads, ArrangementCount, 4096, [&](size_t begin, size_t end) {
        // (d1, d2) -> the table's index and entry, kept by this thread: the
        // table itself may grow under another's hands meanwhile.
        struct Known {
            uint64_t up, down;
            uint16_t index;
            Steps steps;
        };
        std::vector<Known> known;
        for (size_t i = begin; i < end; ++i) {
            const Fixed128 low = Subtract(ends.low[i], guard);
            const Fixed128 width = Add(Subtract(ends.high[i], ends.low[i]), frame.guard2);
            frame.width[i] = width;
            const Record& up = FirstBelow(records.positive, width);
            const Record& down = FirstBelow(records.negative, width);
            auto mine = std::find_if(known.begin(), known.end(), [&](const Known& k) { return k.up == up.d && k.down == down.d; });
            if (mine == known.end()) {
                const Steps s = up.d < down.d ? Steps{up.d, down.d, up.gap, Subtract(Zero128, down.gap)}
                                              : Steps{down.d, up.d, Subtract(Zero128, down.gap), up.gap};
                std::lock_guard<std::mutex> lock(tableMutex);
                const auto it = std::find_if(frame.stepTable.begin(), frame.stepTable.end(),
                                             [&](const Steps& t) { return t.dA == s.dA && t.dB == s.dB; });
                const uint16_t index = static_cast<uint16_t>(it - frame.stepTable.begin());
                if (it == frame.stepTable.end())
                    frame.stepTable.push_back(s);
                known.push_back({up.d, down.d, index, s});
                mine = known.end() - 1;
            }
            const uint16_t index = mine->index;
            frame.steps[i] = index;
            // The basis: the least k whose thetas sum below W / 4.
            const Fixed128 quarter{width.high >> 2, (width.low >> 2) | (width.high << 62)};
            size_t k = 0;
            while (k + 2 < convergents.size() &&
                   !Less(Add(Magnitude(convergents[k].theta), Magnitude(convergents[k + 1].theta)), quarter))
                ++k;
            const Convergent& c0 = convergents[k];
            const Convergent& c1 = convergents[k + 1];
            // (0, X) = x e0 + y e1, X the centre less x0; the point ceil(x)
            // e0 + ceil(y) e1 lies d0 = its first coordinate past the start,
            // at the centre plus less than |theta_k| + |theta_(k+1)|. The
            // basis's determinant is (-1)^(k+1).
            const Fixed128 half{width.high >> 1, (width.low >> 1) | (width.high << 63)};
            const Fixed128 x = Subtract(Add(low, half), x0);
            const IntegerAndFraction v1 = MultiplyFraction(c1.q, x);
            const IntegerAndFraction v0 = MultiplyFraction(c0.q, x);
            const bool odd = k % 2 == 1; // determinant +1
            const uint64_t ci = odd ? 0 - v1.integer : v1.integer + (v1.fraction == Zero128 ? 0 : 1);
            const uint64_t cj = odd ? v0.integer + (v0.fraction == Zero128 ? 0 : 1) : 0 - v0.integer;
            uint64_t d0 = ci * c0.q + cj * c1.q; // exact mod 2^64, and below q_k + q_(k+1)
            Fixed128 u = Subtract(Add(x0, MultiplyLow(Phi128, d0)), low);
            if (!Less(u, width) || d0 > c0.q + c1.q)
                throw std::logic_error("first-nine listing: the lattice point is no hit");
            const Steps& s = mine->steps;
            for (;;) {
                Fixed128 before = u;
                const uint64_t back = Return<true>(s, width, before);
                if (back > d0)
                    break;
                d0 -= back;
                u = before;
            }
            frame.offset[i] = u;
            frame.next[i] = d0 > UINT64_MAX - start ? UINT64_MAX : start + d0;
        }
    });
    return frame;
}

// Every interval's K below `end` into hits, packed as (K - base) << 20 |
// near << 19 | interval, and each interval moved past them.
constexpr int IndexBits = 19;
constexpr int PackShift = 20;

void WalkPiece(Frame& frame, uint64_t base, uint64_t end, size_t begin, size_t stop, BigVector<uint64_t>& hits)
{
    for (size_t i = begin; i < stop; ++i) {
        uint64_t k = frame.next[i];
        if (k >= end)
            continue;
        Fixed128 u = frame.offset[i];
        const Fixed128 width = frame.width[i];
        const Fixed128 inner = Subtract(width, frame.guard2);
        const Steps& s = frame.stepTable[frame.steps[i]];
        do {
            const uint64_t near = Less(u, frame.guard2) || !Less(u, inner) ? 1 : 0;
            hits.push_back(((k - base) << PackShift) | (near << IndexBits) | i);
            const uint64_t gap = Return<false>(s, width, u);
            k = gap > UINT64_MAX - k ? UINT64_MAX : k + gap;
        } while (k < end);
        frame.next[i] = k;
        frame.offset[i] = u;
    }
}

// The listing, with the tuning's choices.
bool List(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver, const ListPoll& poll,
          const FirstTuning& tuning, FirstStats* stats, const Origin& origin)
{
    const auto polled = [&] { return !poll || poll(); };
    threads = std::max(1u, threads);
    // K below ExactBelow (base 0 alone) from F(K) itself.
    if (from < ExactBelow && origin.base == 0) {
        std::vector<Hit> small;
        for (const uint64_t k : ExactFirstNineHits())
            if (k >= from && k < below)
                small.push_back({k, ExactFirstNine(k), LastNineSteps(k).At(k)});
        if (!deliver(small, std::min(below, ExactBelow)) || !polled())
            return false;
        from = ExactBelow;
    }
    if (from >= below)
        return true;
    Frame frame = MakeFrame(from, threads, tuning, origin);
    const uint64_t pieceHits = tuning.pieceHits != 0 ? tuning.pieceHits : uint64_t{1} << 19;
    const uint64_t pieceLength = std::min<uint64_t>(
        uint64_t{1} << (64 - PackShift), std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(pieceHits) / FirstNineDensity())));

    // One thread walks the next piece (on all the workers) while the calling
    // thread hands the last one's hits on: two sets of hits at most.
    const uint64_t pieces = (below - from - 1) / pieceLength + 1;
    const auto pieceStart = [&](uint64_t i) { return from + i * pieceLength; };
    const auto pieceEnd = [&](uint64_t i) { return i + 1 == pieces ? below : from + (i + 1) * pieceLength; };
    BigVector<uint64_t> sets[2], scratch;
    std::vector<BigVector<uint64_t>> runs(threads);
    LastNineSteps lastNine(from);
    uint64_t near = 0;
    const auto make = [&](uint64_t i, BigVector<uint64_t>& out) {
        const uint64_t a = pieceStart(i), b = pieceEnd(i);
        out.clear();
        if (threads == 1) {
            WalkPiece(frame, a, b, 0, ArrangementCount, out);
        } else {
            for (BigVector<uint64_t>& run : runs)
                run.clear();
            // A run for each part, whatever its bounds: ParallelFor makes at
            // most `threads` parts, and the sort below puts the hits in order
            // whichever run they came in.
            std::atomic<size_t> nextRun{0};
            ParallelFor(threads, ArrangementCount, 4096, [&](size_t begin, size_t stop) {
                WalkPiece(frame, a, b, begin, stop, runs[nextRun.fetch_add(1, std::memory_order_relaxed)]);
            });
            for (const BigVector<uint64_t>& run : runs)
                out.insert(out.end(), run.begin(), run.end());
        }
        RadixSort(out, [](uint64_t packed) { return packed >> PackShift; }, 0, KeyBits(0, b - a), scratch);
    };
    const auto handOn = [&](uint64_t i, BigVector<uint64_t>& set) {
        constexpr size_t Batch = 4096;
        Hit batch[Batch];
        size_t count = 0;
        const uint64_t base = pieceStart(i);
        for (const uint64_t packed : set) {
            const uint64_t k = base + (packed >> PackShift);
            uint32_t first9 = frame.value[packed & ((uint64_t{1} << IndexBits) - 1)];
            if ((packed >> IndexBits) & 1) {
                ++near;
                first9 = CertifiedFirstNineAt(origin, k).first9;
                if (!IsPandigital9(first9))
                    continue;
            }
            batch[count++] = {k, first9, lastNine.At(k)};
            if (count == Batch) {
                if (!deliver(std::span<const Hit>(batch, count), k + 1))
                    return false;
                count = 0;
            }
        }
        return deliver(std::span<const Hit>(batch, count), pieceEnd(i));
    };
    const bool finished = RunPipeline<BigVector<uint64_t>>(pieces, sets, make, handOn, poll);
    if (stats != nullptr)
        stats->nearK += near;
    return finished;
}

} // namespace

bool ListFirstByReturns(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
                        const ListPoll& poll, const Origin& origin)
{
    return List(from, below, threads, deliver, poll, {}, nullptr, origin);
}

bool ListFirstByReturnsTuned(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
                             const FirstTuning& tuning, FirstStats* stats, const Origin& origin)
{
    return List(from, below, threads, deliver, {}, tuning, stats, origin);
}

} // namespace torvane::detail
