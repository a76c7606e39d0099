// Report lines, Ticks and the results' write check: the scan's output. The
// engine hands the hits over as values (hits.h); this module alone turns
// them into text, by the line formatter torvane-range uses too (lines.h).
//
// Every piece is flushed as soon as it is written: a redirected standard
// output is fully buffered, and an interrupt would otherwise lose the lines
// found so far. A full run has about 140 pieces, so flushing costs nothing.
#include "report.h"

#include "hits.h"
#include "lines.h"
#include "search.h"
#include "ticks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace torvane::report {

namespace {

int firstWriteError = 0;

void NoteWriteFailure()
{
    if (firstWriteError == 0)
        firstWriteError = errno != 0 ? errno : EIO;
}

// Each line reads the clock as it is printed.
void PrintHits(const torvane::Hit* hits, uint32_t count, void* tickMark)
{
    for (uint32_t i = 0; i < count; ++i)
        PrintReportLine(static_cast<uint32_t*>(tickMark), hits[i].k, hits[i].first9, hits[i].last9);
}

} // namespace

void WriteResults(const char* format, ...)
{
    static const bool binary = (UseBinaryOutput(), true);
    (void)binary;
    va_list args;
    va_start(args, format);
    errno = 0;
    const int written = std::vprintf(format, args);
    va_end(args);
    if (written < 0) {
        NoteWriteFailure();
        return;
    }
    errno = 0;
    if (std::fflush(stdout) != 0)
        NoteWriteFailure();
}

int ResultsWriteError()
{
    return firstWriteError;
}

// The line from the one formatter both programs use (lines.h), in one write.
void PrintReportLine(uint32_t* tickMark, uint64_t k, uint32_t first, uint32_t last)
{
    const uint32_t elapsed = TicksSince(tickMark);
    char line[MaxLineLength + 1];
    line[WriteReportLine(line, k, first, last, elapsed)] = '\0';
    WriteResults("%s", line);
}

void ScanFibonacci(uint32_t limit)
{
    uint32_t tickMark = ReadTickCount();
    detail::FindHits(1, limit, PrintHits, &tickMark);
}

void ScanFibonacciPlain(uint32_t limit)
{
    uint32_t tickMark = ReadTickCount();
    detail::FindHitsPlain(1, limit, PrintHits, &tickMark);
}

} // namespace torvane::report
