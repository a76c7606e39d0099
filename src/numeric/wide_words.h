// Unsigned integers of a fixed number of 64-bit words, least significant
// first, on the 64-bit products of wide.h: the 256-bit rotation and the
// 320-bit logarithms of the both-ends sums (both_sums.h), where wide192.h's
// three words are too few. Only what those sums need: sums, differences and
// comparisons, products kept to the low words, shifts, and the 128-bit
// pieces the fast sums read.
#pragma once

#include "wide.h"

#include <cstddef>
#include <cstdint>

namespace torvane::detail {

template <size_t N>
struct Words {
    uint64_t w[N]; // value = sum of w[i] 2^(64 i)
};

template <size_t N>
constexpr bool operator==(const Words<N>& a, const Words<N>& b)
{
    for (size_t i = 0; i < N; ++i)
        if (a.w[i] != b.w[i])
            return false;
    return true;
}

template <size_t N>
constexpr bool Less(const Words<N>& a, const Words<N>& b)
{
    for (size_t i = N; i-- > 0;)
        if (a.w[i] != b.w[i])
            return a.w[i] < b.w[i];
    return false;
}

// a + b mod 2^(64 N); *carry (if given) the bit carried out.
template <size_t N>
constexpr Words<N> Add(const Words<N>& a, const Words<N>& b, uint64_t* carry = nullptr)
{
    Words<N> r{};
    uint64_t c = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint64_t s = a.w[i] + c;
        const uint64_t c1 = s < c ? 1u : 0u;
        r.w[i] = s + b.w[i];
        c = c1 + (r.w[i] < s ? 1u : 0u);
    }
    if (carry != nullptr)
        *carry = c;
    return r;
}

// a - b mod 2^(64 N); *borrow (if given) 1 when b > a.
template <size_t N>
constexpr Words<N> Subtract(const Words<N>& a, const Words<N>& b, uint64_t* borrow = nullptr)
{
    Words<N> r{};
    uint64_t c = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint64_t d = a.w[i] - b.w[i];
        const uint64_t c1 = a.w[i] < b.w[i] ? 1u : 0u;
        r.w[i] = d - c;
        c = c1 + (d < c ? 1u : 0u);
    }
    if (borrow != nullptr)
        *borrow = c;
    return r;
}

// a * b mod 2^(64 N), for b of M words.
template <size_t N, size_t M>
inline Words<N> MultiplyLow(const Words<N>& a, const Words<M>& b)
{
    Words<N> r{};
    for (size_t j = 0; j < M && j < N; ++j) {
        uint64_t carry = 0;
        for (size_t i = 0; i + j < N; ++i) {
            const U128 p = Multiply64(a.w[i], b.w[j]);
            // r[i + j] + p + carry < 2^128: no overflow of the two words.
            const uint64_t low = p.low + carry;
            uint64_t high = p.high + (low < carry ? 1u : 0u);
            const uint64_t sum = r.w[i + j] + low;
            high += sum < low ? 1u : 0u;
            r.w[i + j] = sum;
            carry = high;
        }
    }
    return r;
}

// a * b exactly, in N + M words.
template <size_t N, size_t M>
inline Words<N + M> Multiply(const Words<N>& a, const Words<M>& b)
{
    Words<N + M> wide{};
    for (size_t i = 0; i < N; ++i)
        wide.w[i] = a.w[i];
    return MultiplyLow(wide, b);
}

// floor(a / 2^bits), 0 <= bits < 64 N.
template <size_t N>
constexpr Words<N> ShiftRight(const Words<N>& a, unsigned bits)
{
    Words<N> r{};
    const size_t words = bits / 64, rest = bits % 64;
    for (size_t i = 0; i + words < N; ++i) {
        uint64_t v = a.w[i + words] >> rest;
        if (rest != 0 && i + words + 1 < N)
            v |= a.w[i + words + 1] << (64 - rest);
        r.w[i] = v;
    }
    return r;
}

// The words [first, first + K) of a, as a number of K words.
template <size_t K, size_t N>
constexpr Words<K> Slice(const Words<N>& a, size_t first)
{
    Words<K> r{};
    for (size_t i = 0; i < K && first + i < N; ++i)
        r.w[i] = a.w[first + i];
    return r;
}

} // namespace torvane::detail
