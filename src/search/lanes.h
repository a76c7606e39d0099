// The lane scan: many stretches of K advanced side by side, one test shared.
//
// F(K) mod 10^6 repeats with period 1,500,000 (the Pisano period of 10^6).
// Lanes that start LastSixPeriod apart therefore hold the same last six
// digits at every step, so one scalar test per step on lane 0 decides for all
// of them whether those six digits are six different digits 1..9. That
// passes at about 6% of steps; only then are the lanes looked at, and only a
// lane whose top three digits are one of the six orders of the three missing
// digits can pass IsPandigital9, which confirms it.
//
// A chunk is LaneCount lanes of LastSixPeriod steps: lane q of the chunk at
// base covers K = base + q * LastSixPeriod + 1 ... base + (q + 1) * LastSixPeriod.
#pragma once

#include <cstdint>

constexpr uint32_t LastSixPeriod = 1500000u;
constexpr uint32_t LaneCount = 48;
constexpr uint32_t ChunkSpan = LaneCount * LastSixPeriod; // 72,000,000 K

// Lane q holds (F(base + q * LastSixPeriod), F(base + q * LastSixPeriod - 1))
// mod 10^9: the state before its first step.
struct LaneState {
    uint32_t last[LaneCount];
    uint32_t previous[LaneCount];
};

// A K whose last nine digits passed IsPandigital9, with those digits; first9
// is filled in later, for the hits.
struct LaneCandidate {
    uint32_t k;
    uint32_t last9;
    uint32_t first9;
};

enum class LaneKernel : int32_t {
    Portable, // plain C++, any host
    Avx2,     // x86-64 with AVX2: 8 lanes a register
};

// Runs the chunk at base for `steps` steps (1..LastSixPeriod) and stores each
// candidate found, in step order. Returns the count, or capacity + 1 when
// more than capacity were found (the stored ones are then incomplete).
// base + ChunkSpan < 2^32.
uint32_t ScanLanesPortable(const LaneState& seed, uint32_t base, uint32_t steps, LaneCandidate* candidates,
                           uint32_t capacity);
uint32_t ScanLanesAvx2(const LaneState& seed, uint32_t base, uint32_t steps, LaneCandidate* candidates,
                       uint32_t capacity);

// The seeds of the chunk at base (a multiple of ChunkSpan).
void SeedLanes(uint32_t base, LaneState& seed);

// The fastest kernel this CPU runs.
LaneKernel BestLaneKernel();

// Whether this build and CPU can run the kernel.
bool LaneKernelAvailable(LaneKernel kernel);

// ScanFibonacci with a chosen kernel and candidate buffer. A chunk whose
// candidates do not fit is scanned again by the plain scan, so the output is
// the same for any capacity.
void ScanFibonacciWith(LaneKernel kernel, uint32_t limit, LaneCandidate* buffer, uint32_t capacity);
