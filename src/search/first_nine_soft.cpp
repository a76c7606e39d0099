// First-nine estimate in software: the same operations as the x87 estimate,
// on numbers with a 64-bit significand, each rounded to nearest (ties to
// even) as the x87 unit rounds with its precision control at 64 bits. For
// compilers whose long double is a plain double (MSVC, AArch64, Apple
// silicon), and tested against the x87 estimate on every K of the full range
// that reaches it.
//
// The product K * Log10Phi is the step that matters: near the end of the
// range one unit in its last place moves the ninth digit by about 0.03, so
// it is rounded exactly as the hardware rounds it. 2^y - 1 (F2XM1 on x87) is
// computed here from the series of e^z - 1, z = y ln 2, with 128-bit
// significands, and rounded once; the hardware is within one unit of the
// last place of that.
#include "first_nine.h"

#include "wide.h"

#include <cassert>
#include <bit>

namespace torvane::detail {

namespace {

// value = significand * 2^exponent; the significand's top bit is set, or the
// significand is 0 for zero. All values here are zero or positive.
struct Extended {
    uint64_t significand;
    int exponent;
};

// The same with a 128-bit significand, for the series.
struct Wide {
    U128 significand;
    int exponent;
};

constexpr Extended Log10Phi{0xD600DB209146DFCDull, -66};
constexpr Extended Log2Ten{0xD49A784BCD1B8AFEull, -62};
// The double 0x3FDC9F25C5BFEDD9 (the double nearest 1/sqrt(5)), exactly.
constexpr Extended InvSqrt5{(0x1C9F25C5BFEDD9ull << 11), -2 - 63};
constexpr Wide Ln2{{0xB17217F7D1CF79ABull, 0xC9E3B39803F2F6AFull}, -128};

int BitLength(uint64_t v)
{
    return 64 - std::countl_zero(v);
}

// Rounds high:low * 2^exponent to a 64-bit significand, nearest even.
Extended Round(U128 x, int exponent)
{
    if (x.high == 0) {
        if (x.low == 0)
            return {0, 0};
        const int shift = 64 - BitLength(x.low);
        return {x.low << shift, exponent - shift};
    }
    const int shift = BitLength(x.high); // bits of low dropped: 1..64
    uint64_t significand = shift == 64 ? x.high : (x.high << (64 - shift)) | (x.low >> shift);
    const uint64_t dropped = shift == 64 ? x.low : x.low & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    exponent += shift;
    if (dropped > half || (dropped == half && (significand & 1) != 0)) {
        if (++significand == 0) {
            significand = uint64_t{1} << 63;
            ++exponent;
        }
    }
    return {significand, exponent};
}

Extended FromInteger(uint64_t v)
{
    return Round({0, v}, 0);
}

Extended Multiply(Extended a, Extended b)
{
    if (a.significand == 0 || b.significand == 0)
        return {0, 0};
    return Round(Multiply64(a.significand, b.significand), a.exponent + b.exponent);
}

// The integer part (truncation); the value is below 2^32.
uint32_t Truncate(Extended x)
{
    if (x.significand == 0 || x.exponent <= -64)
        return 0;
    if (x.exponent >= 0)
        return static_cast<uint32_t>(x.significand << x.exponent);
    return static_cast<uint32_t>(x.significand >> -x.exponent);
}

// x less its integer part: exact, as on the x87 (the result has fewer
// significant bits than x).
Extended Fraction(Extended x)
{
    if (x.exponent >= 0)
        return {0, 0};
    if (x.exponent <= -64)
        return x;
    const uint64_t bits = x.significand & ((uint64_t{1} << -x.exponent) - 1);
    return Round({0, bits}, x.exponent);
}

// 1 + r for 0 <= r < 1, rounded.
Extended AddOne(Extended r)
{
    const Extended one{uint64_t{1} << 63, -63};
    if (r.significand == 0)
        return one;
    // In units of r's last place 1 is 2^oneBit, oneBit >= 64.
    const int oneBit = -r.exponent;
    if (oneBit >= 128)
        return one; // r < 2^-64, at most half a unit of 1's last place: ties go to even
    return Round({uint64_t{1} << (oneBit - 64), r.significand}, r.exponent);
}

// Wide arithmetic for the series: products keep the top 128 bits.
Wide Normalize(U128 x, int exponent)
{
    if (x.high == 0 && x.low == 0)
        return {{0, 0}, 0};
    const int shift = x.high != 0 ? 64 - BitLength(x.high) : 128 - BitLength(x.low);
    if (shift >= 64) {
        x = {x.low << (shift - 64), 0};
    } else if (shift > 0) {
        x = {(x.high << shift) | (x.low >> (64 - shift)), x.low << shift};
    }
    return {x, exponent - shift};
}

Wide WideMultiply(Wide a, Wide b)
{
    const U128 hh = Multiply64(a.significand.high, b.significand.high);
    const U128 hl = Multiply64(a.significand.high, b.significand.low);
    const U128 lh = Multiply64(a.significand.low, b.significand.high);
    const U128 ll = Multiply64(a.significand.low, b.significand.low);
    // 256-bit sum; bits below 2^64 only carry into the rest.
    uint64_t w1 = ll.high;
    uint64_t w2 = hh.low;
    uint64_t w3 = hh.high;
    const auto add = [](uint64_t& word, uint64_t v) {
        word += v;
        return word < v ? 1u : 0u;
    };
    uint64_t carry = add(w1, hl.low) + add(w1, lh.low);
    carry = add(w2, carry) + add(w2, hl.high) + add(w2, lh.high);
    w3 += carry;
    // Keep the top 128 bits of w3:w2:w1.
    return Normalize({w3, w2}, a.exponent + b.exponent + 128);
}

// a / d for a small positive integer d, truncated (32-bit limbs).
Wide WideDivide(Wide a, uint32_t d)
{
    const uint64_t limbs[4] = {a.significand.high >> 32, a.significand.high & 0xFFFFFFFFu, a.significand.low >> 32,
                               a.significand.low & 0xFFFFFFFFu};
    uint64_t quotient[4];
    uint64_t remainder = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t current = (remainder << 32) | limbs[i];
        quotient[i] = current / d;
        remainder = current % d;
    }
    return Normalize({(quotient[0] << 32) | quotient[1], (quotient[2] << 32) | quotient[3]}, a.exponent);
}

// 1 + a for 0 <= a < 1, truncated to 128 bits.
Wide WideAddOne(Wide a)
{
    const int unit = a.exponent; // a = significand * 2^unit, unit <= -128
    const int oneShift = -unit;
    if (a.significand.high == 0 && a.significand.low == 0)
        return {{uint64_t{1} << 63, 0}, -127};
    // Shift a right so that 1 sits at bit 127 (oneShift - s = 127).
    const int s = oneShift - 127;
    U128 x = a.significand;
    if (s >= 128) {
        x = {0, 0};
    } else if (s >= 64) {
        x = {0, x.high >> (s - 64)};
    } else if (s > 0) {
        x = {x.high >> s, (x.low >> s) | (x.high << (64 - s))};
    }
    x.high += uint64_t{1} << 63;
    return {x, -127};
}

// 2^y - 1 for 0 <= y < 1: z = y ln 2, then e^z - 1 = z (1 + z/2 (1 + z/3 (...))).
Extended Exp2Minus1(Extended y)
{
    if (y.significand == 0)
        return {0, 0};
    const Wide z = WideMultiply({{y.significand, 0}, y.exponent - 64}, Ln2);
    // z < 0.7: 32 terms leave the tail below 2^-128 of the result.
    Wide t{{uint64_t{1} << 63, 0}, -127}; // 1
    for (uint32_t k = 32; k >= 2; --k)
        t = WideAddOne(WideDivide(WideMultiply(z, t), k));
    const Wide result = WideMultiply(z, t);
    // Round the 128-bit significand to 64 bits.
    return Round({result.significand.high, result.significand.low}, result.exponent);
}

} // namespace

uint32_t EstimateFirst9Soft(uint32_t k)
{
    assert(k >= 1 && k < 0x80000000u);
    const Extended p = Multiply(FromInteger(k), Log10Phi);
    const Extended f = Fraction(p);
    const Extended x = Multiply(f, Log2Ten);
    const uint32_t m = Truncate(x);
    const Extended y = Fraction(x);
    Extended pow2 = AddOne(Exp2Minus1(y));
    pow2.exponent += static_cast<int>(m);
    const Extended v = Multiply(pow2, InvSqrt5);
    const bool belowOne = v.exponent + 63 < 0;
    const Extended scaled = Multiply(v, FromInteger(belowOne ? 1000000000u : 100000000u));
    return Truncate(scaled);
}

#if TORVANE_SOFT_ESTIMATE
uint32_t EstimateFirst9(uint32_t k)
{
    return EstimateFirst9Soft(k);
}
#endif

} // namespace torvane::detail
