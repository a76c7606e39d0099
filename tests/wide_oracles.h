// Oracles of the tests' own for K past 2^64, on the library's uint128 (so
// that they build wherever the library does): F(K) mod 10^9 by fast
// doubling on 128-bit K, the first nine digits by MPFR at 1024 bits by
// another road than the engine's, and brute walks of windows of K that
// step F mod 10^9 one K at a time and decide each K's first nine digits
// for themselves. The both-ends sums' tests take them too
// (both_sums_oracles.h).
#pragma once

// <cstdint> first: mpfr.h declares its intmax_t functions only after it.
#include <cstdint>

#include "torvane/torvane.hpp"

#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace wide_oracles {

using torvane::uint128;

inline constexpr uint64_t T = 1500000000; // F mod 10^9 repeats every T K
inline constexpr uint128 Max128 = torvane::uint128_max;

inline uint128 Pow2(int e)
{
    return uint128{1} << e;
}

inline uint128 Pow10(int e)
{
    uint128 v = 1;
    for (int i = 0; i < e; ++i)
        v *= 10;
    return v;
}

inline std::string Decimal(uint128 v)
{
    if (v == 0)
        return "0";
    std::string s;
    for (; v != 0; v /= 10)
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    return s;
}

inline bool IsArrangement(uint64_t v)
{
    if (v < 123456789 || v > 987654321)
        return false;
    unsigned seen = 0;
    for (int i = 0; i < 9; ++i, v /= 10) {
        const unsigned digit = static_cast<unsigned>(v % 10);
        if (digit == 0 || (seen & (1u << digit)) != 0)
            return false;
        seen |= 1u << digit;
    }
    return true;
}

// K into an mpz, by words (an unsigned long is 32 bits on some hosts).
inline void SetMpz(mpz_t z, uint128 k)
{
    const uint64_t words[2] = {torvane::low_word(k), torvane::high_word(k)};
    mpz_import(z, 2, -1, sizeof(uint64_t), 0, 0, words);
}

// (F(k), F(k + 1)) mod 10^9 by fast doubling over k's bits:
// F(2m) = F(m) (2 F(m + 1) - F(m)), F(2m + 1) = F(m)^2 + F(m + 1)^2.
inline std::pair<uint64_t, uint64_t> FibonacciMod(uint128 k)
{
    constexpr uint64_t M = 1000000000;
    uint64_t a = 0, b = 1; // F(0), F(1)
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t c = a * ((2 * b + M - a) % M) % M;
        const uint64_t d = (a * a + b * b) % M;
        if (((k >> bit) & 1) != 0) {
            a = d;
            b = (c + d) % M;
        } else {
            a = c;
            b = d;
        }
    }
    return {a, b};
}

// The first nine digits of F(K), K >= 541, by MPFR at 1024 bits by another
// road than the engine's: ln(phi) = asinh(1/2), ln(sqrt 5) = ln(5) / 2,
// e^x for 10^x. The value is within 2^-850 of the exact one; a value within
// 10^-100 of an integer fails the test rather than being guessed.
inline uint32_t OracleFirstNine(uint128 k)
{
    mpfr_t lnPhi, ln10, t, x;
    mpfr_inits2(1024, lnPhi, ln10, t, x, static_cast<mpfr_ptr>(nullptr));
    mpz_t kz;
    mpz_init(kz);
    SetMpz(kz, k);
    mpfr_set_d(x, 0.5, MPFR_RNDN);
    mpfr_asinh(lnPhi, x, MPFR_RNDN);
    mpfr_log_ui(ln10, 10, MPFR_RNDN);
    mpfr_mul_z(t, lnPhi, kz, MPFR_RNDN);
    mpfr_log_ui(x, 5, MPFR_RNDN);
    mpfr_div_2ui(x, x, 1, MPFR_RNDN);
    mpfr_sub(t, t, x, MPFR_RNDN);
    mpfr_div(t, t, ln10, MPFR_RNDN);
    mpfr_frac(t, t, MPFR_RNDN);
    mpfr_add_ui(t, t, 8, MPFR_RNDN);
    mpfr_mul(t, t, ln10, MPFR_RNDN);
    mpfr_exp(x, t, MPFR_RNDN);
    mpfr_floor(t, x);
    const uint32_t first9 = static_cast<uint32_t>(mpfr_get_ui(t, MPFR_RNDN));
    mpfr_sub(x, x, t, MPFR_RNDN);
    const double fraction = mpfr_get_d(x, MPFR_RNDN);
    mpz_clear(kz);
    mpfr_clears(lnPhi, ln10, t, x, static_cast<mpfr_ptr>(nullptr));
    mpfr_free_cache();
    EXPECT_TRUE(fraction > 1e-100 && fraction < 1 - 1e-100) << "K " << Decimal(k);
    return first9;
}

// The phase frac(K log10 phi - log10 sqrt 5) of every K of a window, K >=
// 1000, stepped in 320-bit words from MPFR's values at 1024 bits (within
// 2^-300 for 10^9 steps), and each K's first nine digits by long double from
// the phase's top 64 bits, MPFR where they lie within 10^-6 of a digit
// boundary.
class PhaseWalk {
public:
    explicit PhaseWalk(uint128 from)
    {
        mpfr_t alpha, gamma, x, root;
        mpfr_inits2(1024, alpha, gamma, x, root, static_cast<mpfr_ptr>(nullptr));
        mpz_t z, kz;
        mpz_inits(z, kz, static_cast<mpz_ptr>(nullptr));
        mpfr_sqrt_ui(root, 5, MPFR_RNDN);
        mpfr_add_ui(x, root, 1, MPFR_RNDN);
        mpfr_div_2ui(x, x, 1, MPFR_RNDN);
        mpfr_log10(alpha, x, MPFR_RNDN);
        mpfr_log10(gamma, root, MPFR_RNDN);
        SetMpz(kz, from);
        mpfr_mul_z(x, alpha, kz, MPFR_RNDN);
        mpfr_sub(x, x, gamma, MPFR_RNDN);
        mpfr_frac(x, x, MPFR_RNDN);
        Words(x, phase_);
        mpfr_frac(x, alpha, MPFR_RNDN);
        Words(x, step_);
        mpz_clears(z, kz, static_cast<mpz_ptr>(nullptr));
        mpfr_clears(alpha, gamma, x, root, static_cast<mpfr_ptr>(nullptr));
        mpfr_free_cache();
        k_ = from;
    }

    // The first nine digits of the current K, then on to the next.
    uint32_t Next()
    {
        const uint32_t first9 = FirstNineOfPhase(phase_[4], k_);
        uint64_t carry = 0;
        for (int i = 0; i < 5; ++i) {
            const uint64_t s = phase_[i] + carry;
            const uint64_t c1 = s < carry ? 1u : 0u;
            phase_[i] = s + step_[i];
            carry = c1 + (phase_[i] < s ? 1u : 0u);
        }
        ++k_;
        return first9;
    }

    // The first nine digits of K = the current K + d (the current K not
    // moved): its phase by d times the step, in the 320-bit words.
    uint32_t Ahead(uint64_t d) const
    {
        // (phase + d step) mod 2^320, word by word with 32-bit halves of d.
        uint64_t sum[5];
        for (int i = 0; i < 5; ++i)
            sum[i] = phase_[i];
        for (const int half : {0, 32}) {
            const uint64_t m = (d >> half) & 0xFFFFFFFFu;
            // step * m << half, added.
            uint64_t product[6] = {0, 0, 0, 0, 0, 0};
            uint64_t carry = 0;
            for (int i = 0; i < 5; ++i) {
                const uint64_t lo = (step_[i] & 0xFFFFFFFFu) * m, hi = (step_[i] >> 32) * m;
                const uint64_t low = lo + (hi << 32);
                const uint64_t c1 = low < lo ? 1u : 0u;
                const uint64_t word = low + carry;
                const uint64_t c2 = word < low ? 1u : 0u;
                product[i] = word;
                carry = (hi >> 32) + c1 + c2;
            }
            product[5] = carry;
            uint64_t shifted[5];
            for (int i = 0; i < 5; ++i)
                shifted[i] = half == 0 ? product[i] : (product[i] << 32) | (i > 0 ? product[i - 1] >> 32 : 0);
            uint64_t c = 0;
            for (int i = 0; i < 5; ++i) {
                const uint64_t s = sum[i] + c;
                const uint64_t c1 = s < c ? 1u : 0u;
                sum[i] = s + shifted[i];
                c = c1 + (sum[i] < s ? 1u : 0u);
            }
        }
        return FirstNineOfPhase(sum[4], k_ + d);
    }

private:
    // The first nine digits of K from its phase's top word.
    static uint32_t FirstNineOfPhase(uint64_t top, uint128 k)
    {
        const long double w = static_cast<long double>(top) * 0x1p-64L;
        const long double value = std::pow(10.0L, 8.0L + w);
        const long double low = std::floor(value - 1e-6L), high = std::floor(value + 1e-6L);
        return low == high ? static_cast<uint32_t>(low) : OracleFirstNine(k);
    }

    // x in [0, 1) as 320-bit words, least significant first.
    static void Words(mpfr_t x, uint64_t (&out)[5])
    {
        mpfr_t scaled;
        mpfr_init2(scaled, 1024);
        mpfr_mul_2ui(scaled, x, 320, MPFR_RNDN);
        mpz_t z;
        mpz_init(z);
        mpfr_get_z(z, scaled, MPFR_RNDN);
        size_t count = 0;
        for (uint64_t& w : out)
            w = 0;
        mpz_export(out, &count, -1, sizeof(uint64_t), 0, 0, z);
        mpz_clear(z);
        mpfr_clear(scaled);
    }

    uint64_t phase_[5];
    uint64_t step_[5];
    uint128 k_ = 0;
};

// The hits of [from, below) for the ends, K >= 1000, by walking every K:
// F mod 10^9 stepped from fast doubling at from; the first nine by the
// phase walk, stepped K by K for the first nine alone, taken ahead to each
// K whose last nine pass otherwise.
inline std::vector<torvane::wide::Hit> BruteHits(torvane::Ends ends, uint128 from, uint128 below)
{
    EXPECT_GE(from, uint128{1000});
    auto [f, g] = FibonacciMod(from);
    std::vector<torvane::wide::Hit> hits;
    PhaseWalk phase(from);
    for (uint128 k = from; k < below; ++k) {
        const bool last = IsArrangement(f);
        if (ends == torvane::Ends::First) {
            const uint32_t first9 = phase.Next();
            if (IsArrangement(first9))
                hits.push_back({k, first9, static_cast<uint32_t>(f)});
        } else if (last) {
            const uint32_t first9 = phase.Ahead(static_cast<uint64_t>(k - from));
            if (ends == torvane::Ends::Last || IsArrangement(first9))
                hits.push_back({k, first9, static_cast<uint32_t>(f)});
        }
        const uint64_t next = (f + g) % 1000000000;
        f = g;
        g = next;
    }
    return hits;
}

} // namespace wide_oracles
