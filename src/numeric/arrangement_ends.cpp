// The arrangements' phase ends (the method is in arrangement_ends.h).
//
// Precision, in units of 2^-128. Every step truncates; the errors:
// - a three-digit prefix's frac(log10) by MPFR at 256 bits, rounded down and
//   truncated: within 1 unit;
// - Log10Ratio's z = (n - d) / (n + d) truncated: within 1; z^2 within
//   2 z + 1 < 1.7; each power z^(2k + 1) by one more product, within e_k <=
//   e_(k-1) z^2 + 1.7 z^(2k - 1) + 1 < 1.7 (z <= 1/3); each term divided by
//   2k + 1 through the reciprocal floor(2^128 / (2k + 1)), within
//   e_k / (2k + 1) + 2 < 2.6; the terms past the first that comes out 0 sum
//   to less than 1; times 2 / ln 10 (< 0.87, itself within 1): so a ratio
//   of K terms within 0.87 (2 + 2.6 K) + 2 units. For the six-digit step (z
//   < 2^-7.9, K <= 9) 24 units; for the last (z < 2^-17.9, K <= 4) 13; for
//   any ratio the series takes (z < 1/3, K <= 40) 94 < 2^-121.4.
// - an end or a point: the prefix's three-digit part, its six-digit ratio and
//   its own ratio, within 1 + 24 + 13 = 38 units < 2^-122.7;
// - a point from its arrangement's end (Log10OfPointAbove): the end and a
//   ratio of z <= 1 / (2 p + 1) < 2^-27.9 (K <= 2, 9 units), within 47 units
//   < 2^-122.4.
// ArrangementEndError, 2^-120, has room for all of these.
#include "arrangement_ends.h"

#include "mp_memory.h"
#include "workers.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mpfr.h>
#include <stdexcept>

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

// What the series takes besides z: 2 / ln 10 and the reciprocals of its
// odd divisors. z < 1/3 ends the series before its 41st term.
constexpr int MaxTerms = 64;

struct Series {
    Fixed128 twoOverLn10;
    Fixed128 reciprocal[MaxTerms]; // floor(2^128 / (2k + 1)), k >= 1 (k = 0 unused)
};

const Series& TheSeries()
{
    static const Series series = [] {
        Series s{};
        s.twoOverLn10 = TwoOverLn10();
        for (uint64_t k = 1; k < MaxTerms; ++k)
            s.reciprocal[k] = Ratio(1, 2 * k + 1);
        return s;
    }();
    return series;
}

} // namespace

std::vector<uint32_t> ArrangementValues(unsigned threads)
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

namespace {

// The prefixes on `threads` threads.
ArrangementPrefixes MakePrefixes(unsigned threads)
{
    TheSeries(); // made once, before the workers share it
    ArrangementPrefixes made;
    made.value = ArrangementValues(threads);
    // Three-digit prefixes first, each once, from MPFR: the arrangements
    // come in runs of 720 with one three-digit prefix, and within them runs
    // of 6 with one six-digit prefix.
    constexpr uint32_t PerPrefix3 = 720, PerPrefix6 = 6;
    std::vector<Fixed128> three(1000, Fixed128{0, 0});
    ParallelFor(threads, ArrangementCount / PerPrefix3, 32, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const uint32_t p3 = made.value[PerPrefix3 * i] / 1000000;
            three[p3] = FractionOfLog10(p3);
        }
    });
    made.prefix.resize(ArrangementCount / PerPrefix6);
    ParallelFor(threads, ArrangementCount / PerPrefix6, 4096, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const uint32_t p6 = made.value[PerPrefix6 * i] / 1000;
            const uint32_t p3 = p6 / 1000;
            made.prefix[i] = Add(three[p3], Log10Ratio(p6, uint64_t{p3} * 1000));
        }
    });
    return made;
}

// log10(p + i / 2^e) = log10(1000 P) + log10((1000 P 2^e + d 2^e + i) / (1000 P 2^e))
// for p = 1000 P + d: the prefix, then one ratio.
Fixed128 PointFrom(uint32_t p, const Fixed128& prefix, uint64_t i, int e)
{
    assert(e >= 0 && e <= 20 && i <= (uint64_t{1} << e));
    const uint64_t base = uint64_t{p / 1000} * 1000 << e;
    const uint64_t n = base + (uint64_t{p % 1000} << e) + i;
    return Add(prefix, Log10Ratio(n, base));
}

} // namespace

const ArrangementPrefixes& TheArrangementPrefixes(unsigned threads)
{
    static const ArrangementPrefixes prefixes = MakePrefixes(std::max(1u, threads));
    return prefixes;
}

ArrangementEnds MakeArrangementEnds(unsigned threads)
{
    const ArrangementPrefixes& prefixes = TheArrangementPrefixes(threads);
    ArrangementEnds ends;
    ends.value = prefixes.value;
    ends.prefix = prefixes.prefix;
    ends.low.resize(ArrangementCount);
    ends.high.resize(ArrangementCount);
    ParallelFor(threads, ArrangementCount, 16384, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            ends.low[i] = Log10OfPoint(prefixes, static_cast<uint32_t>(i), 0, 0);
            ends.high[i] = Log10OfPoint(prefixes, static_cast<uint32_t>(i), 1, 0);
        }
    });
    return ends;
}

// With z = (n - d) / (n + d), log10(n / d) = (2 / ln 10) atanh z and
// atanh z = z + z^3 / 3 + z^5 / 5 + ..., to the first term that comes out 0
// (the bound is at the top of this file).
Fixed128 Log10Ratio(uint64_t n, uint64_t d)
{
    assert(d < n && n - d < d && n + d > n);
    const Series& series = TheSeries();
    const Fixed128 z = Ratio(n - d, n + d);
    const Fixed128 z2 = MultiplyFractions(z, z);
    Fixed128 sum = z;
    Fixed128 term = z;
    for (int k = 1;; ++k) {
        term = MultiplyFractions(term, z2);
        if (IsZero(term))
            break;
        if (k >= MaxTerms)
            throw std::logic_error("log10 ratio: a series past its terms");
        sum = Add(sum, MultiplyFractions(term, series.reciprocal[k]));
    }
    return MultiplyFractions(sum, series.twoOverLn10);
}

Fixed128 Log10OfPoint(const ArrangementEnds& ends, uint32_t index, uint64_t i, int e)
{
    return PointFrom(ends.value[index], ends.prefix[index / 6], i, e);
}

Fixed128 Log10OfPoint(const ArrangementPrefixes& prefixes, uint32_t index, uint64_t i, int e)
{
    return PointFrom(prefixes.value[index], prefixes.prefix[index / 6], i, e);
}

Fixed128 Log10OfPointAbove(const ArrangementPrefixes& prefixes, uint32_t index, Fixed128 low, uint64_t i, int e)
{
    assert(e >= 0 && e <= 20 && i > 0 && i <= (uint64_t{1} << e));
    const uint64_t base = uint64_t{prefixes.value[index]} << e;
    return Add(low, Log10Ratio(base + i, base));
}

double FirstNineDensity()
{
    static const double density = [] {
        long double sum = 0;
        for (const uint32_t p : ArrangementValues(1))
            sum += std::log1p(1.0L / p);
        return static_cast<double>(sum / std::log(10.0L));
    }();
    return density;
}

} // namespace torvane::detail
