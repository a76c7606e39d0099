// The public interface (include/torvane/torvane.hpp) over the certified
// roads: arguments checked, threads chosen, the walks' batches handed on.
#include "torvane/torvane.hpp"

#include "certify.h"
#include "cpus.h"
#include "fibonacci_mod.h"
#include "range.h"

#include <gmp.h>

#include <stdexcept>
#include <string>

#ifndef TORVANE_VERSION
#define TORVANE_VERSION "unknown"
#endif

namespace torvane {
namespace {

unsigned ThreadsOf(unsigned threads)
{
    return threads != 0 ? threads : detail::AvailableCpus();
}

// Below this the first nine digits come from F(k) itself (GMP), where the
// closed form's leaving out psi^k needs its own bound: F(999) has 209 digits.
constexpr uint64_t ExactBelow = 1000;

uint32_t ExactFirstNine(uint64_t k)
{
    mpz_t f;
    mpz_init(f);
    mpz_fib_ui(f, static_cast<unsigned long>(k));
    char digits[256]; // F(999) has 209 digits
    mpz_get_str(digits, 10, f);
    mpz_clear(f);
    digits[9] = '\0'; // the first nine, or the whole of a shorter one
    return static_cast<uint32_t>(std::stoul(digits));
}

} // namespace

uint64_t count_hits(uint64_t from, uint64_t below, unsigned threads)
{
    return detail::CountRange(from, below, ThreadsOf(threads)).value_or(0);
}

std::vector<Hit> hits(uint64_t from, uint64_t below, unsigned threads)
{
    std::vector<Hit> found;
    for_each_hit(
        from, below,
        [&](std::span<const Hit> batch) {
            found.insert(found.end(), batch.begin(), batch.end());
            return true;
        },
        threads);
    return found;
}

bool for_each_hit(uint64_t from, uint64_t below, const std::function<bool(std::span<const Hit> batch)>& take,
                  unsigned threads)
{
    if (!take)
        throw std::invalid_argument("torvane::for_each_hit: no function to take the hits");
    return detail::ListRange(from, below, ThreadsOf(threads),
                             [&](std::span<const Hit> batch, uint64_t) { return batch.empty() || take(batch); });
}

uint32_t first_nine(uint64_t k)
{
    if (k == 0)
        throw std::invalid_argument("torvane::first_nine: k must be at least 1 (F(0) = 0 has no leading digits)");
    if (k < ExactBelow)
        return ExactFirstNine(k);
    return detail::CertifiedFirstNine(k).first9;
}

uint32_t last_nine(uint64_t k)
{
    return detail::FibonacciModPair(k).at;
}

std::string version()
{
    return TORVANE_VERSION;
}

} // namespace torvane
