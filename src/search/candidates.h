// The K whose last nine digits of F(K) are an arrangement of 1..9, listed
// directly by digit congruences instead of stepping through every K.
//
// With M = [[1,1],[1,0]], M^n = [[F(n+1), F(n)], [F(n), F(n-1)]]. F mod 10^3
// repeats every 1500 K and F mod 10^6 every P = 1,500,000, so
// M^1500 = I + 1000 N' (mod 10^6) and M^P = I + 10^6 N (mod 10^9), and as
// 1000 * 1000 = 0 (mod 10^6) and 10^6 * 10^6 = 0 (mod 10^9):
//   M^(1500 v) = I + 1000 v N' (mod 10^6),  M^(q P) = I + 10^6 q N (mod 10^9).
// The addition formula F(s + n) = F(s) F(n + 1) + F(s - 1) F(n) then makes
// each further group of three digits an arithmetic progression:
//   digits 4-6 of F(u + 1500 v) = c'(u) + v d'(u)  (mod 1000),
//   digits 7-9 of F(s + q P)    = c(s)  + q d(s)   (mod 1000),
// and d(s) depends on s mod 1500 only. The listing goes three digits at a
// time: the u < 1500 whose last three digits are three different digits
// 1..9; for each, the v whose digits 4-6 are three more (one linear
// congruence mod 1000 per wanted value); for each such marked step
// s = u + 1500 v, the q whose digits 7-9 order the three digits still
// missing. F mod 10^9 repeats every 1000 P = 1.5 * 10^9 K, so one period's
// offsets serve every later one. The first two levels, the 94,528 marked
// steps, are solved at compile time (candidate_tables.h); a walk solves the
// third, one sum per order, for the q its range needs (what that saves,
// measured, is in candidates.cpp).
#pragma once

#include "callback.h"

#include <cstdint>
#include <type_traits>

namespace torvane::detail {

constexpr uint32_t LastThreePeriod = 1500u;      // of F mod 10^3
constexpr uint32_t LastSixPeriod = 1500000u;     // of F mod 10^6: P
constexpr uint64_t LastNinePeriod = 1500000000u; // of F mod 10^9: 1000 P

// Hands every offset o with lo <= o < hi whose F(o) mod 10^9 is an
// arrangement of 1..9 to take, in batches of up to 2048 and in no set order;
// hi beyond LastNinePeriod is taken as it. Each call works from the tables
// alone, in a few milliseconds for a whole period, and keeps no state: calls
// on several threads at once are safe.
typedef void (*OffsetBatchSink)(const uint32_t* offsets, uint32_t count, void* context);
void ForEachCandidateOffset(uint32_t lo, uint32_t hi, OffsetBatchSink take, void* context);

// The same, keeping only the offsets for which MayBePandigitalFirst6
// (first_nine.h) lets K = base + o through, the phase formed within
// (-8, +7] units of 2^-64 of FirstNinePhase(K). A range that ends below
// 667 P (the program's, K below 999,999,999) reads only the candidates
// there, two thirds of a block's.
void ForEachFirstStageOffset(uint32_t lo, uint32_t hi, uint64_t base, OffsetBatchSink take, void* context);

// F(offset) mod 10^9 from the tables of the listing. offset < LastNinePeriod.
uint32_t LastNineAtOffset(uint32_t offset);

// The same with any callable: take(offsets, count).
template <typename Take>
void ForEachCandidateOffset(uint32_t lo, uint32_t hi, Take&& take)
{
    ForEachCandidateOffset(lo, hi, Trampoline<std::remove_reference_t<Take>, const uint32_t*, uint32_t>::Call,
                           ContextOf(take));
}

template <typename Take>
void ForEachFirstStageOffset(uint32_t lo, uint32_t hi, uint64_t base, Take&& take)
{
    ForEachFirstStageOffset(lo, hi, base, Trampoline<std::remove_reference_t<Take>, const uint32_t*, uint32_t>::Call,
                            ContextOf(take));
}

} // namespace torvane::detail
