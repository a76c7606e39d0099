// The first nine digits' count of any range below 2^128 by floor sums,
// their cost in the logarithm of the range (where the compiler has
// unsigned __int128; wide_sums.h is the dispatch's door to it).
//
// The method is the one-ended count of first_ends.h on a wider chain:
// #{K in [A, B) : w in [a, b)} = S(x - a + 1) - S(x - b + 1), S(y) = the
// sum over 0 <= i < n = B - A of floor(y + i alpha), x the phase of A, for
// the 725,760 ends at once; Euclid's chain is (2^320, alpha 2^320), alpha =
// log10(phi) to 320 bits from MPFR, so that the phase of every K = A + i
// below 2^128 lies within (i + 2) 2^-320 < 2^-191 of its value. The sums
// run in the both-ends sums' fast levels (both_sums_fast.h: units of
// 2^-125 of a turn, the first levels from a table of pieces, window D =
// 2^-118 about each end, within which every value's error lies); a sum
// whose levels do not stay in step with those at the end + 2D is taken
// again exactly (GMP, the end's phase from MPFR at 384 bits, window D' =
// 2^-180, above every error of 2^-191), and one still not in step has a K
// within 2D' of the end, found by halving the run and decided by MPFR
// (both_sums::FirstNineAtLeast). Sums are kept mod 2^64 and the count put
// together from them and the density's n sum |I_p|, from which it differs
// by at most 9! times the rotation's discrepancy (below 2^40).
//
// Cost: 2 * 9! sums of some 81 levels for the whole of [1, 2^128 - 1), a
// run of n = 2^64 some 45: about what one class of the both-ends sums
// costs (both_sums.h), a few tenths of a second on one core, and the
// tables' tenth of a second.
#pragma once

#include "both_sums.h"
#include "delivery.h"

#include <optional>

namespace torvane::detail {

// The count of [from, below), from <= below, on `threads` threads; poll
// (share done) between chunks of the ends, nothing when it stopped it. The
// tuning's fastWindowLog2 (40 to 117), exactWindowLog2 (40 to 179) and
// pieceLevels serve tests (directBlocks is not read); what the sums met
// into *stats.
std::optional<K128> CountFirstBySums128(K128 from, K128 below, unsigned threads, const CountPoll& poll = {},
                                        const BothSumsTuning& tuning = {}, BothSumsStats* stats = nullptr);

} // namespace torvane::detail
