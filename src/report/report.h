// The program's output: the scan with its report lines, and the record of
// whether every piece of the results actually left the process. The engine
// computes and never prints; this module alone turns its hits into text,
// reads the clock for their Ticks and owns standard output's mode.
#pragma once

#include <cstdint>

namespace torvane::report {

// Reports every K in [1, limit) whose first and last nine digits of F(K) are
// both arrangements of 1..9, in increasing K, one report line each on
// standard output, each line's Ticks from the clock as it is printed. K = 1
// is no hit, so a limit of 0 or 1 prints nothing. limit <= 2^31: a larger
// limit is taken as 2^31, the end of the estimate's range.
void ScanFibonacci(uint32_t limit);

// The same by the plain one-K-at-a-time scan: the reference every faster
// path is held against, and the timing baseline.
void ScanFibonacciPlain(uint32_t limit);

// Writes one piece of the results to standard output with a single formatted
// write and flushes it, so it survives an interrupt that ends the process.
// A failure is remembered (see ResultsWriteError), never reported here.
void WriteResults(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// errno of the first failed write of results, 0 while every write succeeded.
int ResultsWriteError();

// Prints the report line of one hit. Ticks is the time since *tickMark,
// modulo 2^32; the mark moves to now before the line is printed, so the time
// spent printing counts toward the next interval.
void PrintReportLine(uint32_t* tickMark, uint64_t k, uint32_t first, uint32_t last);

// Puts standard output where the platform needs it in binary mode (Windows,
// where a text-mode stream would write CR CR LF for the lines' CR LF).
// WriteResults does it before its first write.
void UseBinaryOutput();

} // namespace torvane::report
