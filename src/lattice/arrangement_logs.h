// The phases at which the first nine digits change: frac(log10 x) for every
// arrangement p of 1..9 and for p + 1, and for points p + i / 2^e between
// them, in 128-bit fixed point. F(K)'s first nine digits are p exactly when
// its phase lies in [frac(log10 p), frac(log10 (p + 1))).
#pragma once

#include "fixed128.h"
#include "pages.h"

#include <cstdint>
#include <vector>

namespace torvane::detail {

constexpr uint32_t ArrangementCount = 362880; // 9!

// Every value here lies within LogError of the exact one.
inline constexpr double LogError = 0x1p-118;

struct ArrangementLogs {
    std::vector<uint32_t> value;   // the arrangements, increasing
    BigVector<Fixed128> low;       // frac(log10 p)
    BigVector<Fixed128> high;      // frac(log10 (p + 1))
    std::vector<Fixed128> prefix;  // frac(log10 P) for the six-digit prefix P of value[6 i .. 6 i + 5]
};

// About 100 ms of work, shared among `threads`, and 14 MB: made afresh by
// each walk that needs it.
ArrangementLogs MakeArrangementLogs(unsigned threads);

// frac(log10 (p + i / 2^e)) for the arrangement of the given index,
// 0 <= i <= 2^e, e <= 20.
Fixed128 Log10OfPoint(const ArrangementLogs& logs, uint32_t index, uint64_t i, int e);

// log10(n / d) for d < n < 2 d, n + d < 2^64: atanh's series, within
// 2^-120 of the exact value.
Fixed128 Log10Ratio(uint64_t n, uint64_t d);

} // namespace torvane::detail
