// The arrangements' phase ends (the method is in arrangement_ends.h).
//
// Precision, in units of 2^-128 (each step's bound, then the sum):
// - a three-digit prefix's log10 by MPFR at 256 bits, rounded to 128 bits:
//   within 1 unit;
// - s = (n - d) / (n + d) truncated: within 1; s^2 and every further power
//   and term by MultiplyHigh (below by less than 2 each, the powers' own
//   errors shrinking with them since s < 2^-7.9): the sum of nine terms
//   within 1 + 9 * 4 = 37; times 2 log10(e) (< 1, itself within 1): within
//   37 + 2 = 39; the series' tail past s^17 / 17 below 2^-134;
// - the second step the same with four terms: within 1 + 4 * 4 + 2 = 19.
// In all below 1 + 39 + 19 = 59 units < 2^-122: EndError, 2^-120, has room.
#include "arrangement_ends.h"

#include "workers.h"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace torvane::detail {
namespace {

constexpr W128 Zero{0, 0};

// floor(2^128 / d), d >= 2.
W128 Reciprocal(uint64_t d)
{
    const Quotient64 high = Divide128By64(1, 0, d);
    return {high.quotient, Divide128By64(high.remainder, 0, d).quotient};
}

// x * 2^128 rounded to nearest, for 0 <= x < 1 held by MPFR.
W128 ToFixed(mpfr_t x)
{
    mpz_t z;
    mpz_init(z);
    mpfr_t scaled;
    mpfr_init2(scaled, mpfr_get_prec(x));
    mpfr_mul_2ui(scaled, x, 128, MPFR_RNDN);
    mpfr_get_z(z, scaled, MPFR_RNDN);
    uint64_t words[2] = {0, 0};
    size_t count = 0;
    mpz_export(words, &count, -1, sizeof(uint64_t), 0, 0, z);
    mpfr_clear(scaled);
    mpz_clear(z);
    return {words[1], words[0]};
}

struct Series {
    W128 twoLog10E;       // 2 log10(e)
    W128 reciprocal[10];  // floor(2^128 / (2k + 1)), k = 0..9 (k = 0 unused)
};

Series MakeSeries()
{
    Series series{};
    mpfr_t x;
    mpfr_init2(x, 256);
    mpfr_set_ui(x, 1, MPFR_RNDN);
    mpfr_exp(x, x, MPFR_RNDN);
    mpfr_log10(x, x, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 1, MPFR_RNDN);
    series.twoLog10E = ToFixed(x);
    mpfr_clear(x);
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    for (uint64_t k = 1; k < 10; ++k)
        series.reciprocal[k] = Reciprocal(2 * k + 1);
    return series;
}

// log10(n / d) for d < n, n - d < n + d < 2^63: 2 atanh(s) log10(e), s =
// (n - d) / (n + d), to the term s^(2 terms + 1) / (2 terms + 1).
W128 Log10Ratio(const Series& series, uint64_t n, uint64_t d, int terms)
{
    const uint64_t numerator = n - d, denominator = n + d;
    const Quotient64 high = Divide128By64(numerator, 0, denominator);
    const W128 s{high.quotient, Divide128By64(high.remainder, 0, denominator).quotient};
    const W128 s2 = MultiplyHigh(s, s);
    W128 power = s;
    W128 sum = s;
    for (int k = 1; k <= terms; ++k) {
        power = MultiplyHigh(power, s2);
        sum = Add(sum, MultiplyHigh(power, series.reciprocal[k]));
    }
    return MultiplyHigh(sum, series.twoLog10E);
}

} // namespace

std::vector<uint32_t> ListArrangements()
{
    std::vector<uint32_t> values;
    values.reserve(Arrangements);
    int digits[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    do {
        uint32_t v = 0;
        for (const int d : digits)
            v = v * 10 + static_cast<uint32_t>(d);
        values.push_back(v);
    } while (std::next_permutation(digits, digits + 9));
    return values;
}

ArrangementEnds MakeArrangementEnds(unsigned threads)
{
    static const Series series = MakeSeries();
    ArrangementEnds ends;
    ends.value = ListArrangements();
    ends.low.assign(Arrangements, Zero);
    ends.high.assign(Arrangements, Zero);
    // The arrangements come in runs of 720 with one three-digit prefix, and
    // within them runs of 6 with one six-digit prefix.
    constexpr uint32_t PerPrefix3 = 720, PerPrefix6 = 6;
    ParallelFor(threads, Arrangements / PerPrefix3, 8, [&](size_t begin, size_t end) {
        mpfr_t x;
        mpfr_init2(x, 256);
        for (size_t group = begin; group < end; ++group) {
            const uint32_t first = static_cast<uint32_t>(group) * PerPrefix3;
            const uint64_t prefix3 = ends.value[first] / 1000000;
            // frac(log10(prefix3 * 10^6)) = log10(prefix3) - 2.
            mpfr_set_ui(x, static_cast<unsigned long>(prefix3), MPFR_RNDN);
            mpfr_log10(x, x, MPFR_RNDN);
            mpfr_sub_ui(x, x, 2, MPFR_RNDN);
            const W128 log3 = ToFixed(x);
            for (uint32_t i = first; i < first + PerPrefix3; i += PerPrefix6) {
                const uint64_t base6 = ends.value[i] / 1000 * 1000;
                const W128 log6 = Add(log3, Log10Ratio(series, base6, prefix3 * 1000000, 9));
                for (uint32_t j = i; j < i + PerPrefix6; ++j) {
                    const uint64_t p = ends.value[j];
                    ends.low[j] = Add(log6, Log10Ratio(series, p, base6, 4));
                    ends.high[j] = Add(log6, Log10Ratio(series, p + 1, base6, 4));
                }
            }
        }
        mpfr_clear(x);
        mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
        mpfr_mp_memory_cleanup();
    });
    return ends;
}

double FirstNineDensity()
{
    static const double density = [] {
        long double sum = 0;
        for (const uint32_t p : ListArrangements())
            sum += std::log1p(1.0L / p);
        return static_cast<double>(sum / std::log(10.0L));
    }();
    return density;
}

} // namespace torvane::detail
