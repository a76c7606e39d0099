// The phases at which F(K)'s first nine digits enter and leave an
// arrangement of 1 to 9: frac(log10 p) and frac(log10 (p + 1)) for each of
// the 9! arrangements p, in 128-bit fixed point. F(K) (K >= 40) has first
// nine digits p exactly when its phase frac(K log10 phi - log10 sqrt 5) lies
// in [frac log10 p, frac log10 (p + 1)).
//
// Made without MPFR's logarithm for each end: log10 of the 504 three-digit
// prefixes by MPFR, then log10(n / d) = 2 atanh((n - d) / (n + d)) log10(e)
// twice, from each three-digit prefix to its six-digit ones (|s| < 2^-7.9,
// nine terms) and from those to the arrangements and their successors
// (|s| < 2^-17.9, four terms), in 128-bit fixed point. About 35 ms on one
// core for all 725,760 ends (MPFR's logarithm of each: over a second).
#pragma once

#include "wide192.h"

#include <cstdint>
#include <vector>

namespace torvane::detail {

inline constexpr uint32_t Arrangements = 362880; // 9!

// Every end lies within this of its exact value (the derivation is in
// arrangement_ends.cpp; a test holds every end against MPFR).
inline constexpr double EndError = 0x1p-120;

struct ArrangementEnds {
    std::vector<uint32_t> value; // the arrangements, increasing
    std::vector<W128> low;       // frac(log10 p), increasing with p
    std::vector<W128> high;      // frac(log10 (p + 1))
};

// All of them, on `threads` threads. Thread-safe.
ArrangementEnds MakeArrangementEnds(unsigned threads);

// The arrangements of 1..9 in increasing order.
std::vector<uint32_t> ListArrangements();

// The share of all phases the arrangements' intervals cover, the density of
// the K whose first nine digits are an arrangement: the sum over p of
// log10(1 + 1/p) (3.87e-4), to double precision.
double FirstNineDensity();

} // namespace torvane::detail
