// 192-bit unsigned integers in three 64-bit words, least significant first,
// on the 64-bit products of wide.h: the exact arithmetic of the one-ended
// counts, whose rotation is log10(phi) as a fraction of 2^192. Only what the
// counts and listings need: sums, differences, comparisons, products by one
// word, and 128-bit helpers for the listings' phases.
#pragma once

#include "wide.h"

#include <cstdint>

namespace torvane::detail {

struct U192 {
    uint64_t w[3]; // value = w[0] + w[1] 2^64 + w[2] 2^128
};

constexpr bool operator==(const U192& a, const U192& b)
{
    return a.w[0] == b.w[0] && a.w[1] == b.w[1] && a.w[2] == b.w[2];
}

constexpr bool Less(const U192& a, const U192& b)
{
    if (a.w[2] != b.w[2])
        return a.w[2] < b.w[2];
    if (a.w[1] != b.w[1])
        return a.w[1] < b.w[1];
    return a.w[0] < b.w[0];
}

// a + b mod 2^192; *carry (if given) the bit carried out.
constexpr U192 Add(const U192& a, const U192& b, uint64_t* carry = nullptr)
{
    U192 r{};
    uint64_t c = 0;
    for (int i = 0; i < 3; ++i) {
        const uint64_t s = a.w[i] + c;
        const uint64_t c1 = s < c ? 1u : 0u;
        r.w[i] = s + b.w[i];
        c = c1 + (r.w[i] < s ? 1u : 0u);
    }
    if (carry != nullptr)
        *carry = c;
    return r;
}

// a - b mod 2^192; *borrow (if given) 1 when b > a.
constexpr U192 Subtract(const U192& a, const U192& b, uint64_t* borrow = nullptr)
{
    U192 r{};
    uint64_t c = 0;
    for (int i = 0; i < 3; ++i) {
        const uint64_t d = a.w[i] - b.w[i];
        const uint64_t c1 = a.w[i] < b.w[i] ? 1u : 0u;
        r.w[i] = d - c;
        c = c1 + (d < c ? 1u : 0u);
    }
    if (borrow != nullptr)
        *borrow = c;
    return r;
}

// a * n mod 2^192.
inline U192 MultiplyLow(const U192& a, uint64_t n)
{
    const U128 p0 = Multiply64(a.w[0], n);
    const U128 p1 = Multiply64(a.w[1], n);
    const uint64_t w1 = p0.high + p1.low;
    return {{p0.low, w1, a.w[2] * n + p1.high + (w1 < p0.high ? 1u : 0u)}};
}

// a * n exactly: the low 192 bits and the word above them.
struct U256 {
    U192 low;
    uint64_t high;
};

inline U256 Multiply(const U192& a, uint64_t n)
{
    const U128 p0 = Multiply64(a.w[0], n);
    const U128 p1 = Multiply64(a.w[1], n);
    const U128 p2 = Multiply64(a.w[2], n);
    U192 low{{p0.low, p0.high + p1.low, 0}};
    const uint64_t c1 = low.w[1] < p0.high ? 1u : 0u;
    const uint64_t s2 = p1.high + c1;
    low.w[2] = s2 + p2.low;
    const uint64_t c2 = (s2 < c1 ? 1u : 0u) + (low.w[2] < s2 ? 1u : 0u);
    return {low, p2.high + c2};
}

// The value as a double, rounded down a little (for estimates only).
inline double ToDouble(const U192& a)
{
    constexpr double Two64 = 18446744073709551616.0;
    return (static_cast<double>(a.w[2]) * Two64 + static_cast<double>(a.w[1])) * Two64 + static_cast<double>(a.w[0]);
}

// ---------------------------------------------------------------------------
// 128-bit words for the listings' phases (units of 2^-128 of a turn).
// ---------------------------------------------------------------------------

struct W128 {
    uint64_t high;
    uint64_t low;
};

constexpr bool operator==(const W128& a, const W128& b)
{
    return a.high == b.high && a.low == b.low;
}

constexpr bool Less(const W128& a, const W128& b)
{
    return a.high < b.high || (a.high == b.high && a.low < b.low);
}

constexpr W128 Add(const W128& a, const W128& b)
{
    const uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1u : 0u), low};
}

constexpr W128 Subtract(const W128& a, const W128& b)
{
    return {a.high - b.high - (a.low < b.low ? 1u : 0u), a.low - b.low};
}

// a * n mod 2^128.
inline W128 MultiplyLow(const W128& a, uint64_t n)
{
    const U128 low = Multiply64(a.low, n);
    return {a.high * n + low.high, low.low};
}

// floor(a * b / 2^128) for 128-bit fractions: below the exact product by
// less than 2 units.
inline W128 MultiplyHigh(const W128& a, const W128& b)
{
    const U128 hh = Multiply64(a.high, b.high);
    const U128 hl = Multiply64(a.high, b.low);
    const U128 lh = Multiply64(a.low, b.high);
    const uint64_t middle = hh.low + hl.high;
    const uint64_t carry = middle < hh.low ? 1u : 0u;
    const uint64_t sum = middle + lh.high;
    return {hh.high + carry + (sum < middle ? 1u : 0u), sum};
}

// n * x for a 128-bit fraction x: the integer part and the fraction, exactly.
struct WholeAndFraction {
    uint64_t whole;
    W128 fraction;
};

inline WholeAndFraction MultiplyFraction(uint64_t n, const W128& x)
{
    const U128 high = Multiply64(n, x.high);
    const U128 low = Multiply64(n, x.low);
    const uint64_t middle = high.low + low.high;
    return {high.high + (middle < high.low ? 1u : 0u), {middle, low.low}};
}

} // namespace torvane::detail
