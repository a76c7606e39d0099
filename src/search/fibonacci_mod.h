// F(K) mod 10^9 on 32-bit integers: the recurrence step and fast doubling.
#pragma once

#include <cstdint>

namespace torvane::detail {

constexpr uint32_t LastNineModulus = 1000000000u;

// One step of the recurrence: (last, previous) = (F(K-1), F(K-2)) mod 10^9
// becomes (F(K), F(K-1)). The sum stays below 2 * 10^9, so one compare and
// subtract replaces the modulo.
constexpr void StepLastNine(uint32_t& last, uint32_t& previous)
{
    const uint32_t sum = last + previous;
    previous = last;
    last = sum >= LastNineModulus ? sum - LastNineModulus : sum;
}

// (F(n), F(n + 1)) mod 10^9 by fast doubling, for any 64-bit n:
// F(2k) = F(k) (2 F(k+1) - F(k)),  F(2k+1) = F(k)^2 + F(k+1)^2.
struct FibonacciPair {
    uint32_t at;   // F(n)
    uint32_t next; // F(n + 1)
};

constexpr FibonacciPair FibonacciModPair(uint64_t n)
{
    constexpr uint64_t m = LastNineModulus;
    uint64_t f = 0; // F(k)
    uint64_t g = 1; // F(k + 1)
    for (int bit = 63; bit >= 0; --bit) {
        const uint64_t even = f * ((2 * g + m - f) % m) % m;
        const uint64_t odd = (f * f + g * g) % m;
        if ((n >> bit) & 1u) {
            f = odd;
            g = (even + odd) % m;
        } else {
            f = even;
            g = odd;
        }
    }
    return {static_cast<uint32_t>(f), static_cast<uint32_t>(g)};
}

} // namespace torvane::detail
