// IsPandigital9: is a 32-bit value an arrangement of the digits 1..9?
//
// Three tests, cheapest first. Divisibility by 9 comes first because every
// arrangement has digit sum 45, and it alone turns away about eight values in
// nine; the scan calls this once for every K, so that order is what keeps the
// hot loop cheap. The digit loop is a fixed nine passes with no early exit, so
// the compiler unrolls it into straight multiplications by reciprocals.
#include "search.h"

namespace torvane::detail {

int32_t IsPandigital9(uint32_t value)
{
    if (value % 9u != 0)
        return 0;
    if (value < 123456789u)
        return 0;
    // Only the nine lowest digits enter the mask. A ten-digit value (at most
    // 4294967295) whose low nine digits were an arrangement would have digit
    // sum 46..49 and has already failed the test by 9.
    uint32_t mask = 0;
    for (int pass = 0; pass < 9; ++pass) {
        mask |= 1u << (value % 10u);
        value /= 10u;
    }
    return mask == 0x3FEu ? 1 : 0;
}

} // namespace torvane::detail
