// The both-ends sums' tests' own oracles and helpers (both_sums_test.cpp,
// both_sums_long_test.cpp): F(K) mod 10^9 by fast doubling on 128-bit K
// and the first nine digits by MPFR at 1024 bits by another road than the
// engine's (wide_oracles.h, which the wide calls' tests share), brute walks
// of windows of K and of runs of j of one class, the engine's count of a
// few classes below 2^64 by the lattice.
#pragma once

#include "both_sums.h"
#include "both_sums_internal.h"
#include "candidates.h"
#include "certify.h"
#include "lattice.h"
#include "lattice_parts.h"
#include "period_list.h"
#include "wide_oracles.h"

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

using wide_oracles::Decimal;
using wide_oracles::FibonacciMod;
using wide_oracles::IsArrangement;
using wide_oracles::OracleFirstNine;
using wide_oracles::Pow10;
using wide_oracles::Pow2;
using wide_oracles::SetMpz;

inline constexpr uint64_t T = LastNinePeriod;
inline constexpr uint32_t Classes = BothEndsSums::Classes;
inline constexpr K128 Max128 = ~K128{0};

inline unsigned Threads()
{
    return std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
}

// ---------------------------------------------------------------------------
// Oracles of the test's own.
// ---------------------------------------------------------------------------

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
