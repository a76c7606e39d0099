// The phases at which F(K)'s first nine digits enter and leave an
// arrangement of 1 to 9: frac(log10 p) and frac(log10 (p + 1)) for each of
// the 9! arrangements p, and points p + i / 2^e between them, in 128-bit
// fixed point. F(K) (K >= 40) has first nine digits p exactly when its
// phase frac(K log10 phi - log10 sqrt 5) lies in [frac log10 p,
// frac log10 (p + 1)). The lattice (its rectangles), the first nine digits'
// floor sums (their ends) and their listing by return times (its intervals)
// all take them from here.
//
// Made without MPFR's logarithm for each end: MPFR for the 504 three-digit
// prefixes, then log10(n / d) = (2 / ln 10) atanh((n - d) / (n + d)) from
// each three-digit prefix to its six-digit ones (z < 2^-7.9, nine terms)
// and from those to the arrangements, their successors and the points
// between (z < 2^-17.9, three or four terms). The 725,760 ends take a few
// tens of milliseconds on one core, where MPFR's own logarithm of each takes
// over a second.
#pragma once

#include "fixed128.h"
#include "pages.h"

#include <cstdint>
#include <vector>

namespace torvane::detail {

inline constexpr uint32_t ArrangementCount = 362880; // 9!

// Every value here (an end, a point, a ratio's log10) lies within this of
// the exact one (the derivation is in arrangement_ends.cpp; tests hold every
// end and a sample of points and ratios against MPFR).
inline constexpr double ArrangementEndError = 0x1p-120;

struct ArrangementEnds {
    std::vector<uint32_t> value;   // the arrangements, increasing
    BigVector<Fixed128> low;       // frac(log10 p)
    BigVector<Fixed128> high;      // frac(log10 (p + 1))
    std::vector<Fixed128> prefix;  // frac(log10 P) for the six-digit prefix P of value[6 i .. 6 i + 5]
};

// The arrangements of 1..9 in increasing order (those of each first digit,
// 8! of them, on a thread of their own), without their ends.
std::vector<uint32_t> ArrangementValues(unsigned threads);

// What every end is made from, the same for every range: the arrangements
// and the logarithms of their six-digit prefixes (2.4 MB), made once a
// process by the first call, on its `threads` threads (some ten
// milliseconds on one: MPFR for the three-digit prefixes, inside a memory
// section), and read-only after. Thread-safe.
struct ArrangementPrefixes {
    std::vector<uint32_t> value;  // the arrangements, increasing
    std::vector<Fixed128> prefix; // frac(log10 P) for the six-digit prefix P of value[6 i .. 6 i + 5]
};
const ArrangementPrefixes& TheArrangementPrefixes(unsigned threads = 1);

// All of them, on `threads` threads, from the prefixes: about 14 MB, the
// ends made afresh by each walk that needs them. Thread-safe.
ArrangementEnds MakeArrangementEnds(unsigned threads);

// frac(log10 (p + i / 2^e)) for the arrangement of the given index,
// 0 <= i <= 2^e, e <= 20.
Fixed128 Log10OfPoint(const ArrangementEnds& ends, uint32_t index, uint64_t i, int e);
Fixed128 Log10OfPoint(const ArrangementPrefixes& prefixes, uint32_t index, uint64_t i, int e);

// The same from low, the arrangement's own frac(log10 p) as Log10OfPoint
// makes it: low + log10((p 2^e + i) / (p 2^e)), a ratio of two terms (z <
// 2^-27.9), so within ArrangementEndError too (0 < i <= 2^e, e <= 20).
Fixed128 Log10OfPointAbove(const ArrangementPrefixes& prefixes, uint32_t index, Fixed128 low, uint64_t i, int e);

// log10(n / d) for d < n < 2 d, n + d < 2^64: atanh's series.
Fixed128 Log10Ratio(uint64_t n, uint64_t d);

// The share of all phases the arrangements' intervals cover, the density of
// the K whose first nine digits are an arrangement: the sum over p of
// log10(1 + 1/p) (3.87e-4), to double precision.
double FirstNineDensity();

} // namespace torvane::detail
