// Last nine digits by table jumps (the method is in last_nine_steps.h).
#include "last_nine_steps.h"

#include "fibonacci_mod.h"

#include <vector>

namespace torvane::detail {
namespace {

// Keeps a running pair F(k_), F(k_ + 1) mod 10^9 and moves it forward by multiplying in
// precomputed pairs. The constructor sets the pair by fast doubling; each At splits the gap into
// two 16-bit halves, one per table, and leaves the pair at the new K for the next call.
constexpr uint64_t Modulus = LastNineModulus;
constexpr int JumpBits = 16;
constexpr uint64_t Jumps = uint64_t{1} << JumpBits;

struct Pair {
    uint32_t at;   // F(g) mod 10^9
    uint32_t next; // F(g + 1) mod 10^9
};

// (F(k + g), F(k + g + 1)) from (F(k), F(k + 1)) and (F(g), F(g + 1)).
inline void Jump(uint64_t& at, uint64_t& next, const Pair& g)
{
    const uint64_t a = g.at, a1 = g.next;
    // Adding Modulus keeps F(g - 1) = a1 - a from wrapping below zero. Each product is below
    // 10^18, so the sum of two fits 64 bits.
    const uint64_t newAt = (a * next + (a1 + Modulus - a) % Modulus * at) % Modulus;
    next = (a1 * next + a * at) % Modulus;
    at = newAt;
}

struct Tables {
    std::vector<Pair> low;  // g < 2^16
    std::vector<Pair> high; // g = j 2^16, j < 2^16
};

Tables MakeTables()
{
    Tables t;
    t.low.resize(Jumps);
    uint32_t at = 0, next = 1;
    for (uint64_t g = 0; g < Jumps; ++g) {
        t.low[g] = {at, next};
        const uint32_t sum = (at + next) % static_cast<uint32_t>(Modulus);
        at = next;
        next = sum;
    }
    const FibonacciPair step = FibonacciModPair(Jumps);
    t.high.resize(Jumps);
    uint64_t a = 0, a1 = 1;
    for (uint64_t j = 0; j < Jumps; ++j) {
        t.high[j] = {static_cast<uint32_t>(a), static_cast<uint32_t>(a1)};
        // Each jump adds 2^16 to the index, so high[3] holds F(196608) and F(196609).
        Jump(a, a1, {step.at, step.next});
    }
    return t;
}

const Tables& TheTables()
{
    static const Tables tables = MakeTables();
    return tables;
}

} // namespace

LastNineSteps::LastNineSteps(uint64_t k) : k_(k)
{
    const FibonacciPair pair = FibonacciModPair(k);
    at_ = pair.at;
    next_ = pair.next;
}

uint32_t LastNineSteps::At(uint64_t k)
{
    const uint64_t gap = k - k_;
    if (gap >> (2 * JumpBits) != 0) {
        *this = LastNineSteps(k);
        return static_cast<uint32_t>(at_);
    }
    const Tables& tables = TheTables();
    // A gap of 200000 is 3 * 65536 + 3392: high[3], then low[3392].
    if (gap >> JumpBits != 0)
        Jump(at_, next_, tables.high[gap >> JumpBits]);
    if ((gap & (Jumps - 1)) != 0)
        Jump(at_, next_, tables.low[gap & (Jumps - 1)]);
    k_ = k;
    return static_cast<uint32_t>(at_);
}

} // namespace torvane::detail
