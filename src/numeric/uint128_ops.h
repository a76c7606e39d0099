// The engine's helpers on torvane::uint128 (uint128.hpp), K and counts past
// 2^64: what the public type leaves out (doubles both ways, bit lengths,
// the 64-bit words), written once so that code on it reads the same with
// the compiler's unsigned __int128 and with uint128_words.
#pragma once

#include "torvane/uint128.hpp"

#include <cmath>
#include <cstdint>

namespace torvane::detail {

using torvane::uint128;

// 2^64 - 1 as a uint128: the largest K of a 64-bit call's range is one below.
inline constexpr uint128 Max64 = uint128{UINT64_MAX};

constexpr bool Fits64(uint128 v)
{
    return high_word(v) == 0;
}

// v as a double, rounded (for estimates, never for decisions).
inline double ToDouble(uint128 v)
{
    return static_cast<double>(high_word(v)) * 0x1p64 + static_cast<double>(low_word(v));
}

// floor(x) for a double x, 0 for x <= 0 (or not a number), 2^128 - 1 for x
// at or past 2^128.
inline uint128 FromDouble(double x)
{
    if (!(x > 0))
        return 0;
    if (x >= 0x1p128)
        return uint128_max;
    const double high = std::floor(x * 0x1p-64);
    const double low = x - high * 0x1p64; // exact: x and high 2^64 share their top bits
    return make_uint128(static_cast<uint64_t>(high), low > 0 ? static_cast<uint64_t>(low) : 0);
}

// The number of bits of v (0 for 0).
constexpr int BitLength(uint128 v)
{
    int bits = 0;
    for (; v != 0; v >>= 1)
        ++bits;
    return bits;
}

// a + b, or 2^128 - 1 where it would pass it.
constexpr uint128 SaturatingAdd(uint128 a, uint128 b)
{
    return a > uint128_max - b ? uint128_max : a + b;
}

} // namespace torvane::detail
