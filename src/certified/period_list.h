// One period's candidate offsets, listed once by the engine and shared by
// every walk of many blocks in the process.
#pragma once

#include <cstdint>
#include <vector>

namespace torvane::detail {

// How many offsets a period has: a model of the cost can use it before the
// list is made.
inline constexpr uint32_t PeriodCandidateCount = 567168;

// The 567,168 offsets o < 1.5 * 10^9 whose F(o) mod 10^9 is an arrangement
// of 1..9, in increasing order. 2.3 MB, made on the first call (a few
// milliseconds), then shared; thread-safe.
const std::vector<uint32_t>& ThePeriodOffsets();

// The phase each offset adds to its block's: frac(o log10(phi)) =
// FirstNinePhase(o) - FirstNinePhase(0), within 6 units of 2^-64, in the
// offsets' order. 4.5 MB, for the block walk; made on its first call.
const std::vector<uint64_t>& ThePeriodPhases();

// The candidates K with from <= K < below: the K whose last nine digits of
// F(K) are an arrangement of 1..9, counted from the offsets, not walked.
uint64_t CountCandidates(uint64_t from, uint64_t below);

} // namespace torvane::detail
