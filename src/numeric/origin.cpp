// The origins of windows of K (origin.h): g = frac(log10 sqrt 5 - base
// log10 phi) by 320-bit products.
#include "origin.h"

#include "wide_constants.h"
#include "wide_words.h"

#include <stdexcept>

namespace torvane::detail {
namespace {

constexpr uint64_t Period = 1500000000u; // T

// A most-significant-first fraction as words, least significant first.
constexpr Words<5> LeastFirst(const uint64_t (&word)[5])
{
    return {{word[4], word[3], word[2], word[1], word[0]}};
}

} // namespace

const Origin& ZeroOrigin()
{
    static const Origin zero = OriginAt(0);
    return zero;
}

Origin OriginAt(uint128 base)
{
    if (base % Period != 0)
        throw std::logic_error("origin: a base that is no multiple of the period");
    // (gamma - base alpha) mod 2^320, then its top 192 bits (truncated).
    const Words<5> product = MultiplyLow(LeastFirst(Log10Phi320), Words<2>{{low_word(base), high_word(base)}});
    const Words<5> g = Subtract(LeastFirst(Log10Sqrt5_320), product);
    Origin origin;
    origin.base = base;
    origin.g[0] = g.w[4];
    origin.g[1] = g.w[3];
    origin.g[2] = g.w[2];
    return origin;
}

Origin OriginOf(uint128 K, uint64_t* k)
{
    const uint64_t rest = static_cast<uint64_t>(K % Period);
    *k = rest;
    return OriginAt(K - rest);
}

} // namespace torvane::detail
