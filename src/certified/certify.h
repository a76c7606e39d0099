// The true first nine digits of F(K), certified, for any K >= 541 below
// 2^128: 64-bit K as they are, any K as base + k with an origin (origin.h).
#pragma once

#include "origin.h"

#include <cstdint>

namespace torvane::detail {

// A bound in units of the ninth digit within which the fast path's value
// lies of the exact one (the derivation is in certify.cpp).
constexpr double FastPathBound = 2e-6;

// The leading nine digits of F(K) with their fraction, from the engine's
// phase, within FastPathBound of the exact value. K >= 541.
double FastFirstNineValue(uint64_t k);

// The same for K = origin.base + k, any k < 2^64: the phase frac(k log10 phi
// - g) of the origin, within the same bound.
double FastFirstNineValueAt(const Origin& origin, uint64_t k);

struct CertifiedDigits {
    uint32_t first9;
    uint32_t precision; // 0: the fast path decided; else the MPFR precision in bits that did
};

// floor of the exact value: from the fast path where its bound decides,
// else from MPFR at 128 + b bits for a K of b bits (b at least 64: 192 bits
// for every 64-bit K, 256 for K of 128 bits), doubled until the value lies
// farther from a digit boundary than its bound, 2^(b + 35 - precision)
// units of the ninth digit. The value is never on a boundary, and each
// doubling squares how close to one it may be; at 2^20 bits the bound is
// the 10^-200 of the term the closed form leaves out alone, and a value
// that close to a boundary (none is known; the chance for a K is about
// 10^-200) would be taken as its floor there. Thread-safe; MPFR's memory for
// a thread is freed when the thread ends. K >= 541.
CertifiedDigits CertifiedFirstNine(uint64_t k);

// The same for K = origin.base + k.
CertifiedDigits CertifiedFirstNineAt(const Origin& origin, uint64_t k);

// The same for any K >= 541 below 2^128.
CertifiedDigits CertifiedFirstNineOf(uint128 k);

// Whether 10^(8 + w) >= numerator / 2^log2Denominator, for F(K)'s phase w,
// K >= 541: certified by MPFR as CertifiedFirstNine is. The value is never
// exactly such a fraction (F(K) would end in 0). log2Denominator <= 20,
// numerator < 2^50. Thread-safe.
bool FirstNineValueAtLeast(uint128 k, uint64_t numerator, int log2Denominator);

} // namespace torvane::detail
