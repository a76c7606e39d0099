// Euclid's algorithm and continued fractions on 192-bit fractions, in the
// engine's own exact integers (wide192.h): the rotations the engine turns
// by, log10(phi) for the first nine digits alone (their floor sums and their
// listing's return times) and the lattice's beta = frac(T log10 phi), all
// expand here. A few hundred 192-bit divisions, done once a process; no GMP,
// so nothing here can run out of memory inside a library that aborts.
#pragma once

#include "fixed128.h"
#include "wide192.h"

#include <cstdint>
#include <vector>

namespace torvane::detail {

// One step of Euclid's algorithm: the modulus m_(i-1) divided by m_i.
struct EuclidStep {
    U192 divisor;      // m_i
    U192 remainder;    // m_(i-1) mod m_i, the next divisor
    uint64_t quotient; // floor(m_(i-1) / m_i); UINT64_MAX where it needs more than 64 bits
};

// Euclid's algorithm on (2^192, x), 0 < x: (2^192, x), (x, 2^192 mod x), ...
// to the step whose remainder is 0. The quotients are x / 2^192's partial
// quotients a_1, a_2, ...
std::vector<EuclidStep> EuclidSteps(const U192& x);

// A convergent p_k / q_k of x / 2^192 with the partial quotient a_k that
// made it: p_k = a_k p_(k-1) + p_(k-2), the same for q.
struct ContinuedFractionTerm {
    uint64_t a;
    uint64_t p;
    uint64_t q;
};

// x / 2^192's convergents with q_k <= qMax, from k = 0 (a_0 = 0, p_0 = 0,
// q_0 = 1): they are the number's own for every q_k whose 1 / q_k^2 lies
// far above x's distance from it.
std::vector<ContinuedFractionTerm> Convergents(const U192& x, uint64_t qMax);

// floor(r * 2^128 / m) for r < m: below r / m by less than 2^-128.
Fixed128 ScaledRatio(const U192& r, const U192& m);

} // namespace torvane::detail
