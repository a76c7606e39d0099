// The parts of the both-ends sums (both_sums.h) that the fast sums, the
// exact sums and the tests share: the 256-bit rotation and the classes'
// phases, the exact floor sums by GMP that settle what the fast ones cannot,
// and the first-nine decisions by MPFR for 128-bit K.
#pragma once

#include "both_sums.h"
#include "wide_words.h"

#include <gmp.h>

#include <cstdint>
#include <deque>

namespace torvane::detail::both_sums {

using W4 = Words<4>;
using W5 = Words<5>;

inline constexpr uint64_t Period = 1500000000u; // T: F mod 10^9 repeats every T K

// The constants, each below its exact value by less than a unit of its last
// word (truncated), made once by MPFR at 704 bits:
// - beta = floor(frac(T log10 phi) 2^256);
// - alpha = floor(log10(phi) 2^320), offset = floor(log10(sqrt 5) 2^320).
struct Constants {
    W4 beta;
    W5 alpha;
    W5 offset;
};
const Constants& TheConstants();

// floor(frac(r log10 phi - log10 sqrt 5) 2^256) + j beta mod 2^256: the
// phase of K = r + j T (r >= 541) in units of 2^-256, at or below the exact
// frac(K log10 phi - log10 sqrt 5) by less than j + 2 units.
W4 PhaseOf(uint32_t r, K128 j);

// A value as an mpz and back (the low 256 bits).
void ToMpz(mpz_t z, const W4& v);
void ToMpz(mpz_t z, K128 v);
K128 LowWords(const mpz_t z); // z mod 2^128, z >= 0

// An mpz for the life of its owner.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    ~Mpz() { mpz_clear(z); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    operator mpz_ptr() { return z; }
    operator mpz_srcptr() const { return z; }
};

// Euclid's chain of (2^bits, rotation), level 0 the pair itself: level
// i >= 1 has modulus m_i = a_(i-1), multiplier a_i = m_(i-1) mod a_(i-1)
// and quotient q_i = floor(m_(i-1) / a_(i-1)), to the end of the chain.
// The both-ends sums' is (2^256, beta); the first nine's past 2^64
// (first_count_wide.cpp) is (2^320, log10(phi) 2^320).
class ExactChain {
public:
    // (2^256, beta).
    ExactChain();
    // (2^bits, rotation), 0 < rotation < 2^bits.
    ExactChain(unsigned bits, mpz_srcptr rotation);

    unsigned Bits() const { return bits_; }
    size_t Levels() const { return m_.size(); }
    mpz_srcptr M(size_t i) const { return m_[i]; }
    mpz_srcptr A(size_t i) const { return a_[i]; }
    mpz_srcptr Q(size_t i) const { return q_[i]; }

    struct Sum {
        uint64_t sum; // mod 2^64
        bool inStep;  // the sum at b + delta is the same
    };
    // S(n, b) = sum over 0 <= i < n of floor((i rotation + b) / 2^bits)
    // mod 2^64, 0 <= b < 2^(bits + 1), with whether every remainder of its
    // levels lies below its modulus less delta (so that S(n, b + delta) =
    // S(n, b)).
    Sum SumAt(K128 n, mpz_srcptr b, mpz_srcptr delta) const;

private:
    void Make(mpz_srcptr rotation);

    unsigned bits_ = 256;
    std::deque<Mpz> m_, a_, q_;
};

// (2^256, beta) and (2^320, log10(phi) 2^320), made once.
const ExactChain& TheExactChain();
const ExactChain& TheAlphaChain();

// floor((log10(v) - 8) 2^bits) for 10^8 <= v < 10^9, bits <= 320: the
// phase at which the first nine digits reach v, below the exact value by
// less than a unit (MPFR at bits + 64 bits).
void EndPhase(mpz_t out, uint32_t v, unsigned bits = 256);

// Whether 10^(8 + w) >= v for F(K)'s phase w, K >= 541: F(K)'s first nine
// digits are at least v. By MPFR from 384 bits, doubled until the value
// lies farther from v than its bound; throws std::runtime_error when even
// 2^20 bits cannot tell (never seen: the value would lie within 10^-216 of
// v). Thread-safe.
bool FirstNineAtLeast(K128 k, uint32_t v);

// F(K)'s first nine digits, certified the same way, K >= 541.
uint32_t FirstNineOf(K128 k);

} // namespace torvane::detail::both_sums
