// The plain scan: one K at a time, exactly as the search is defined.
//
// Per K: one addition, one compare-and-subtract and one IsPandigital9, which
// turns most values away at its test by 9. Only the ~3.8 in 10,000 K whose
// last nine digits pass pay for the first-nine estimate. This is the
// reference every faster kernel is tested against.
#include "scan_plain.h"

#include "fibonacci_mod.h"
#include "first_nine.h"
#include "report.h"
#include "search.h"
#include "ticks.h"

void ScanRangePlain(uint32_t firstK, uint32_t lastK, uint32_t last, uint32_t previous, uint32_t* tickMark)
{
    uint32_t k = firstK;
    do {
        StepLastNine(last, previous);
        if (IsPandigital9(last)) {
            const uint32_t first = EstimateFirst9(k);
            if (IsPandigital9(first))
                PrintReportLine(tickMark, k, first, last);
        }
        ++k;
    } while (k <= lastK);
}

void ScanFibonacciPlain(uint32_t limit)
{
    uint32_t tickMark = ReadTickCount();
    // K = 1 is examined whatever the limit.
    const uint32_t lastK = limit > 1 ? limit - 1 : 1;
    ScanRangePlain(1, lastK, 0, 1, &tickMark); // F(0) = 0, and F(-1) = 1 makes F(1) = 0 + 1
}
