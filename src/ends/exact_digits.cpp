// Exact first nine digits of small F(K) by GMP.
#include "exact_digits.h"

#include "mp_memory.h"
#include "search.h"

#include <gmp.h>

#include <cstdlib>

namespace torvane::detail {

uint32_t ExactFirstNine(uint64_t k)
{
    return WithMpMemory(1024, [k] {
        mpz_t f;
        mpz_init(f);
        mpz_fib_ui(f, static_cast<unsigned long>(k));
        char digits[256]; // F(999) has 209 digits
        mpz_get_str(digits, 10, f);
        mpz_clear(f);
        digits[9] = '\0'; // the first nine, or the whole of a shorter one
        return static_cast<uint32_t>(std::strtoul(digits, nullptr, 10));
    });
}

const std::vector<uint64_t>& ExactFirstNineHits()
{
    static const std::vector<uint64_t> hits = [] {
        std::vector<uint64_t> found;
        for (uint64_t k = 1; k < ExactBelow; ++k)
            if (IsPandigital9(ExactFirstNine(k)))
                found.push_back(k);
        return found;
    }();
    return hits;
}

} // namespace torvane::detail
