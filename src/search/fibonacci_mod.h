// F(K) mod 10^9 on 32-bit integers: the recurrence step and a direct jump.
#pragma once

#include <cstdint>

constexpr uint32_t LastNineModulus = 1000000000u;

// One step of the recurrence: (last, previous) = (F(K-1), F(K-2)) mod 10^9
// becomes (F(K), F(K-1)). The sum stays below 2 * 10^9, so one compare and
// subtract replaces the modulo.
inline void StepLastNine(uint32_t& last, uint32_t& previous)
{
    const uint32_t sum = last + previous;
    previous = last;
    last = sum >= LastNineModulus ? sum - LastNineModulus : sum;
}
