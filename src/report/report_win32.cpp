// The report module on Windows: the system's own 32-bit millisecond tick
// counter, and standard output in binary mode, so that the report lines'
// CR LF reach a redirected file as they are (a text-mode stream would write
// CR CR LF) and the bytes are the same as on every other host.
#include "report.h"
#include "ticks.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace torvane::report {

uint32_t ReadTickCount()
{
    return GetTickCount();
}

void UseBinaryOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace torvane::report
