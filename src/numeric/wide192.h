// 192-bit unsigned integers in three 64-bit words, least significant first,
// on the 64-bit products of wide.h: the exact arithmetic of the one-ended
// counts, whose rotation is log10(phi) as a fraction of 2^192, and of the
// lattice's beta = frac(T log10 phi). Only what they need: sums,
// differences, comparisons, products by one word, the top 128 bits as a
// Fixed128 (fixed128.h) and a double for estimates.
#pragma once

#include "fixed128.h"
#include "wide.h"

#include <cmath>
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

// The 192-bit fraction held as three words most significant first (value
// = sum of word[i] 2^(-64 (i + 1)), as first_nine.h holds log10(phi)), as a
// U192 of units of 2^-192.
constexpr U192 FromMostSignificantFirst(const uint64_t (&word)[3])
{
    return {{word[2], word[1], word[0]}};
}

// The top 128 bits of a 192-bit fraction: floor(a / 2^64).
constexpr Fixed128 Top128(const U192& a)
{
    return {a.w[2], a.w[1]};
}

// frac(n * w) for a 192-bit fraction w, to 128 bits: below the exact value
// by less than 2^-128.
inline Fixed128 FractionOfProduct(uint64_t n, const U192& w)
{
    return Top128(MultiplyLow(w, n));
}

// a as a double, truncated to its top 53 bits (as GMP's mpz_get_d does): for
// estimates only.
inline double TruncatedToDouble(const U192& a)
{
    int top = 191;
    while (top >= 0 && ((a.w[top / 64] >> (top % 64)) & 1u) == 0)
        --top;
    if (top < 53)
        return static_cast<double>(a.w[0]); // exact
    // The 53 bits from `top` down, as an integer, then scaled.
    const int shift = top - 52;
    uint64_t bits = 0;
    for (int i = 0; i < 53; ++i) {
        const int bit = shift + i;
        bits |= ((a.w[bit / 64] >> (bit % 64)) & 1u) << i;
    }
    return std::ldexp(static_cast<double>(bits), shift);
}

} // namespace torvane::detail
