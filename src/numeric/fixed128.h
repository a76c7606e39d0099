// Phases in 128-bit fixed point: a value mod 1 in units of 2^-128 or, read
// as two's complement, a small signed value; or, where a caller says so, a
// plain 128-bit unsigned integer. The one 128-bit type of the engine: the
// lattice's phases, reduced phases and interval ends, the first nine digits'
// listing and the floor sums' units are all carried in it. Each operation
// states how far its result may lie from the exact one.
#pragma once

#include "wide.h"

#include <cstdint>

namespace torvane::detail {

struct Fixed128 {
    uint64_t high;
    uint64_t low;
};

constexpr bool operator==(const Fixed128& a, const Fixed128& b)
{
    return a.high == b.high && a.low == b.low;
}

constexpr bool operator!=(const Fixed128& a, const Fixed128& b)
{
    return !(a == b);
}

// a < b, both read as unsigned.
constexpr bool Less(const Fixed128& a, const Fixed128& b)
{
    return a.high < b.high || (a.high == b.high && a.low < b.low);
}

constexpr bool IsZero(const Fixed128& a)
{
    return (a.high | a.low) == 0;
}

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

// |a| for a read as signed.
constexpr Fixed128 Magnitude(Fixed128 a)
{
    return IsNegative(a) ? Negate(a) : a;
}

// a * n mod 2^128, exactly.
inline Fixed128 MultiplyLow(Fixed128 a, uint64_t n)
{
    const U128 low = Multiply64(a.low, n);
    return {a.high * n + low.high, low.low};
}

// x * n mod 1 for a signed n, exactly (wrapping modulo 2^128).
inline Fixed128 MultiplyByInteger(Fixed128 x, int64_t n)
{
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const Fixed128 product = MultiplyLow(x, magnitude);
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
