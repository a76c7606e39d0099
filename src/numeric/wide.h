// 128-bit unsigned products and quotients on any compiler: the helpers where
// compilers differ, so the arithmetic built on them is written once.
#pragma once

#include <cstdint>

#if defined(_MSC_VER) && defined(_M_X64) && !defined(__clang__)
#include <intrin.h>
#endif

namespace torvane::detail {

struct U128 {
    uint64_t high;
    uint64_t low;
};

// a * b exactly.
inline U128 Multiply64(uint64_t a, uint64_t b)
{
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#elif defined(_MSC_VER) && defined(_M_X64)
    uint64_t high;
    const uint64_t low = _umul128(a, b, &high);
    return {high, low};
#else
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
#endif
}

// floor((high * 2^64 + low) / divisor) and its remainder, for high < divisor
// (so that the quotient fits in 64 bits).
struct Quotient64 {
    uint64_t quotient;
    uint64_t remainder;
};

inline Quotient64 Divide128By64(uint64_t high, uint64_t low, uint64_t divisor)
{
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 n = (static_cast<unsigned __int128>(high) << 64) | low;
    return {static_cast<uint64_t>(n / divisor), static_cast<uint64_t>(n % divisor)};
#elif defined(_MSC_VER) && defined(_M_X64) && _MSC_VER >= 1920
    uint64_t remainder;
    const uint64_t quotient = _udiv128(high, low, divisor, &remainder);
    return {quotient, remainder};
#else
    // Bit by bit: slow, and only where the compiler offers neither.
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (high >> 63) != 0;
        high = (high << 1) | ((low >> bit) & 1u);
        quotient <<= 1;
        if (carry || high >= divisor) {
            high -= divisor;
            quotient |= 1u;
        }
    }
    return {quotient, high};
#endif
}

} // namespace torvane::detail
