// Torvane search engine: the nine-digit pandigital test and the scan over
// the Fibonacci numbers F(K) for K below a limit.
//
// The scan never forms F(K). It carries F(K) mod 10^9 by the recurrence and,
// only for the rare K whose last nine digits are an arrangement of 1..9,
// estimates the first nine digits from K * log10(phi) (first_nine.h). Each K
// whose two ends both pass is printed as one report line (report.h).
#pragma once

#include <cstdint>

// 1 when value is an arrangement of the digits 1..9 (each once, no 0), else 0.
// Pure; every 32-bit input gives an exact answer.
int32_t IsPandigital9(uint32_t value);

// Reports every K in [1, limit) whose first and last nine digits of F(K) are
// both arrangements of 1..9, in increasing K, one line each on standard
// output. K = 1 is examined whatever the limit. limit <= 2^31.
void ScanFibonacci(uint32_t limit);

// The plain one-K-at-a-time scan: the reference every faster path is held
// against, and the portable fallback. Same contract as ScanFibonacci.
void ScanFibonacciPlain(uint32_t limit);
