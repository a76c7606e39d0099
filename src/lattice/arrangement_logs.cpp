// frac(log10 x) at the ends of the 9! digit intervals, in 128-bit fixed
// point, three digits at a time: MPFR for the 504 three-digit prefixes, then
// log10(P * 1000 + d) = log10(P) + 3 + log10(1 + d / (1000 P)) for the 60,480
// six-digit prefixes and the nine-digit values, the last term by the series
// of atanh, which converges fast here (z < 0.0041, then z < 4.1e-6). The
// 725,760 ends take about 60 ms, where MPFR's own logarithm takes seconds.
#include "arrangement_logs.h"

#include "mp_memory.h"
#include "workers.h"

#include <algorithm>
#include <cassert>
#include <mpfr.h>

namespace torvane::detail {
namespace {

// floor(x * 2^128) for 0 <= x < 1 held in MPFR: exact, a word at a time
// (each product by 2^64, floor and difference is exact at x's precision).
Fixed128 FromMpfr(const mpfr_t x)
{
    mpfr_t scaled, part;
    mpfr_inits2(mpfr_get_prec(x), scaled, part, static_cast<mpfr_ptr>(nullptr));
    mpfr_set(scaled, x, MPFR_RNDN);
    uint64_t words[2];
    for (uint64_t& word : words) {
        mpfr_mul_2ui(scaled, scaled, 64, MPFR_RNDN);
        mpfr_floor(part, scaled);
        word = mpfr_get_uj(part, MPFR_RNDN);
        mpfr_sub(scaled, scaled, part, MPFR_RNDN);
    }
    mpfr_clears(scaled, part, static_cast<mpfr_ptr>(nullptr));
    return {words[0], words[1]};
}

// 2 / ln 10 in 128-bit fixed point, below it by less than 2^-128 + 2^-190.
// (These calls run on the caller's thread and on the workers, each in an
// MpSection: mp_memory.h.)
Fixed128 TwoOverLn10()
{
    return WithMpMemory(256, [] {
        mpfr_t x;
        mpfr_init2(x, 256);
        mpfr_log_ui(x, 10, MPFR_RNDU);
        mpfr_ui_div(x, 2, x, MPFR_RNDD);
        const Fixed128 result = FromMpfr(x);
        mpfr_clear(x);
        return result;
    });
}

// frac(log10 n) for 100 <= n < 1000, below it by less than 2^-128 + 2^-190.
Fixed128 FractionOfLog10(uint32_t n)
{
    return WithMpMemory(256, [n] {
        mpfr_t x;
        mpfr_init2(x, 256);
        mpfr_set_ui(x, n, MPFR_RNDN);
        mpfr_log10(x, x, MPFR_RNDD);
        mpfr_sub_ui(x, x, 2, MPFR_RNDD);
        const Fixed128 result = FromMpfr(x);
        mpfr_clear(x);
        return result;
    });
}

// The arrangements of 1..9 in increasing order: those of each first digit,
// 8! of them, on a thread of their own.
std::vector<uint32_t> Arrangements(unsigned threads)
{
    constexpr uint32_t PerFirstDigit = ArrangementCount / 9;
    std::vector<uint32_t> values(ArrangementCount);
    ParallelFor(threads, 9, 1, [&](size_t begin, size_t end) {
        for (size_t first = begin; first < end; ++first) {
            // Digits as numbers, not characters: g++ 12 for AArch64 takes
            // next_permutation on a char array for writes past its end.
            uint32_t digits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
            std::rotate(digits, digits + first, digits + first + 1); // the first digit, then the rest in order
            uint32_t* out = values.data() + first * PerFirstDigit;
            do {
                uint32_t value = 0;
                for (int i = 0; i < 9; ++i)
                    value = value * 10 + digits[i];
                *out++ = value;
            } while (std::next_permutation(digits + 1, digits + 9));
        }
    });
    return values;
}

} // namespace

ArrangementLogs MakeArrangementLogs(unsigned threads)
{
    ArrangementLogs logs;
    logs.value = Arrangements(threads);
    // Three-digit prefixes first, each once, from MPFR.
    std::vector<Fixed128> three(1000, Fixed128{0, 0});
    ParallelFor(threads, ArrangementCount / 720, 32, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const uint32_t p3 = logs.value[720 * i] / 1000000;
            three[p3] = FractionOfLog10(p3);
        }
    });
    logs.prefix.resize(ArrangementCount / 6);
    ParallelFor(threads, ArrangementCount / 6, 4096, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const uint32_t p6 = logs.value[6 * i] / 1000;
            const uint32_t p3 = p6 / 1000;
            logs.prefix[i] = Add(three[p3], Log10Ratio(p6, uint64_t{p3} * 1000));
        }
    });
    logs.low.resize(ArrangementCount);
    logs.high.resize(ArrangementCount);
    ParallelFor(threads, ArrangementCount, 16384, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            logs.low[i] = Log10OfPoint(logs, static_cast<uint32_t>(i), 0, 0);
            logs.high[i] = Log10OfPoint(logs, static_cast<uint32_t>(i), 1, 0);
        }
    });
    return logs;
}

// With z = (n - d) / (n + d), log10(n / d) = (2 / ln 10) atanh z and
// atanh z = z + z^3 / 3 + z^5 / 5 + ... Every step truncates, and every
// input is below its exact value, so the result is below the exact one:
// z by less than 2^-128, z^2 by less than 2^-126, each term (divided by
// its k) by less than 2^-125 (the errors of z and z^2 shrink with the
// powers of z < 1/2), the terms dropped once one becomes 0 sum to less than
// 2^-125, and the product by 2 / ln 10 adds 2^-127: for up to 20 terms, well
// below 2^-120 in all.
Fixed128 Log10Ratio(uint64_t n, uint64_t d)
{
    assert(d < n && n - d < d && n + d > n);
    static const Fixed128 twoOverLn10 = TwoOverLn10();
    const Fixed128 z = Ratio(n - d, n + d);
    const Fixed128 z2 = MultiplyFractions(z, z);
    Fixed128 sum = z;
    Fixed128 term = z;
    for (uint64_t k = 3;; k += 2) {
        term = MultiplyFractions(term, z2);
        if (term.high == 0 && term.low == 0)
            break;
        sum = Add(sum, DivideByInteger(term, k));
    }
    return MultiplyFractions(sum, twoOverLn10);
}

// log10(p + i / 2^e) = log10(1000 P) + log10((1000 P 2^e + d 2^e + i) / (1000 P 2^e))
// for p = 1000 P + d: the prefix within 2^-119.9 (its three-digit part and
// one ratio), the ratio within 2^-120, so within 2^-118.9 in all.
Fixed128 Log10OfPoint(const ArrangementLogs& logs, uint32_t index, uint64_t i, int e)
{
    assert(e >= 0 && e <= 20 && i <= (uint64_t{1} << e));
    const uint32_t p = logs.value[index];
    const uint64_t base = uint64_t{p / 1000} * 1000 << e;
    const uint64_t n = base + (uint64_t{p % 1000} << e) + i;
    return Add(logs.prefix[index / 6], Log10Ratio(n, base));
}

} // namespace torvane::detail
