// The report module on POSIX: CLOCK_MONOTONIC in milliseconds, kept modulo
// 2^32 so that intervals wrap exactly like the Win32 tick counter's; standard
// output has no text mode here.
#include "report.h"
#include "ticks.h"

#include <time.h>

namespace torvane::report {

uint32_t ReadTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void UseBinaryOutput() {}

} // namespace torvane::report
