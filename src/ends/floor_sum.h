// Exact floor sums S(n, b) = sum over 0 <= i < n of floor((i P + b) / 2^192)
// for the one rotation of the first-nine count, P / 2^192 being log10(phi)
// to 192 bits (Log10PhiFraction): the number of K of a range whose phase
// lies below an interval end is a difference of two of them.
//
// The sum is Euclid's algorithm on (2^192, P) carried with n and b: at each
// level (m, a) -> (a, m mod a), n -> floor((a n + b) / m), b -> (a n + b)
// mod m. The pairs (m, a) are the same for every b, so they are made once;
// what is left per sum is some 45 levels for n = 2^64. Sums are taken mod
// 2^64: every count made of them is below 2^64.
//
// The n of one count are the same for every b but for a few units: n_i =
// N_i + d_i with N_(i+1) = floor(a_i N_i / m_i) and 0 <= d_i <= 3 (as
// measured over every end of a count of the whole range). FloorSums
// computes each level's a_i N_i once for all the count's sums and keeps the
// few multiples each sum adds, in 128-bit units of 2^66: a level then costs
// a sum a few 128-bit additions and two quotients from a 64-bit reciprocal,
// made exact by a table of multiples, for four sums at once (each level
// waits on the one before, and the four fill each other's waits): 1.7 to 2
// times as fast as SumFloors on the same sums, as measured (430 to 660 ns a
// sum of n = 2^64 on a loaded machine).
//
// Each sum also says whether b + delta would have given the same one for a
// given delta, by the same levels: the two stay in step, their b's delta
// apart, as long as no remainder lies within delta of its modulus. That is
// the count's certificate that no K has its phase within delta of the end.
#pragma once

#include "wide192.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvane::detail {

struct FloorSumLevel {
    U192 m;            // the modulus
    U192 a;            // the multiplier, reduced mod m
    uint64_t quotient; // floor(a before reduction / m), for the sum
    Fixed128 ratio;        // floor(a 2^128 / m)
    double inverse;    // 1 / m, for estimates of quotients by m
    U192 mLessDelta;   // m - delta: remainders at or above it break the step
};

// Euclid's chain on (2^192, P) as far as any n < 2^64 goes, level 0 the pair
// (2^192, P) itself, with delta (< 2^127) set into every level.
struct FloorSumChain {
    std::vector<FloorSumLevel> level;
    U192 topLessDelta; // 2^192 - delta, for level 0
};

FloorSumChain MakeFloorSumChain(const U192& delta);

// P: log10(phi) as a 192-bit fraction.
U192 Log10Phi192();

struct FloorSum {
    uint64_t sum; // S(n, b) mod 2^64, b = bTop 2^192 + b
    bool inStep;  // S(n, b + delta) is the same sum
};

// One sum, level by level with its own products. bTop is 0 or 1.
FloorSum SumFloors(const FloorSumChain& chain, uint64_t n, const U192& b, uint64_t bTop);

// The sums of one n for many b, in 128-bit units of 2^66 and with the
// levels' products made once. A value in units lies within a few units of
// its exact one (the errors add up by at most 2 units a level); each
// remainder must lie that far inside [0, m - delta) for its quotient to be
// the exact one, and a sum whose remainders all do is exact and in step.
// A sum that is not sure (inStep false: some remainder too near an end, or
// past the tables) is to be taken again by SumFloors, which decides.
class FloorSums {
public:
    FloorSums(const FloorSumChain& chain, uint64_t n);
    FloorSum Sum(const U192& b, uint64_t bTop) const;
    // out[j] = Sum(b[j], bTop[j]) for j < count, several at once.
    void SumMany(const U192* b, const uint8_t* bTop, size_t count, FloorSum* out) const;

private:
    // The most each sum's n may lie above N_i by the tables here (3 is the
    // most seen), and the largest partial quotient they take.
    static constexpr uint64_t MaxAbove = 7;
    static constexpr uint64_t MaxQuotient = 128;
    static constexpr uint64_t Slack = 256; // units, for up to 128 levels
    struct Level {
        uint64_t n;         // N_i
        uint64_t quotient;  // as FloorSumLevel's
        int shift;           // estimates read a value's bits from here on
        int scale;           // m >> shift has scale + 1 bits
        uint64_t reciprocal; // floor((2^(64 + scale) - 1) / (m >> shift)), m in units
        Fixed128 m;             // m in units
        Fixed128 low, span;     // a remainder r passes when r - low < span
        const Fixed128* multiple; // k m in units, k <= quotient + MaxAbove + 2
        Fixed128 above[MaxAbove + 1]; // a_i (N_i + d) - floor(a_i N_i / m) m, in units
    };
    uint64_t n_;
    U192 topLessDelta_;
    U256 top_; // P n, level 0's product
    std::vector<Level> levels_;
    std::vector<Fixed128> multiples_;
};

} // namespace torvane::detail
