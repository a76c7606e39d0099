// Whether the test program is built under a sanitizer (AddressSanitizer,
// UndefinedBehaviorSanitizer, ThreadSanitizer: TORVANE_SANITIZE). The
// sanitizers slow the arithmetic five to fifteen times, and what they look
// for, a fault of memory, of undefined behaviour or between threads, shows
// on a path whenever the path is walked, not after many walks of it; so the
// heaviest cross-checks take a shorter table of cases there, each kind of
// case still in it. The builds without sanitizers run the tables whole.
#pragma once

#ifndef TORVANE_TEST_SANITIZED
#define TORVANE_TEST_SANITIZED 0
#endif

namespace torvane::test {

inline constexpr bool Sanitized = TORVANE_TEST_SANITIZED != 0;

} // namespace torvane::test
