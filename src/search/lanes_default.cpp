// The portable lane kernel: the lane scan in plain C++, for any host, and the
// kernel the x86 build falls back to without AVX2. The lane loops are simple
// enough for the compiler to vectorize with whatever the target has.
#include "fibonacci_mod.h"
#include "lanes.h"
#include "lanes_shared.h"
#include "search.h"

uint32_t ConfirmCandidates(LaneCandidate* candidates, uint32_t count)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (IsPandigital9(candidates[i].last9))
            candidates[kept++] = candidates[i];
    return kept;
}

uint32_t ScanLanesPortable(const LaneState& seed, uint32_t base, uint32_t steps, LaneCandidate* candidates,
                           uint32_t capacity)
{
    LaneState lanes = seed;
    uint32_t count = 0;
    for (uint32_t r = 0; r < steps; ++r) {
        for (uint32_t q = 0; q < LaneCount; ++q)
            StepLastNine(lanes.last[q], lanes.previous[q]);
        const uint32_t mask = lanes::LastSixMask(lanes.last[0]);
        if (mask == 0)
            continue;
        uint32_t wanted[6];
        lanes::LastNineCandidates(lanes.last[0], mask, wanted);
        for (uint32_t q = 0; q < LaneCount; ++q) {
            const uint32_t v = lanes.last[q];
            if (v != wanted[0] && v != wanted[1] && v != wanted[2] && v != wanted[3] && v != wanted[4] &&
                v != wanted[5])
                continue;
            if (!IsPandigital9(v))
                continue;
            if (count == capacity)
                return capacity + 1;
            candidates[count++] = {base + q * LastSixPeriod + r + 1, v, 0};
        }
    }
    return count;
}
