// ScanFibonacci: the lane scan in chunks, printed in order.
//
// The range is taken in chunks of ChunkSpan K (a few milliseconds each). A
// lane kernel returns a chunk's candidates, the K whose last nine digits are
// an arrangement of 1..9; each gets the first-nine estimate, and the chunk's
// hits are printed sorted by K as the chunk ends. So every line comes out in
// increasing K, a few milliseconds after the scan has passed it, with its
// Ticks read as it is printed.
//
// Each chunk's lane seeds come from the previous chunk's by one jump of
// ChunkSpan steps (four multiplications a lane), not from the kernel's
// final state, so a chunk can be scanned again from its seeds when its
// candidates overflow the buffer.
#include "cpu.h"
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "lanes.h"
#include "report.h"
#include "scan_plain.h"
#include "search.h"
#include "ticks.h"

#include <algorithm>

namespace {

// A full chunk has about 27,000 candidates; this leaves ample room.
constexpr uint32_t CandidateCapacity = 1u << 16;
LaneCandidate Candidates[CandidateCapacity];

uint32_t RunKernel(LaneKernel kernel, const LaneState& seed, uint32_t base, uint32_t steps,
                   LaneCandidate* buffer, uint32_t capacity)
{
#if TORVANE_HAVE_AVX2_KERNEL
    if (kernel == LaneKernel::Avx2)
        return ScanLanesAvx2(seed, base, steps, buffer, capacity);
#endif
    return ScanLanesPortable(seed, base, steps, buffer, capacity);
}

// Estimates the first nine digits of every candidate up to lastK, keeps the
// hits at the front of the buffer and returns their number. The quick
// prediction turns away nearly all of them; what it lets through, and every
// printed value, comes from the estimate itself. The predictions are made in
// a pass of their own: with no branch between them the processor overlaps
// them (this took about 7 ms off a full run here).
uint32_t KeepHits(LaneCandidate* buffer, uint32_t count, uint32_t lastK)
{
    for (uint32_t i = 0; i < count; ++i)
        buffer[i].first9 = PredictFirst9(buffer[i].k);
    uint32_t hits = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (buffer[i].k > lastK)
            continue;
        const uint32_t predicted = buffer[i].first9;
        if (predicted != 0 && !IsPandigital9(predicted))
            continue;
        const uint32_t first = EstimateFirst9(buffer[i].k);
        if (IsPandigital9(first))
            buffer[hits++] = {buffer[i].k, buffer[i].last9, first};
    }
    return hits;
}

} // namespace

void SeedLanes(uint32_t base, LaneState& seed)
{
    // (F(base), F(base - 1)); F(-1) = 1 makes F(1) = 0 + 1.
    if (base == 0) {
        seed.last[0] = 0;
        seed.previous[0] = 1;
    } else {
        const FibonacciPair pair = FibonacciModPair(base - 1);
        seed.last[0] = pair.next;
        seed.previous[0] = pair.at;
    }
    const LastNineJump lane = MakeLastNineJump(LastSixPeriod);
    for (uint32_t q = 1; q < LaneCount; ++q) {
        seed.last[q] = seed.last[q - 1];
        seed.previous[q] = seed.previous[q - 1];
        ApplyLastNineJump(lane, seed.last[q], seed.previous[q]);
    }
}

bool LaneKernelAvailable(LaneKernel kernel)
{
    if (kernel == LaneKernel::Avx2)
        return TORVANE_HAVE_AVX2_KERNEL && CpuHasAvx2();
    return true;
}

LaneKernel BestLaneKernel()
{
    return LaneKernelAvailable(LaneKernel::Avx2) ? LaneKernel::Avx2 : LaneKernel::Portable;
}

void ScanFibonacciWith(LaneKernel kernel, uint32_t limit, LaneCandidate* buffer, uint32_t capacity)
{
    uint32_t tickMark = ReadTickCount();
    // K = 1 is examined whatever the limit.
    const uint32_t lastK = limit > 1 ? limit - 1 : 1;

    LaneState seed;
    SeedLanes(0, seed);
    const LastNineJump chunk = MakeLastNineJump(ChunkSpan);

    for (uint32_t base = 0; base < lastK; base += ChunkSpan) {
        const uint32_t remaining = lastK - base;
        const uint32_t steps = std::min(remaining, LastSixPeriod);
        const uint32_t count = RunKernel(kernel, seed, base, steps, buffer, capacity);
        if (count <= capacity) {
            const uint32_t hits = KeepHits(buffer, count, lastK);
            std::sort(buffer, buffer + hits, [](const LaneCandidate& x, const LaneCandidate& y) { return x.k < y.k; });
            for (uint32_t i = 0; i < hits; ++i)
                PrintReportLine(&tickMark, buffer[i].k, buffer[i].first9, buffer[i].last9);
        } else {
            ScanRangePlain(base + 1, base + std::min(remaining, ChunkSpan), seed.last[0], seed.previous[0],
                           &tickMark);
        }
        for (uint32_t q = 0; q < LaneCount; ++q)
            ApplyLastNineJump(chunk, seed.last[q], seed.previous[q]);
    }
}

void ScanFibonacci(uint32_t limit)
{
    ScanFibonacciWith(BestLaneKernel(), limit, Candidates, CandidateCapacity);
}
