// The first nine digits' count of any range below 2^128 by floor sums,
// their cost in the logarithm of the range (wide_sums.h is the dispatch's
// door to it).
//
// The method is the one-ended count of first_ends.h on a wider chain:
// #{K in [A, B) : w in [a, b)} = S(x - a + 1) - S(x - b + 1), S(y) = the
// sum over 0 <= i < n = B - A of floor(y + i alpha), x the phase of A, for
// the 725,760 ends at once; Euclid's chain is (2^320, alpha 2^320), alpha =
// log10(phi) to 320 bits from MPFR, so that the phase of every K = A + i
// below 2^128 lies within (i + 2) 2^-320 < 2^-191 of its value. A run of
// n K has its phases some 1/n apart, so the window about each end within
// which a sum is certified must be far below 2^-128 for n near 2^128: the
// 128-bit units of the both-ends sums' fast levels (2^-125 of a turn)
// cannot tell, and the interval ends (arrangement_ends.h, within 2^-120)
// are too coarse. So the ends are made again to 256 bits (MPFR for the
// 504 three-digit prefixes, then the series of atanh to the six-digit
// prefixes and the ends, within 2^-248), every sum's levels run exactly,
// on the run's tables (the levels' moduli, their multiples and a_i N_i mod
// m_i for the reference n of each level, N_i, as the fast levels take
// them: a sum's n at a level is N_i + d, d <= 7), in words of each level's
// own width (six at the first level, three at the deepest), with window D'
// = 2^-180 about each end, above every error (2^-191 and 2^-248). A sum
// whose levels do not stay in step with those at the end + 2D' (or whose d
// passes 7) is taken again by GMP (ExactChain, the end from MPFR at 384
// bits); one still not in step has a K within 2D' of the end, found by
// halving the run and decided by MPFR (both_sums::FirstNineAtLeast). For
// the whole range 725,760 * 2^128 * 2^-179 = 2^-31 such K are expected.
// Sums are kept mod 2^64 and the count put together from them and the
// density's n sum |I_p|, from which it differs by at most 9! times the
// rotation's discrepancy (below 2^40).
//
// Cost: 2 * 9! sums of some 81 levels for the whole of [1, 2^128 - 1) (45
// for a run of 2^64), each level a few additions of three to six words and
// two small quotients; the ends' series about as much again.
#pragma once

#include "both_sums.h"
#include "delivery.h"

#include <optional>

namespace torvane::detail {

// The count of [from, below), from <= below, on `threads` threads; poll
// (share done) between chunks of the ends, nothing when it stopped it. The
// tuning's exactWindowLog2 (40 to 180: D' widened to 2^-n, so that sums go
// to GMP and K to MPFR) serves tests, its other fields are not read; what
// the sums met into *stats.
std::optional<K128> CountFirstBySums128(K128 from, K128 below, unsigned threads, const CountPoll& poll = {},
                                        const BothSumsTuning& tuning = {}, BothSumsStats* stats = nullptr);

} // namespace torvane::detail
