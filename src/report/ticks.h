// The millisecond tick source: a 32-bit count that wraps modulo 2^32, as the
// Win32 tick counter does. Intervals are differences taken modulo 2^32.
#pragma once

#include <cstdint>

namespace torvane::report {

// Milliseconds on a monotonic clock, truncated to 32 bits.
uint32_t ReadTickCount();

} // namespace torvane::report
