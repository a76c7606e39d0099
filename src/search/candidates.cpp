// The candidate listing by digit congruences (the method is in candidates.h).
//
// Every table comes from the recurrence at compile time (candidate_tables.h):
// the period's 94,528 marked steps, each with its bias; for each u with
// g = gcd(d(u), 1000) = 1 its splits' orders of the missing digits times the
// inverse of d(u), sorted (A); where g is 2 or 4, each step's orders that
// have a q, with their least q. A walk reads them in order. Where g = 1 an
// order's q is (A + bias) mod 1000, one sum t < 2000 looked up in a table of
// the call's own that holds (t mod 1000) P and the phase of (t mod 1000) P;
// where g is 2 or 4 the q are the least one and g - 1 more, 1000 / g apart.
// No branch depends on a sum: a walk that ends below q = 667 (the
// program's, K below 999,999,999) takes each step's run of A whose q lie
// there, c of them in a row, the steps with the same c together, and of
// each solved order the TopsBelow(g) or one fewer q below it, so that every
// loop's length is fixed for a run of steps.
//
// Measured on torvane's full run (valgrind --tool=callgrind, the whole
// process): 30.3 million instructions before, when the marked steps were
// solved at run time (120 congruences per u, a 64-bit remainder per step),
// each order's sum was reduced and tested on its own and the q from 667 to
// 999 (a third of a block's candidates) were walked and then dropped;
// 9.95 million here. Timed side by side on one idle core of the development
// machine (medians of 200 calls in one process, before and after): the walk
// with its first stage over the program's range from 1.97 ms to 0.39 ms, the
// whole search (FindHits) from 2.11 ms to 0.53 ms.
#include "candidates.h"
#include "candidate_tables.h"
#include "candidates_detail.h"

#include "first_nine.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace torvane::detail {

namespace {

using namespace tables;

constexpr uint32_t BatchSize = 2048;

// The walk of one call: the offsets lo <= o < lo + width, and with a first
// stage, only those whose K = base + o MayBePandigitalFirst6 lets through.
// A candidate's phase is formed from three looked-up terms, that of base + u
// (once per u), of 1500 v and of q P, each FirstNinePhase's within (-2, +1]
// units of 2^-64: the sum lies within (-8, +7] units of the exact phase. The
// tables are the call's own (40 KB of its frame).
struct OffsetWalk {
    uint32_t lo;
    uint32_t width;
    uint64_t base;
    OffsetBatchSink take;
    void* context;
    uint32_t count;                            // words in batch
    uint32_t batch[BatchSize];                 // offsets, or with the first stage s << 11 | t
    uint32_t sixPeriods[2 * Thousand];         // (t mod 1000) P, for t < 2000
    uint64_t sixPeriodPhase[2 * Thousand];     // FirstNinePhase((t mod 1000) P) - FirstNinePhase(0)
    uint64_t stridePhase[StridesPerSixPeriod]; // FirstNinePhase(1500 v) - FirstNinePhase(0)
};

// Hands the batch on. With the first stage, its words are s << 11 | t,
// written whatever their range (the range test costs more than the few it
// turns away): each becomes s + (t mod 1000) P, and only those in the walk's
// range go.
template <bool FirstStage>
void Flush(OffsetWalk& walk)
{
    uint32_t kept = walk.count;
    if (FirstStage) {
        kept = 0;
        for (uint32_t i = 0; i < walk.count; ++i) {
            const uint32_t offset = (walk.batch[i] >> 11) + walk.sixPeriods[walk.batch[i] & 2047u];
            walk.batch[kept] = offset;
            kept += offset - walk.lo < walk.width;
        }
    }
    if (kept != 0)
        walk.take(walk.batch, kept, walk.context);
    walk.count = 0;
}

// A walk's place in its batch, in locals: the batch's stores could otherwise
// be any of the walk's words.
struct Writer {
    uint32_t* batch;
    uint32_t count;
    uint32_t lo;
    uint32_t width;
};

Writer WriterOf(OffsetWalk& walk)
{
    return {walk.batch, walk.count, walk.lo, walk.width};
}

// The end of the next run of words from n to `to` whose Each candidates
// apiece the batch has room for, handing the batch on first if it has no
// room for one.
template <bool FirstStage>
inline uint32_t RunWithRoom(OffsetWalk& walk, Writer& writer, uint32_t n, uint32_t to, uint32_t each)
{
    if (writer.count > BatchSize - each) {
        walk.count = writer.count;
        Flush<FirstStage>(walk);
        writer.count = 0;
    }
    return std::min(to, n + (BatchSize - writer.count) / each);
}

// Writes the candidate s + (t mod 1000) P, t < 2000, to the batch and keeps
// it when the first stage lets stepPhase + the phase of its q P through
// (with the first stage: the word s << 11 | t) or when it lies in the walk's
// range (without: the offset).
template <bool FirstStage>
inline void Write(const OffsetWalk& walk, Writer& writer, uint32_t s, uint32_t t, uint64_t stepPhase)
{
    if (FirstStage) {
        writer.batch[writer.count] = (s << 11) + t;
        writer.count += static_cast<uint32_t>(MayBePandigitalFirst6(stepPhase + walk.sixPeriodPhase[t]));
    } else {
        const uint32_t offset = s + walk.sixPeriods[t];
        writer.batch[writer.count] = offset;
        writer.count += offset - writer.lo < writer.width;
    }
}

// Writes the first Count candidates of each of u's steps from step word
// `from` to `to`, g = 1: from A number r on (all six: from 0).
template <uint32_t Count, bool FirstStage>
void WriteSteps(OffsetWalk& walk, uint32_t u, uint32_t from, uint32_t to, uint64_t residuePhase)
{
    const uint16_t* const orders = SortedOrderValues.value[SingleTopRanks.rank[u]];
    Writer writer = WriterOf(walk);
    for (uint32_t n = from; n < to;) {
        for (const uint32_t end = RunWithRoom<FirstStage>(walk, writer, n, to, Count); n < end; ++n) {
            const uint32_t word = MarkedSteps.word[n];
            const uint32_t v = word & 1023u;
            const uint32_t s = u + v * LastThreePeriod;
            const uint32_t bias = word >> 10 & 1023u;
            const uint16_t* order = orders + (word >> 20); // from A number r on: all six when Count is 6
            const uint64_t stepPhase = FirstStage ? residuePhase + walk.stridePhase[v] : 0;
            for (uint32_t j = 0; j < Count; ++j)
                Write<FirstStage>(walk, writer, s, order[j] + bias, stepPhase);
        }
    }
    walk.count = writer.count;
}

// The offsets of u's marked steps where g = 1: every order has one q. Below
// ProgramTops only, a step's q there, c of them: the steps of each c apart,
// so that no loop's length changes from one step to the next.
template <bool FirstStage>
void WalkResidueOne(OffsetWalk& walk, uint32_t u, uint64_t residuePhase, bool belowProgramTops)
{
    const uint32_t first = MarkedSteps.first[u];
    const uint8_t* withTops = MarkedSteps.withTops[u];
    if (!belowProgramTops) {
        WriteSteps<6, FirstStage>(walk, u, first, MarkedSteps.first[u + 1], residuePhase);
        return;
    }
    const auto steps = [&](uint32_t c) { return std::pair{first + withTops[c], first + withTops[c + 1]}; };
    const auto [from1, to1] = steps(1);
    WriteSteps<1, FirstStage>(walk, u, from1, to1, residuePhase);
    const auto [from2, to2] = steps(2);
    WriteSteps<2, FirstStage>(walk, u, from2, to2, residuePhase);
    const auto [from3, to3] = steps(3);
    WriteSteps<3, FirstStage>(walk, u, from3, to3, residuePhase);
    const auto [from4, to4] = steps(4);
    WriteSteps<4, FirstStage>(walk, u, from4, to4, residuePhase);
    const auto [from5, to5] = steps(5);
    WriteSteps<5, FirstStage>(walk, u, from5, to5, residuePhase);
    const auto [from6, to6] = steps(6);
    WriteSteps<6, FirstStage>(walk, u, from6, to6, residuePhase);
}

// Writes the first Count q of each of u's solved orders from word `from` to
// `to`, g = G.
template <uint32_t G, uint32_t Count, bool FirstStage>
void WriteSolved(OffsetWalk& walk, uint32_t u, uint32_t from, uint32_t to, uint64_t residuePhase)
{
    constexpr uint32_t Apart = Thousand / G;
    Writer writer = WriterOf(walk);
    for (uint32_t n = from; n < to;) {
        for (const uint32_t end = RunWithRoom<FirstStage>(walk, writer, n, to, Count); n < end; ++n) {
            const uint32_t word = SolvedOrderWords.word[n];
            const uint32_t v = word & 1023u;
            const uint32_t q0 = word >> 10;
            const uint64_t stepPhase = FirstStage ? residuePhase + walk.stridePhase[v] : 0;
            for (uint32_t j = 0; j < Count; ++j)
                Write<FirstStage>(walk, writer, u + v * LastThreePeriod, q0 + j * Apart, stepPhase);
        }
    }
    walk.count = writer.count;
}

// The same where g = G, 2 or 4: G q for each order with any, of which
// TopsBelow(G) or one fewer below ProgramTops.
template <uint32_t G, bool FirstStage>
void WalkResidue(OffsetWalk& walk, uint32_t u, uint64_t residuePhase, bool belowProgramTops)
{
    const uint32_t first = SolvedOrderWords.first[u], last = SolvedOrderWords.first[u + 1];
    if (!belowProgramTops) {
        WriteSolved<G, G, FirstStage>(walk, u, first, last, residuePhase);
        return;
    }
    const uint32_t extra = first + SolvedOrderWords.extra[u];
    WriteSolved<G, TopsBelow(G), FirstStage>(walk, u, first, extra, residuePhase);
    WriteSolved<G, TopsBelow(G) - 1, FirstStage>(walk, u, extra, last, residuePhase);
}

// The walk of [lo, hi) with or without the first stage for a block base.
template <bool FirstStage>
void WalkOffsets(uint32_t lo, uint32_t hi, uint64_t base, OffsetBatchSink take, void* context)
{
    assert(lo <= hi);
    if (hi > LastNinePeriod)
        hi = static_cast<uint32_t>(LastNinePeriod);
    if (lo >= hi)
        return;
    OffsetWalk walk;
    walk.lo = lo;
    walk.width = hi - lo;
    walk.base = base;
    walk.take = take;
    walk.context = context;
    walk.count = 0;
    const uint64_t origin = FirstStage ? FirstNinePhase(0) : 0;
    for (uint32_t q = 0; q < Thousand; ++q) {
        walk.sixPeriods[q] = walk.sixPeriods[q + Thousand] = q * LastSixPeriod;
        if (FirstStage) {
            walk.sixPeriodPhase[q] = walk.sixPeriodPhase[q + Thousand] =
                FirstNinePhase(uint64_t{q} * LastSixPeriod) - origin;
            walk.stridePhase[q] = FirstNinePhase(uint64_t{q} * LastThreePeriod) - origin;
        }
    }
    // Every offset below hi has q <= (hi - 1) / P.
    const bool belowProgramTops = (hi - 1) / LastSixPeriod < ProgramTops;
    for (uint32_t u = 0; u < LastThreePeriod; ++u) {
        if (MarkedSteps.first[u] == MarkedSteps.first[u + 1])
            continue;
        const uint64_t residuePhase = FirstStage ? FirstNinePhase(base + u) : 0;
        // d(s) depends on u alone, so the number of q of each order (g) is
        // the same for all of a u's steps and costs no misprediction.
        switch (TopGcd(u)) {
        case 1:
            WalkResidueOne<FirstStage>(walk, u, residuePhase, belowProgramTops);
            break;
        case 2:
            WalkResidue<2, FirstStage>(walk, u, residuePhase, belowProgramTops);
            break;
        default:
            WalkResidue<4, FirstStage>(walk, u, residuePhase, belowProgramTops);
            break;
        }
    }
    Flush<FirstStage>(walk);
}

} // namespace

void ForEachCandidateOffset(uint32_t lo, uint32_t hi, OffsetBatchSink take, void* context)
{
    WalkOffsets<false>(lo, hi, 0, take, context);
}

void ForEachFirstStageOffset(uint32_t lo, uint32_t hi, uint64_t base, OffsetBatchSink take, void* context)
{
    WalkOffsets<true>(lo, hi, base, take, context);
}

uint32_t ListMarkedSteps(uint32_t* out, uint32_t capacity)
{
    uint32_t count = 0;
    for (uint32_t u = 0; u < LastThreePeriod; ++u)
        for (uint32_t n = MarkedSteps.first[u]; n < MarkedSteps.first[u + 1]; ++n) {
            if (count < capacity)
                out[count] = u + (MarkedSteps.word[n] & 1023u) * LastThreePeriod;
            ++count;
        }
    if (count <= capacity)
        std::sort(out, out + count);
    return count;
}

uint32_t LastNineAtOffset(uint32_t offset)
{
    assert(offset < LastNinePeriod);
    const uint32_t s = offset % LastSixPeriod, q = offset / LastSixPeriod;
    const uint32_t u = s % LastThreePeriod, v = s / LastThreePeriod;
    const uint32_t top = q * Steps.top[u] % Thousand;
    return (LastNineOfStep(u, v) + top * Million) % LastNineModulus;
}

DigitProgression MiddleDigitsOf(uint32_t u)
{
    assert(u < LastThreePeriod);
    return {Low.at[u] % Million / Thousand, Steps.middle[u]};
}

DigitProgression TopDigitsOf(uint32_t s)
{
    assert(s < LastSixPeriod);
    const uint32_t u = s % LastThreePeriod, v = s / LastThreePeriod;
    return {LastNineOfStep(u, v) / Million, Steps.top[u]};
}

CongruenceSolutions SolveModThousand(uint32_t d, uint32_t r)
{
    assert(d < Thousand && r < Thousand);
    // The marked steps' own solver (candidate_tables.h).
    const uint32_t first = FirstSolution(d, r);
    if (first == Thousand)
        return {0, 0, 0};
    const Congruence& c = Congruences.entry[d];
    return {first, c.step, c.count};
}

} // namespace torvane::detail
