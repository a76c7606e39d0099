// The plain scan: one K at a time, exactly as the search is defined.
//
// Per K: one addition, one compare-and-subtract and one IsPandigital9, which
// turns most values away at its test by 9. Only the ~3.8 in 10,000 K whose
// last nine digits pass pay for the first-nine estimate.
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "report.h"
#include "search.h"
#include "ticks.h"

void ScanFibonacciPlain(uint32_t limit)
{
    uint32_t tickMark = ReadTickCount();
    uint32_t last = 0;     // F(0)
    uint32_t previous = 1; // F(-1), so that K = 1 yields 0 + 1
    uint32_t k = 1;
    do {
        StepLastNine(last, previous);
        if (IsPandigital9(last)) {
            const uint32_t first = EstimateFirst9(k);
            if (IsPandigital9(first))
                PrintReportLine(&tickMark, k, first, last);
        }
        ++k;
    } while (k < limit);
}
