// The first-nine estimate: the leading nine decimal digits of F(k) from the
// closed form F(k) ~ phi^k / sqrt(5), taken through log10.
#pragma once

#include <cstdint>

// Leading nine digits of phi^k / sqrt(5) as a nine-digit integer (truncated).
// Every operation carries a 64-bit significand and rounds to nearest, whatever
// the caller's rounding mode, which is left as it was. 1 <= k <= 2^31 - 1.
uint32_t EstimateFirst9(uint32_t k);
