// The both-ends sums' tests' own oracles and helpers (both_sums_test.cpp,
// both_sums_long_test.cpp): F(K) mod 10^9 by fast doubling on 128-bit K,
// the first nine digits by MPFR at 1024 bits by another road than the
// engine's, brute walks of windows of K and of runs of j of one class, the
// engine's count of a few classes below 2^64 by the lattice.
#pragma once

#include "both_sums.h"
#include "both_sums_internal.h"
#include "candidates.h"
#include "certify.h"
#include "lattice.h"
#include "lattice_parts.h"
#include "period_list.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace both_sums_test {

using namespace torvane::detail;

inline constexpr uint64_t T = LastNinePeriod;
inline constexpr uint32_t Classes = BothEndsSums::Classes;
inline constexpr K128 Max128 = ~K128{0};

inline K128 Pow2(int e)
{
    return K128{1} << e;
}

inline K128 Pow10(int e)
{
    K128 v = 1;
    for (int i = 0; i < e; ++i)
        v *= 10;
    return v;
}

inline std::string Decimal(K128 v)
{
    if (v == 0)
        return "0";
    std::string s;
    for (; v != 0; v /= 10)
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    return s;
}

inline unsigned Threads()
{
    return std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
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

// ---------------------------------------------------------------------------
// Oracles of the test's own.
// ---------------------------------------------------------------------------

// K into an mpz, by words (an unsigned long is 32 bits on some hosts).
inline void SetMpz(mpz_t z, K128 k)
{
    const uint64_t words[2] = {static_cast<uint64_t>(k), static_cast<uint64_t>(k >> 64)};
    mpz_import(z, 2, -1, sizeof(uint64_t), 0, 0, words);
}

// z mod 2^64.
inline uint64_t Low64(const mpz_t z)
{
    uint64_t words[4] = {0, 0, 0, 0};
    size_t count = 0;
    if (mpz_sizeinbase(z, 2) > 256)
        return 0;
    mpz_export(words, &count, -1, sizeof(uint64_t), 0, 0, z);
    return words[0];
}

// (F(k), F(k + 1)) mod 10^9 by fast doubling over k's bits:
// F(2m) = F(m) (2 F(m + 1) - F(m)), F(2m + 1) = F(m)^2 + F(m + 1)^2.
inline std::pair<uint64_t, uint64_t> FibonacciMod(K128 k)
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
inline uint32_t OracleFirstNine(K128 k)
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
    EXPECT_TRUE(fraction > 1e-100 && fraction < 1 - 1e-100) << "K " << Decimal(k);
    return first9;
}

// The hits of [from, below) by walking every K: F mod 10^9 stepped from
// fast doubling at from, the first nine by MPFR where the last nine pass.
inline uint64_t BruteWindow(K128 from, K128 below)
{
    auto [f, g] = FibonacciMod(from);
    uint64_t count = 0;
    for (K128 k = from; k < below; ++k) {
        if (IsArrangement(f) && IsArrangement(OracleFirstNine(k)))
            ++count;
        const uint64_t next = (f + g) % 1000000000;
        f = g;
        g = next;
    }
    return count;
}

// The hits of one class r (an offset) for j in [j0, j0 + length): the phase
// frac((r + j T) log10 phi - log10 sqrt 5) in 320-bit integers, started and
// stepped from MPFR's values at 1024 bits (within 2^-300 for every j here),
// its first nine digits by long double from the top 64 bits and MPFR where
// they lie within 10^-6 of a boundary.
inline uint64_t BruteClass(uint32_t r, K128 j0, uint64_t length)
{
    mpfr_t alpha, gamma, x, root;
    mpfr_inits2(1024, alpha, gamma, x, root, static_cast<mpfr_ptr>(nullptr));
    mpz_t phase, step, kz, modulus;
    mpz_inits(phase, step, kz, modulus, static_cast<mpz_ptr>(nullptr));
    mpfr_sqrt_ui(root, 5, MPFR_RNDN);
    mpfr_add_ui(x, root, 1, MPFR_RNDN);
    mpfr_div_2ui(x, x, 1, MPFR_RNDN);
    mpfr_log10(alpha, x, MPFR_RNDN);
    mpfr_log10(gamma, root, MPFR_RNDN);
    const K128 k0 = r + j0 * T;
    SetMpz(kz, k0);
    mpfr_mul_z(x, alpha, kz, MPFR_RNDN);
    mpfr_sub(x, x, gamma, MPFR_RNDN);
    mpfr_frac(x, x, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 320, MPFR_RNDN);
    mpfr_get_z(phase, x, MPFR_RNDN);
    mpfr_mul_ui(x, alpha, static_cast<unsigned long>(T), MPFR_RNDN);
    mpfr_frac(x, x, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 320, MPFR_RNDN);
    mpfr_get_z(step, x, MPFR_RNDN);
    mpz_set_ui(modulus, 1);
    mpz_mul_2exp(modulus, modulus, 320);
    uint64_t count = 0;
    mpz_t top;
    mpz_init(top);
    for (uint64_t i = 0; i < length; ++i) {
        mpz_fdiv_q_2exp(top, phase, 256);
        const long double w = static_cast<long double>(Low64(top)) * 0x1p-64L;
        const long double value = std::pow(10.0L, 8.0L + w);
        const long double low = std::floor(value - 1e-6L), high = std::floor(value + 1e-6L);
        const uint64_t first9 = low == high ? static_cast<uint64_t>(low) : OracleFirstNine(k0 + K128{i} * T);
        count += IsArrangement(first9) ? 1 : 0;
        mpz_add(phase, phase, step);
        if (mpz_cmp(phase, modulus) >= 0)
            mpz_sub(phase, phase, modulus);
    }
    mpz_clears(phase, step, kz, modulus, top, static_cast<mpz_ptr>(nullptr));
    mpfr_clears(alpha, gamma, x, root, static_cast<mpfr_ptr>(nullptr));
    mpfr_free_cache();
    return count;
}

// The engine's hits of the offsets `indices` (indices into the period's
// list) in [from, below), below <= 2^64: the lattice on those residues for
// the blocks wholly inside, the two edge blocks K by K with the engine's
// certified digits for 64-bit K (certify.h).
inline uint64_t EngineClassesCount(const std::vector<uint32_t>& indices, uint64_t from, K128 below)
{
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const uint64_t firstWhole = from / T + 1, endWhole = static_cast<uint64_t>(below / T);
    uint64_t count = 0;
    LatticeTuning tuning;
    for (const uint32_t i : indices)
        tuning.residues.push_back(offsets[i]);
    std::sort(tuning.residues.begin(), tuning.residues.end());
    if (firstWhole < endWhole) {
        count += CountBlocksByLatticeTuned(firstWhole, endWhole, 2, tuning);
    }
    for (const uint32_t r : tuning.residues) {
        for (const uint64_t j : {from / T, endWhole}) {
            if (j >= firstWhole && j < endWhole)
                continue;
            if (j == endWhole && endWhole == from / T)
                continue; // one block only: counted once, as from's
            const K128 k = r + K128{j} * T;
            if (k >= from && k < below && IsArrangement(CertifiedFirstNine(static_cast<uint64_t>(k)).first9) &&
                IsArrangement(LastNineAtOffset(r)))
                ++count;
        }
    }
    return count;
}

inline K128 SumsOf(const std::vector<uint32_t>& indices, K128 from, K128 below, const BothSumsTuning& tuning = {},
            BothSumsStats* stats = nullptr, unsigned threads = 1)
{
    const BothEndsSums sums(from, below, threads, tuning);
    K128 count = 0;
    for (const uint32_t i : indices) {
        const BothEndsSums::Progress p = sums.Count(i, i + 1, threads, {}, stats);
        EXPECT_EQ(p.reached, i + 1);
        count += p.count;
    }
    return count;
}

inline std::vector<uint32_t> SomeClasses(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> indices{0, Classes - 1};
    while (indices.size() < count)
        indices.push_back(static_cast<uint32_t>(random() % Classes));
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

inline BothSumsTuning Sums()
{
    BothSumsTuning tuning;
    tuning.directBlocks = 0; // every class by its sums
    return tuning;
}

inline BothSumsTuning Direct()
{
    BothSumsTuning tuning;
    tuning.directBlocks = INT64_MAX; // every class K by K
    return tuning;
}

} // namespace both_sums_test
