// The origin of a window of K: the roads of 64-bit K (the block walk, the
// lattice, the first nine's sums, return times and scan, the last nine's
// listing) take K = base + k for a base past 2^64 by reading their k as
// 64-bit and their phases from the origin's constant. With base a multiple
// of T = 1.5 * 10^9, F(base + k) = F(k) mod 10^9, and the phase of base + k
// is frac(k log10 phi - g) for g = frac(log10 sqrt 5 - base log10 phi): the
// roads' own phase, frac(k log10 phi - log10 sqrt 5), with g in place of
// log10 sqrt 5. So the 64-bit roads serve K anywhere below 2^128 with their
// bounds as they are, a window of fewer than 2^64 K at a time; the origin
// of base 0 is their own constant, bit for bit.
//
// Precision: g from the 320-bit constants (wide_constants.h), base below
// 2^128: base log10 phi mod 1 within base 2^-320 < 2^-192, so g's 192 bits
// within 2^-191 of its value, as close as the roads' log10 sqrt 5 (within
// 2^-192) is to its own. The certified digits' MPFR (certify.h) takes the
// whole K = base + k.
#pragma once

#include "uint128_ops.h"

#include <cstdint>

namespace torvane::detail {

struct Origin {
    uint128 base = 0; // a multiple of T
    // g to 192 bits, most significant word first (as first_nine.h's
    // Log10Sqrt5Fraction, which is g for base 0).
    uint64_t g[3] = {0, 0, 0};
};

// The origin of base 0: g = log10 sqrt 5 to 192 bits.
const Origin& ZeroOrigin();

// The origin of base, base a multiple of T (else std::logic_error).
Origin OriginAt(uint128 base);

// The origin of the window that holds K: base = K - K mod T, and K - base
// (below T) into *k.
Origin OriginOf(uint128 K, uint64_t* k);

} // namespace torvane::detail
