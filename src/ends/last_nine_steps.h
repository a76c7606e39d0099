// F(K) mod 10^9 for K in increasing order, each from the one before by the
// addition formula F(K + g) = F(g) F(K + 1) + F(g - 1) F(K): two table
// jumps (g's high and low 16 bits) for a gap below 2^32, about 5 ns, where
// fast doubling takes 64 steps.
#pragma once

#include <cstdint>

namespace torvane::detail {

class LastNineSteps {
public:
    // Starts at F(k).
    explicit LastNineSteps(uint64_t k);
    // F(k) mod 10^9 for k >= the K of the call before (or of the start).
    uint32_t At(uint64_t k);

private:
    uint64_t k_;
    uint64_t at_, next_; // F(k_), F(k_ + 1) mod 10^9
};

} // namespace torvane::detail
