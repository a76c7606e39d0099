// Torvane search engine: the nine-digit pandigital test and the scan over
// the Fibonacci numbers F(K) for K below a limit.
//
// The scan never forms F(K). It lists the K whose last nine digits of F(K)
// are an arrangement of 1..9 directly, by digit congruences (candidates.h),
// and estimates the first nine digits from K * log10(phi) only for the few
// of them that a quick filter lets through (first_nine.h). The engine hands
// its hits on as values (hits.h) and never prints; the report module's
// ScanFibonacci (src/report/report.h) prints them as report lines.
#pragma once

#include <cstdint>

namespace torvane::detail {

// The program's limit: torvane scans every K below it, 1 to 999,999,998, and
// its closing line names it.
constexpr uint32_t SearchLimit = 999999999u;

// 1 when value is an arrangement of the digits 1..9 (each once, no 0), else 0.
// Pure; every 32-bit input gives an exact answer.
int32_t IsPandigital9(uint32_t value);

} // namespace torvane::detail
