// Torvane search engine: the nine-digit pandigital test and the scan over
// the Fibonacci numbers F(K) for K below a limit.
//
// The scan never forms F(K). It lists the K whose last nine digits of F(K)
// are an arrangement of 1..9 directly, by digit congruences (candidates.h),
// and estimates the first nine digits from K * log10(phi) only for the few
// of them that a quick filter lets through (first_nine.h). The engine hands
// its hits on as values (hits.h); ScanFibonacci prints them as report lines
// (report.h).
#pragma once

#include <cstdint>

// The program's limit: torvane scans every K below it, 1 to 999,999,998, and
// its closing line names it.
constexpr uint32_t SearchLimit = 999999999u;

// 1 when value is an arrangement of the digits 1..9 (each once, no 0), else 0.
// Pure; every 32-bit input gives an exact answer.
int32_t IsPandigital9(uint32_t value);

// Reports every K in [1, limit) whose first and last nine digits of F(K) are
// both arrangements of 1..9, in increasing K, one line each on standard
// output. K = 1 is no hit, so a limit of 0 or 1 prints nothing. limit <=
// 2^31: a larger limit is taken as 2^31, the end of the estimate's range.
void ScanFibonacci(uint32_t limit);

// The same by the plain one-K-at-a-time scan: the reference every faster
// path is held against, and the timing baseline.
void ScanFibonacciPlain(uint32_t limit);
