// The first nine digits of F(K): the estimate the program prints, and the
// quick filter that spares it for nearly every candidate, whole or as its
// second stage alone (for the program's walk, which applies the first stage
// itself as it forms each candidate's phase).
#pragma once

#include "wide.h"

#include <cstdint>

namespace torvane::detail {

// Leading nine digits of phi^k / sqrt(5) as a nine-digit integer (truncated).
// Every operation carries a 64-bit significand and rounds to nearest, whatever
// the caller's rounding mode, which is left as it was. 1 <= k <= 2^31 - 1.
// This is one of the two below, as the build chose.
uint32_t EstimateFirst9(uint32_t k);

// The estimate on the x87 unit (x86 builds with g++, clang or MinGW-w64).
uint32_t EstimateFirst9X87(uint32_t k);

// The estimate in software arithmetic with a 64-bit significand, for any host.
uint32_t EstimateFirst9Soft(uint32_t k);

// log10(phi) and log10(sqrt 5) as 192-bit binary fractions, most significant
// word first: value = sum of word[i] * 2^(-64 (i + 1)), truncated.
inline constexpr uint64_t Log10PhiFraction[3] = {0x358036C82451B7F3ull, 0x65D3DB23845599F5ull, 0x887A5E47E9BDD71Cull};
inline constexpr uint64_t Log10Sqrt5Fraction[3] = {0x5977D95EC10C0219ull, 0xDC1DA994FD20DBA1ull, 0xF654B3CEAF0B832Dull};

// The phase of F(k): frac(k log10(phi) - log10(sqrt 5)) in units of 2^-64,
// the log10 of the mantissa of phi^k / sqrt(5) in [1, 10). Within 3 units
// (3 * 2^-64) of the exact value for every 64-bit k.
uint64_t FirstNinePhase(uint64_t k);

// frac(k log10(phi) - g) the same way, g given by its top word g0 (g0 =
// Log10Sqrt5Fraction[0] gives FirstNinePhase): the phase of a window's K
// (origin.h), within 3 units of the exact value where g is within 2^-127
// of its own.
inline uint64_t FirstNinePhaseLess(uint64_t k, uint64_t g0)
{
    return k * Log10PhiFraction[0] + Multiply64(k, Log10PhiFraction[1]).high - g0;
}

// The filter's first stage alone, one table load: 0 when the leading six
// digits of the phase's mantissa cannot be six different digits 1..9.
// MayBePandigitalFirst9 applies it first; it lets 9.5% of all phases pass.
int32_t MayBePandigitalFirst6(uint64_t phase);

// 0 only when no K of this phase can have first nine digits that are an
// arrangement of 1..9: neither the true ones (for K >= 40, where F(K) has nine
// digits or more) nor those EstimateFirst9 gives (for K < 2^31). Whatever the
// caller's rounding mode.
int32_t MayBePandigitalFirst9(uint64_t phase);

// The filter's second stage alone, the same promise for any phase:
// MayBePandigitalFirst9 is MayBePandigitalFirst6 and then this. For a caller
// whose own first stage has let the phase through (the program's walk).
int32_t MayBePandigitalFirst9SecondStage(uint64_t phase);

} // namespace torvane::detail
