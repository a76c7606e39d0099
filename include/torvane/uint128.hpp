// torvane::uint128: the library's K and counts past 2^64, 0 to 2^128 - 1.
// It is the compiler's unsigned __int128 where there is one (g++ and clang
// on 64-bit targets), else torvane::uint128_words, a class of two 64-bit
// words with the arithmetic of an unsigned integer (MSVC, 32-bit targets).
// Either way it converts from every integer type implicitly (a negative one
// modulo 2^128, as the built-in conversions do) and to them only
// explicitly (static_cast, keeping the low bits). Both are plain values,
// safe to copy between threads. C++17 and later.
//
//   torvane::uint128 k = torvane::uint128{1} << 100;
//   uint64_t high = torvane::high_word(k), low = torvane::low_word(k);
//   k == torvane::make_uint128(high, low);   // true
//
// torvane.hpp adds torvane::to_string(uint128) and torvane::parse_uint128.
#pragma once

#include <cstdint>
#include <type_traits>

namespace torvane {

// An unsigned 128-bit integer of two 64-bit words, in plain C++: +, -, *,
// / and % (modulo 2^128; division by zero is the caller's error, as for the
// built-in types), the bitwise operators, shifts by 0 to 127 bits, the
// comparisons, and conversions as described above. torvane::uint128 is
// this type where the compiler has no 128-bit integer of its own; it is
// defined on every build so that it can be tested against one.
class uint128_words {
public:
    constexpr uint128_words() noexcept = default;
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    constexpr uint128_words(Integer value) noexcept // NOLINT: implicit, as for the built-in types
        : high_(SignWord(value)), low_(static_cast<uint64_t>(value))
    {
    }
    // high * 2^64 + low.
    static constexpr uint128_words from_words(uint64_t high, uint64_t low) noexcept
    {
        uint128_words v;
        v.high_ = high;
        v.low_ = low;
        return v;
    }
    constexpr uint64_t high() const noexcept { return high_; }
    constexpr uint64_t low() const noexcept { return low_; }

    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    explicit constexpr operator Integer() const noexcept
    {
        if constexpr (std::is_same_v<Integer, bool>)
            return (high_ | low_) != 0;
        else
            return static_cast<Integer>(low_);
    }
    // The nearest double, as the built-in conversion gives it: the top 64
    // bits with every bit below them kept as one sticky bit, rounded once.
    explicit constexpr operator double() const noexcept
    {
        if (high_ == 0)
            return static_cast<double>(low_);
        int shift = 0; // high_ << shift has its top bit set
        while ((high_ << shift) >> 63 == 0)
            ++shift;
        const uint64_t top = shift == 0 ? high_ : (high_ << shift) | (low_ >> (64 - shift));
        const uint64_t rest = low_ << shift;
        double value = static_cast<double>(top | (rest != 0 ? 1u : 0u));
        for (int i = shift; i < 64; ++i)
            value *= 2;
        return value;
    }

    friend constexpr bool operator==(uint128_words a, uint128_words b) noexcept
    {
        return a.high_ == b.high_ && a.low_ == b.low_;
    }
    friend constexpr bool operator!=(uint128_words a, uint128_words b) noexcept { return !(a == b); }
    friend constexpr bool operator<(uint128_words a, uint128_words b) noexcept
    {
        return a.high_ < b.high_ || (a.high_ == b.high_ && a.low_ < b.low_);
    }
    friend constexpr bool operator>(uint128_words a, uint128_words b) noexcept { return b < a; }
    friend constexpr bool operator<=(uint128_words a, uint128_words b) noexcept { return !(b < a); }
    friend constexpr bool operator>=(uint128_words a, uint128_words b) noexcept { return !(a < b); }

    friend constexpr uint128_words operator+(uint128_words a, uint128_words b) noexcept
    {
        const uint64_t low = a.low_ + b.low_;
        return from_words(a.high_ + b.high_ + (low < a.low_ ? 1u : 0u), low);
    }
    friend constexpr uint128_words operator-(uint128_words a, uint128_words b) noexcept
    {
        return from_words(a.high_ - b.high_ - (a.low_ < b.low_ ? 1u : 0u), a.low_ - b.low_);
    }
    friend constexpr uint128_words operator*(uint128_words a, uint128_words b) noexcept
    {
        uint128_words p = Product(a.low_, b.low_);
        p.high_ += a.low_ * b.high_ + a.high_ * b.low_;
        return p;
    }
    friend constexpr uint128_words operator/(uint128_words a, uint128_words b) noexcept { return Divide(a, b, nullptr); }
    friend constexpr uint128_words operator%(uint128_words a, uint128_words b) noexcept
    {
        uint128_words rest;
        Divide(a, b, &rest);
        return rest;
    }
    friend constexpr uint128_words operator&(uint128_words a, uint128_words b) noexcept
    {
        return from_words(a.high_ & b.high_, a.low_ & b.low_);
    }
    friend constexpr uint128_words operator|(uint128_words a, uint128_words b) noexcept
    {
        return from_words(a.high_ | b.high_, a.low_ | b.low_);
    }
    friend constexpr uint128_words operator^(uint128_words a, uint128_words b) noexcept
    {
        return from_words(a.high_ ^ b.high_, a.low_ ^ b.low_);
    }
    constexpr uint128_words operator~() const noexcept { return from_words(~high_, ~low_); }
    constexpr uint128_words operator-() const noexcept { return uint128_words{} - *this; }
    constexpr uint128_words operator+() const noexcept { return *this; }
    constexpr bool operator!() const noexcept { return (high_ | low_) == 0; }

    // Shifts by 0 <= bits < 128.
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    friend constexpr uint128_words operator<<(uint128_words a, Integer count) noexcept
    {
        const unsigned bits = static_cast<unsigned>(count);
        if (bits == 0)
            return a;
        if (bits >= 64)
            return from_words(a.low_ << (bits - 64), 0);
        return from_words((a.high_ << bits) | (a.low_ >> (64 - bits)), a.low_ << bits);
    }
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    friend constexpr uint128_words operator>>(uint128_words a, Integer count) noexcept
    {
        const unsigned bits = static_cast<unsigned>(count);
        if (bits == 0)
            return a;
        if (bits >= 64)
            return from_words(0, a.high_ >> (bits - 64));
        return from_words(a.high_ >> bits, (a.low_ >> bits) | (a.high_ << (64 - bits)));
    }

    constexpr uint128_words& operator+=(uint128_words b) noexcept { return *this = *this + b; }
    constexpr uint128_words& operator-=(uint128_words b) noexcept { return *this = *this - b; }
    constexpr uint128_words& operator*=(uint128_words b) noexcept { return *this = *this * b; }
    constexpr uint128_words& operator/=(uint128_words b) noexcept { return *this = *this / b; }
    constexpr uint128_words& operator%=(uint128_words b) noexcept { return *this = *this % b; }
    constexpr uint128_words& operator&=(uint128_words b) noexcept { return *this = *this & b; }
    constexpr uint128_words& operator|=(uint128_words b) noexcept { return *this = *this | b; }
    constexpr uint128_words& operator^=(uint128_words b) noexcept { return *this = *this ^ b; }
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    constexpr uint128_words& operator<<=(Integer bits) noexcept
    {
        return *this = *this << bits;
    }
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    constexpr uint128_words& operator>>=(Integer bits) noexcept
    {
        return *this = *this >> bits;
    }
    constexpr uint128_words& operator++() noexcept { return *this += 1u; }
    constexpr uint128_words& operator--() noexcept { return *this -= 1u; }
    constexpr uint128_words operator++(int) noexcept
    {
        const uint128_words before = *this;
        ++*this;
        return before;
    }
    constexpr uint128_words operator--(int) noexcept
    {
        const uint128_words before = *this;
        --*this;
        return before;
    }

private:
    // The high word of a value converted: all ones for a negative one.
    template <typename Integer>
    static constexpr uint64_t SignWord(Integer value) noexcept
    {
        if constexpr (std::is_signed_v<Integer>)
            return value < 0 ? ~uint64_t{0} : 0;
        else
            return 0;
    }
    // a * b exactly, from 32-bit halves.
    static constexpr uint128_words Product(uint64_t a, uint64_t b) noexcept
    {
        const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        return from_words(p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu));
    }
    // floor(a / b) and (rest) a mod b, b > 0; b = 0 gives 0 and a.
    static constexpr uint128_words Divide(uint128_words a, uint128_words b, uint128_words* rest) noexcept
    {
        uint128_words quotient, remainder;
        if (b.high_ == 0 && a.high_ == 0) {
            if (b.low_ != 0) {
                quotient.low_ = a.low_ / b.low_;
                remainder.low_ = a.low_ % b.low_;
            } else {
                remainder = a;
            }
        } else if (b > a) {
            remainder = a;
        } else {
            // Long division from the divisor's place up: b <= a here, so
            // b has a top bit at or below a's.
            int shift = 0;
            while (!(b << shift).TopBit() && (b << (shift + 1)) <= a)
                ++shift;
            uint128_words d = b << shift;
            remainder = a;
            for (; shift >= 0; --shift, d = d >> 1) {
                quotient = quotient << 1;
                if (remainder >= d) {
                    remainder -= d;
                    quotient.low_ |= 1u;
                }
            }
        }
        if (rest != nullptr)
            *rest = remainder;
        return quotient;
    }
    constexpr bool TopBit() const noexcept { return (high_ >> 63) != 0; }

    uint64_t high_ = 0;
    uint64_t low_ = 0;
};

#if defined(__SIZEOF_INT128__) && !defined(TORVANE_PORTABLE_UINT128)
__extension__ typedef unsigned __int128 uint128;
#else
using uint128 = uint128_words;
#endif

// 2^128 - 1, the largest uint128.
inline constexpr uint128 uint128_max = ~uint128{0};

// The words of a uint128, and a uint128 of two words: high * 2^64 + low.
constexpr uint64_t high_word(uint128 v) noexcept
{
    return static_cast<uint64_t>(v >> 64);
}
constexpr uint64_t low_word(uint128 v) noexcept
{
    return static_cast<uint64_t>(v);
}
constexpr uint128 make_uint128(uint64_t high, uint64_t low) noexcept
{
    return (uint128{high} << 64) | uint128{low};
}

} // namespace torvane
