// The both-ends count by classes and floor sums (the method, the precision
// and the certificate are in both_sums.h): the fast sums' tables and levels,
// each class's count put together from its sums and its two ends, and the
// classes spread over threads.
#include "both_sums.h"

#include "arrangement_ends.h"
#include "both_sums_fast.h"
#include "both_sums_internal.h"
#include "mp_memory.h"
#include "period_list.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvane::detail {

using namespace both_sums;

namespace {

constexpr size_t MaxPieces = size_t{1} << 17;         // the first levels' table: 11 MB at most
constexpr int DefaultFastWindowLog2 = 118;            // D = 2^-118
constexpr int DefaultExactWindowLog2 = 150;           // D' = 2^-150
constexpr int DirectMarginLog2 = 108;                 // K by K: MPFR within 2^-108 of an end

K128 ToK128(const Fixed128& x)
{
    return (static_cast<K128>(x.high) << 64) | x.low;
}

} // namespace

// Filled in by the constructor and reached afterwards through a pointer to const, so Count's
// workers read one instance together without locks. What changes while counting lives in the
// BothSumsStats each worker passes down.
struct BothEndsSums::Impl {
    K128 from = 0, below = 0;
    K128 jA = 0, jB = 0, n = 0;
    uint32_t fromRest = 0, belowRest = 0; // from mod T, below mod T
    BothSumsTuning tuning;
    int64_t directBlocks = 0;
    const std::vector<uint32_t>* offsets = nullptr;
    ArrangementEnds ends;
    // Both run in the order of ends.value. Hit's binary search needs lows to be increasing and
    // takes highs at the same index as the same arrangement's upper end.
    std::vector<K128> lows, highs;   // the ends as 128-bit fractions
    // Even places hold the low ends and odd places the high ends, so threshold / 2 gives the
    // arrangement and threshold % 2 the sign of its sum in Sums.
    std::vector<K128> shifted;       // per threshold 2p, 2p + 1: Turn - end - D, in units
    K128 windowUnits = 0;            // 2D
    K128 densityUnits = 0;           // sum of |I_p|, in units of 2^-128
    int exactWindowLog2 = DefaultExactWindowLog2;
    FastTables tables;
    PieceTable pieces;

    bool IsArrangement(uint32_t v) const { return std::binary_search(ends.value.begin(), ends.value.end(), v); }
    bool Hit(uint32_t r, K128 j, BothSumsStats& stats) const;
    uint64_t NearPast(uint32_t r, mpz_srcptr b, mpz_srcptr delta, uint32_t v, K128 first, K128 length,
                      BothSumsStats& stats) const;
    uint64_t ExactSum(uint32_t r, const W4& phase, uint32_t v, BothSumsStats& stats) const;
    K128 Sums(uint32_t r, BothSumsStats& stats) const;
    K128 CountClass(uint32_t index, BothSumsStats& stats) const;
};

// Decides the single K = r + j T from its phase. The last low end at or below the phase names the
// one interval that could hold it, and the phase must then lie below that interval's high end.
bool BothEndsSums::Impl::Hit(uint32_t r, K128 j, BothSumsStats& stats) const
{
    ++stats.directK;
    const W4 phase = PhaseOf(r, j);
    const K128 w = (static_cast<K128>(phase.w[3]) << 64) | phase.w[2];
    const size_t above = static_cast<size_t>(std::upper_bound(lows.begin(), lows.end(), w) - lows.begin());
    const K128 margin = K128{1} << (128 - DirectMarginLog2);
    const auto near = [&](K128 end) { return (w > end ? w - end : end - w) < margin; };
    // Checking these three ends is enough. The intervals follow one another without overlap, so a
    // phase close to an earlier high end is at least as close to the low end just below it.
    bool unsure = above < lows.size() && near(lows[above]);
    if (above > 0)
        unsure = unsure || near(lows[above - 1]) || near(highs[above - 1]);
    if (unsure) {
        ++stats.mpfrK;
        return IsArrangement(FirstNineOf(static_cast<K128>(r) + j * Period));
    }
    return above > 0 && w < highs[above - 1];
}

// Counts the steps i of [first, first + length) that wrap at b + delta but not at b, the two edges
// of the window, and whose K has first nine digits of at least v. Added to the sum taken at b,
// this gives the sum at the true end.
uint64_t BothEndsSums::Impl::NearPast(uint32_t r, mpz_srcptr b, mpz_srcptr delta, uint32_t v, K128 first,
                                      K128 length, BothSumsStats& stats) const
{
    const ExactChain& chain = TheExactChain();
    // sum over i in [first, first + length) of floor((i beta + b + extra) / 2^256).
    const auto part = [&](mpz_srcptr extra) {
        // The whole turns gathered before step first are taken out as top and counted once for
        // each of the length steps, which leaves SumAt a start below one turn.
        Mpz start, top, low, fz;
        ToMpz(fz, first);
        mpz_mul(start, chain.A(0), fz);
        mpz_add(start, start, b);
        mpz_add(start, start, extra);
        mpz_fdiv_q_2exp(top, start, 256);
        mpz_fdiv_r_2exp(low, start, 256);
        return static_cast<uint64_t>(length) * static_cast<uint64_t>(LowWords(top)) +
               chain.SumAt(length, low, delta).sum;
    };
    // Each floor can only grow with the added delta, so equal sums mean that no step of this run
    // falls inside the window and the run needs no further search.
    Mpz zero;
    if (part(delta) - part(zero) == 0)
        return 0;
    if (length == 1) {
        ++stats.nearK;
        return FirstNineAtLeast(static_cast<K128>(r) + (jA + first) * Period, v) ? 1 : 0;
    }
    // The length is at least 2 here, so neither half is empty: 5 steps split into 2 and 3. Only
    // halves that still hold a K in the window are split again.
    const K128 half = length / 2;
    return NearPast(r, b, delta, v, first, half, stats) + NearPast(r, b, delta, v, first + half, length - half, stats);
}

// Takes one floor sum again at the lower edge of the wider-precision window. If both edges stay in
// step, that sum already stands for the true end; otherwise NearPast adds the K inside the window
// that belong above it.
uint64_t BothEndsSums::Impl::ExactSum(uint32_t r, const W4& phase, uint32_t v, BothSumsStats& stats) const
{
    ++stats.exactSums;
    return WithMpMemory(1024, [&] {
        // b = x + 2^256 - end - D', delta = 2 D'.
        Mpz b, end, d, delta;
        ToMpz(b, phase);
        // The extra full turn matches Turn in shifted. A class mixes fast and exact sums, and
        // their differences only cancel if both kinds count the same number of turns per step.
        mpz_setbit(b, 256);
        EndPhase(end, v);
        mpz_sub(b, b, end);
        mpz_setbit(d, 256 - static_cast<mp_bitcnt_t>(exactWindowLog2));
        mpz_sub(b, b, d);
        mpz_mul_2exp(delta, d, 1);
        const ExactChain::Sum s = TheExactChain().SumAt(n, b, delta);
        if (s.inStep)
            return s.sum;
        return s.sum + NearPast(r, b, delta, v, 0, n, stats);
    });
}

// Counts the hits of the common run of n steps, before the corrections at the range's two edges:
// the sums at the low ends less the sums at the high ends, first mod 2^64 and then widened with
// the help of the density.
K128 BothEndsSums::Impl::Sums(uint32_t r, BothSumsStats& stats) const
{
    const W4 phase = PhaseOf(r, jA);
    const Words<4> x = ShiftRight(phase, UnitShift);
    const K128 xUnits = (static_cast<K128>(x.w[1]) << 64) | x.w[0];
    // The buffers stay on the stack, so the thresholds go through in pieces. The 725,760 of them
    // make 354 full chunks and a last one of 768.
    constexpr size_t Chunk = 2048;
    K128 b[Chunk];
    SumResult result[Chunk];
    uint64_t count = 0;
    for (size_t begin = 0; begin < shifted.size(); begin += Chunk) {
        const size_t size = std::min(Chunk, shifted.size() - begin);
        for (size_t k = 0; k < size; ++k)
            b[k] = xUnits + shifted[begin + k];
        FastSums(tables, pieces, b, size, result);
        for (size_t k = 0; k < size; ++k) {
            const size_t threshold = begin + k;
            uint64_t sum = result[k].sum;
            // The value passed is p for a low end and p + 1 for a high one: threshold 3 belongs to
            // the second arrangement, 123456798, and gives 123456799.
            if (!result[k].sure)
                sum = ExactSum(r, phase, ends.value[threshold / 2] + static_cast<uint32_t>(threshold % 2), stats);
            // Wrapping below zero does no harm, because only the low 64 bits of the total are
            // used.
            count += threshold % 2 == 0 ? sum : 0 - sum;
        }
    }
    stats.fastSums += shifted.size();
    // The count is n sum |I_p| within far less than 2^40.
    const auto words = [](K128 v) { return Words<2>{{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)}}; };
    // densityUnits is a fraction of 2^128, so the upper two words of the 256-bit product are n
    // times the density, rounded down.
    const Words<4> product = Multiply(words(n), words(densityUnits));
    const K128 expected = (static_cast<K128>(product.w[3]) << 64) | product.w[2];
    // The difference of the low 64 bits, read as signed, is the true difference as long as that is
    // small: low words 5 and 8 give -3, and the count is then expected - 3.
    const int64_t difference = static_cast<int64_t>(count - static_cast<uint64_t>(expected));
    if (difference > (int64_t{1} << 40) || difference < -(int64_t{1} << 40))
        throw std::logic_error("both-ends sums: the class of offset " + std::to_string(r) +
                               " strays from the density by more than 2^40");
    return difference >= 0 ? expected + static_cast<K128>(difference) : expected - static_cast<K128>(-difference);
}

// Counts one residue class over the whole range. With from mod T = 1000, an offset of 700 has its
// K of block jA below from, so that step is dropped; the K of block jB is in the range only if the
// offset is below belowRest.
K128 BothEndsSums::Impl::CountClass(uint32_t index, BothSumsStats& stats) const
{
    const uint32_t r = (*offsets)[index];
    const bool lowEdge = r < fromRest, highEdge = r < belowRest;
    ++stats.classes;
    // The constructor makes the tables only when n is above this same bound, so the two tests must
    // agree. An empty common run, n = 0, also ends here.
    if (n <= static_cast<K128>(directBlocks)) {
        K128 count = 0;
        for (K128 j = jA + (lowEdge ? 1 : 0); j < jB + (highEdge ? 1 : 0); ++j)
            count += Hit(r, j, stats) ? 1 : 0;
        return count;
    }
    K128 count = Sums(r, stats);
    // If this K is a hit, Sums has already counted it, so the unsigned count cannot go below zero.
    if (lowEdge && Hit(r, jA, stats))
        --count;
    if (highEdge && Hit(r, jB, stats))
        ++count;
    return count;
}

BothEndsSums::BothEndsSums(K128 from, K128 below, unsigned threads, const BothSumsTuning& tuning)
{
    if (from < 1 || from > below)
        throw std::invalid_argument("both-ends sums: the range must have 1 <= from <= below");
    const int fastLog2 = tuning.fastWindowLog2 == 0 ? DefaultFastWindowLog2 : tuning.fastWindowLog2;
    const int exactLog2 = tuning.exactWindowLog2 == 0 ? DefaultExactWindowLog2 : tuning.exactWindowLog2;
    // A window may be widened for tests but not made narrower than its default, since the defaults
    // are what the error bounds were worked out for.
    if (fastLog2 < 40 || fastLog2 > DefaultFastWindowLog2 || exactLog2 < 40 || exactLog2 > DefaultExactWindowLog2)
        throw std::invalid_argument("both-ends sums: a window outside its bounds");
    auto impl = std::make_unique<Impl>();
    impl->from = from;
    impl->below = below;
    impl->jA = from / Period;
    impl->jB = below / Period;
    impl->n = impl->jB - impl->jA;
    impl->fromRest = static_cast<uint32_t>(from % Period);
    impl->belowRest = static_cast<uint32_t>(below % Period);
    impl->tuning = tuning;
    impl->directBlocks = tuning.directBlocks < 0 ? DefaultDirectBlocks : tuning.directBlocks;
    impl->exactWindowLog2 = exactLog2;
    impl->offsets = &ThePeriodOffsets();
    impl->ends = MakeArrangementEnds(std::max(1u, threads));
    const size_t count = impl->ends.value.size();
    impl->lows.resize(count);
    impl->highs.resize(count);
    impl->shifted.resize(2 * count);
    // D in units (2^-125 of a turn): 2^(125 - fastLog2).
    const K128 d = K128{1} << (UnitBits - fastLog2);
    // With the default window, d is 2^(125 - 118) = 128 units and the full window 256.
    impl->windowUnits = 2 * d;
    for (size_t p = 0; p < count; ++p) {
        impl->lows[p] = ToK128(impl->ends.low[p]);
        impl->highs[p] = ToK128(impl->ends.high[p]);
        impl->densityUnits += impl->highs[p] - impl->lows[p];
        // The ends lie in [0.09, 0.995]: Turn - end - D is positive.
        impl->shifted[2 * p] = Turn - (impl->lows[p] >> (128 - UnitBits)) - d;
        impl->shifted[2 * p + 1] = Turn - (impl->highs[p] >> (128 - UnitBits)) - d;
    }
    TheConstants();
    TheExactChain();
    // Without sums to take, the tables stay empty, and CountClass goes K by K for every class.
    if (impl->n > static_cast<K128>(impl->directBlocks)) {
        impl->tables = MakeFastTables(impl->n, impl->windowUnits);
        const size_t most = tuning.pieceLevels < 0 ? SIZE_MAX : static_cast<size_t>(tuning.pieceLevels);
        impl->pieces = MakePieceTable(impl->tables, MaxPieces, most);
    }
    impl_ = std::move(impl);
}

BothEndsSums::~BothEndsSums() = default;

K128 BothEndsSums::Blocks() const
{
    return impl_->n;
}

BothEndsSums::Progress BothEndsSums::Count(uint32_t first, uint32_t end, unsigned threads,
                                           const std::function<bool(uint32_t reached)>& poll,
                                           BothSumsStats* stats) const
{
    if (first > end || end > Classes)
        throw std::invalid_argument("both-ends sums: classes [" + std::to_string(first) + ", " + std::to_string(end) +
                                    ") outside [0, " + std::to_string(Classes) + ")");
    const uint32_t size = end - first;
    threads = std::max(1u, std::min(threads, std::max(1u, size)));
    std::vector<K128> counts(size, 0);
    // Classes can finish out of order, so each has its own flag. The release store after counts[i]
    // is written pairs with the acquire load in advance, which makes the count visible before it
    // is added up.
    std::unique_ptr<std::atomic<uint8_t>[]> done(new std::atomic<uint8_t>[size == 0 ? 1 : size]);
    for (uint32_t i = 0; i < size; ++i)
        done[i].store(0, std::memory_order_relaxed);
    std::atomic<uint32_t> next{0};
    // One record per worker, so the counters need no atomics; they are added up once the workers
    // have ended.
    std::vector<BothSumsStats> partial(threads);
    uint32_t prefix = 0; // classes [first, first + prefix) all done
    const auto advance = [&] {
        while (prefix < size && done[prefix].load(std::memory_order_acquire) != 0)
            ++prefix;
    };
    const bool whole = RunWorkers(
        threads,
        [&](unsigned worker, std::stop_token stop) {
            // The first class is counted whatever the poll says, so that
            // every call gets somewhere.
            for (uint32_t i; (i = next.fetch_add(1)) < size;) {
                // The index is already taken when the stop is seen, so this class stays undone and
                // the prefix ends at or before it.
                if (i > 0 && stop.stop_requested())
                    break;
                counts[i] = impl_->CountClass(first + i, partial[worker]);
                done[i].store(1, std::memory_order_release);
            }
        },
        [&] {
            advance();
            return !poll || poll(first + prefix);
        });
    advance();
    if (whole && prefix != size)
        throw std::logic_error("both-ends sums: a class was left out");
    // Only the unbroken run of finished classes is given. Classes finished beyond a gap are left
    // out and counted again when the caller resumes from reached, so none is counted twice.
    Progress progress{0, first + prefix};
    for (uint32_t i = 0; i < prefix; ++i)
        progress.count += counts[i];
    if (stats != nullptr) {
        // The figures are added to what the caller's record already holds, and they include
        // classes finished beyond reached.
        for (const BothSumsStats& s : partial) {
            stats->classes += s.classes;
            stats->fastSums += s.fastSums;
            stats->exactSums += s.exactSums;
            stats->nearK += s.nearK;
            stats->directK += s.directK;
            stats->mpfrK += s.mpfrK;
        }
    }
    return progress;
}

// The share told to poll is that of the finished classes. If the poll says stop but the classes
// under way were the last, the count is complete and is still returned.
std::optional<K128> CountBothBySums(K128 from, K128 below, unsigned threads, const std::function<bool(double)>& poll)
{
    const BothEndsSums sums(from, below, threads);
    const auto share = [&](uint32_t reached) {
        return !poll || poll(static_cast<double>(reached) / BothEndsSums::Classes);
    };
    const BothEndsSums::Progress progress = sums.Count(0, BothEndsSums::Classes, threads, share);
    if (progress.reached != BothEndsSums::Classes)
        return std::nullopt;
    return progress.count;
}

} // namespace torvane::detail
