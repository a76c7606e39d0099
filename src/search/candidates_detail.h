// The listing's inner steps, for its tests: the marked steps, the digit
// progressions and the congruence solver that candidates.cpp runs.
#pragma once

#include <cstdint>

namespace torvane::detail {

// Every marked step s < P (last six digits six different digits 1..9):
// writes them to out in increasing order if there are at most capacity of
// them, and returns their number.
uint32_t ListMarkedSteps(uint32_t* out, uint32_t capacity);

// (start + n * step) mod 1000 for n = 0, 1, 2, ...
struct DigitProgression {
    uint32_t start;
    uint32_t step;
};

// Digits 4-6 of F(u + 1500 v), v >= 0, as a progression in v. u < 1500.
DigitProgression MiddleDigitsOf(uint32_t u);

// Digits 7-9 of F(s + q P), q >= 0, as a progression in q. s < P.
DigitProgression TopDigitsOf(uint32_t s);

// Every x < 1000 with x * d = r (mod 1000): x = first + j * step for
// j < count; count is 0 when there is none. d, r < 1000.
struct CongruenceSolutions {
    uint32_t first;
    uint32_t step;
    uint32_t count;
};
CongruenceSolutions SolveModThousand(uint32_t d, uint32_t r);

} // namespace torvane::detail
