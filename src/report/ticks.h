// The millisecond tick source: a 32-bit count that wraps modulo 2^32, as the
// Win32 tick counter does. Intervals are differences taken modulo 2^32.
#pragma once

#include <cstdint>

namespace torvane::report {

// Milliseconds on a monotonic clock, truncated to 32 bits.
uint32_t ReadTickCount();

// A report line's Ticks: the milliseconds since *mark, modulo 2^32; the mark
// moves to now, so that the time spent printing counts toward the next.
inline uint32_t TicksSince(uint32_t* mark)
{
    const uint32_t now = ReadTickCount();
    const uint32_t elapsed = now - *mark;
    *mark = now;
    return elapsed;
}

} // namespace torvane::report
