// The results on standard output: one report line per hit, and the record of
// whether every piece of the results actually left the process.
#pragma once

#include <cstdint>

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
void PrintReportLine(uint32_t* tickMark, uint32_t k, uint32_t first, uint32_t last);
