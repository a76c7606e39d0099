// The first-nine estimate: the leading nine decimal digits of F(k) from the
// closed form F(k) ~ phi^k / sqrt(5), taken through log10.
#pragma once

#include <cstdint>

// Leading nine digits of phi^k / sqrt(5) as a nine-digit integer (truncated).
// Every operation carries a 64-bit significand and rounds to nearest, whatever
// the caller's rounding mode, which is left as it was. 1 <= k <= 2^31 - 1.
// This is one of the two below, as the build chose.
uint32_t EstimateFirst9(uint32_t k);

// The estimate on the x87 unit (x86 builds with g++, clang or MinGW-w64).
uint32_t EstimateFirst9X87(uint32_t k);

// The estimate in software arithmetic with a 64-bit significand, for any host.
uint32_t EstimateFirst9Soft(uint32_t k);

// A quick look at the estimate for the scan's many K whose first nine digits
// do not pass: EstimateFirst9(k) when it is certain, else 0 (call
// EstimateFirst9). Works in double precision on the exact fraction of the
// x87 product K * Log10Phi, rounded as the x87 rounds it; its error is below
// 10^-6 of a unit, so a value at least 1/4096 from an integer truncates the
// same way. 1 <= k <= 2^31 - 1.
uint32_t PredictFirst9(uint32_t k);
