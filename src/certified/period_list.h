// One period's candidate offsets, listed once by the engine and shared by
// every walk of many blocks in the process.
#pragma once

#include <cstdint>
#include <vector>

namespace torvane::detail {

// The 567,168 offsets o < 1.5 * 10^9 whose F(o) mod 10^9 is an arrangement
// of 1..9, in increasing order, with the phase each adds to its block's:
// frac(o log10(phi)) = FirstNinePhase(o) - FirstNinePhase(0), within 6 units
// of 2^-64. 6.8 MB.
struct PeriodList {
    std::vector<uint32_t> offsets;
    std::vector<uint64_t> phases;
};

// Made on the first call (a few milliseconds), then shared; thread-safe.
const PeriodList& ThePeriodList();

} // namespace torvane::detail
