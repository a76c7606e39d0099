// Phases in 128-bit fixed point: a value mod 1 in units of 2^-128 or, read
// as two's complement, a small signed value. The lattice count carries every
// phase, reduced phase and interval end this way; each operation states how
// far its result may lie from the exact one.
#pragma once

#include "wide.h"

#include <cstdint>

namespace torvane::detail {

struct Fixed128 {
    uint64_t high;
    uint64_t low;
};

constexpr Fixed128 Add(Fixed128 a, Fixed128 b)
{
    const uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1u : 0u), low};
}

constexpr Fixed128 Subtract(Fixed128 a, Fixed128 b)
{
    return {a.high - b.high - (a.low < b.low ? 1u : 0u), a.low - b.low};
}

constexpr Fixed128 Negate(Fixed128 a)
{
    return Subtract({0, 0}, a);
}

constexpr bool IsNegative(Fixed128 a)
{
    return (a.high >> 63) != 0;
}

// x * n mod 1, exactly (wrapping modulo 2^128).
inline Fixed128 MultiplyByInteger(Fixed128 x, int64_t n)
{
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const U128 low = Multiply64(x.low, magnitude);
    const Fixed128 product{x.high * magnitude + low.high, low.low};
    return n < 0 ? Negate(product) : product;
}

// n * x for a fraction x in [0, 1): its integer part and its fraction, exactly.
struct IntegerAndFraction {
    uint64_t integer;
    Fixed128 fraction;
};

inline IntegerAndFraction MultiplyFraction(uint64_t n, Fixed128 x)
{
    const U128 high = Multiply64(n, x.high);
    const U128 low = Multiply64(n, x.low);
    const uint64_t middle = high.low + low.high;
    return {high.high + (middle < high.low ? 1u : 0u), {middle, low.low}};
}

// frac(n * w) for a 192-bit fraction w (value = sum of word[i] 2^(-64 (i + 1))),
// to 128 bits: below the exact value by less than 2^-128.
inline Fixed128 FractionOfProduct(uint64_t n, const uint64_t (&w)[3])
{
    const U128 p0 = Multiply64(n, w[0]);
    const U128 p1 = Multiply64(n, w[1]);
    const U128 p2 = Multiply64(n, w[2]);
    const uint64_t low = p1.low + p2.high;
    return {p0.low + p1.high + (low < p1.low ? 1u : 0u), low};
}

// frac(n * w) to 192 bits, exactly.
struct Fixed192 {
    uint64_t word[3];
};

inline Fixed192 FractionOfProduct192(uint64_t n, const uint64_t (&w)[3])
{
    const U128 p0 = Multiply64(n, w[0]);
    const U128 p1 = Multiply64(n, w[1]);
    const U128 p2 = Multiply64(n, w[2]);
    const uint64_t word1 = p1.low + p2.high;
    const uint64_t carry = word1 < p1.low ? 1u : 0u;
    return {{p0.low + p1.high + carry, word1, p2.low}};
}

// floor(a * b * 2^128) for fractions a, b in [0, 1): exact but for the
// truncation, so below a * b by less than 2^-128.
inline Fixed128 MultiplyFractions(Fixed128 a, Fixed128 b)
{
    const U128 hh = Multiply64(a.high, b.high);
    const U128 hl = Multiply64(a.high, b.low);
    const U128 lh = Multiply64(a.low, b.high);
    const U128 ll = Multiply64(a.low, b.low);
    // The word of 2^-192, with its carries into the word of 2^-128.
    uint64_t carry = 0;
    uint64_t word = hl.low + lh.low;
    carry += word < hl.low ? 1u : 0u;
    const uint64_t word2 = word + ll.high;
    carry += word2 < word ? 1u : 0u;
    Fixed128 result{hh.high, hh.low};
    result = Add(result, {0, hl.high});
    result = Add(result, {0, lh.high});
    return Add(result, {0, carry});
}

// floor(x / d) for x read as unsigned, d > 0: below x / d by less than 2^-128.
inline Fixed128 DivideByInteger(Fixed128 x, uint64_t d)
{
    const Quotient64 high{x.high / d, x.high % d};
    const Quotient64 low = Divide128By64(high.remainder, x.low, d);
    return {high.quotient, low.quotient};
}

// floor(num / den * 2^128) for num < den: below num / den by less than 2^-128.
inline Fixed128 Ratio(uint64_t num, uint64_t den)
{
    const Quotient64 high = Divide128By64(num, 0, den);
    const Quotient64 low = Divide128By64(high.remainder, 0, den);
    return {high.quotient, low.quotient};
}

// floor(x * 2^(shift - 128)) for a signed x whose result fits in 64 bits;
// 0 < shift < 128. Below x by less than one unit of 2^(shift - 128).
inline int64_t ToUnits(Fixed128 x, int shift)
{
    if (shift >= 64)
        return static_cast<int64_t>(x.high) >> (shift - 64);
    return static_cast<int64_t>((x.high << (64 - shift)) | (x.low >> shift));
}

// x as a double, read as signed (for estimates, not for decisions).
inline double ToDouble(Fixed128 x)
{
    const bool negative = IsNegative(x);
    const Fixed128 magnitude = negative ? Negate(x) : x;
    const double value = (static_cast<double>(magnitude.high) + static_cast<double>(magnitude.low) * 0x1p-64) * 0x1p-64;
    return negative ? -value : value;
}

} // namespace torvane::detail
