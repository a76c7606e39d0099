// Report lines and the results' write check.
//
// Every piece is flushed as soon as it is written: a redirected standard
// output is fully buffered, and an interrupt would otherwise lose the lines
// found so far. A full run has about 140 pieces, so flushing costs nothing.
#include "report.h"

#include "ticks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

int firstWriteError = 0;

void NoteWriteFailure()
{
    if (firstWriteError == 0)
        firstWriteError = errno != 0 ? errno : EIO;
}

} // namespace

void WriteResults(const char* format, ...)
{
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

void PrintReportLine(uint32_t* tickMark, uint32_t k, uint32_t first, uint32_t last)
{
    const uint32_t now = ReadTickCount();
    const uint32_t elapsed = now - *tickMark;
    *tickMark = now;
    WriteResults("Fk Found! K=%u, First9=\"%u\", Last9=\"%u\", Ticks=%u\r\n", k, first, last, elapsed);
}
