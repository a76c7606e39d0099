// The oracle of exact numbers: F(K) itself by GMP for every K of 1..n in
// turn, its first nine digits by dividing by the power of ten that leaves
// nine (F(K) with fewer digits whole), its last nine as F(K) mod 10^9. No
// logarithm, no phase: nothing of the engine's roads.
#pragma once

#include "torvane/hit.hpp"

#include <gmp.h>

#include <cstdint>
#include <functional>
#include <vector>

// visit(k, first9, last9) for k = 1 .. n (n up to some 10^5: F(10^5) has
// 20,899 digits, and each K costs a division of that size).
inline void VisitExactDigits(uint64_t n, const std::function<void(uint64_t, uint32_t, uint32_t)>& visit)
{
    mpz_t f, g, power, limit, quotient;
    mpz_inits(f, g, power, limit, quotient, static_cast<mpz_ptr>(nullptr));
    mpz_set_ui(f, 1); // F(1)
    mpz_set_ui(g, 1); // F(2)
    // power = 10^(d - 9) for F(k)'s d digits, limit = 10^d (d >= 9).
    mpz_set_ui(power, 1);
    mpz_set_ui(limit, 1000000000u);
    for (uint64_t k = 1; k <= n; ++k) {
        uint32_t first9;
        if (mpz_cmp_ui(f, 1000000000u) < 0) {
            first9 = static_cast<uint32_t>(mpz_get_ui(f));
        } else {
            while (mpz_cmp(f, limit) >= 0) {
                mpz_mul_ui(power, power, 10);
                mpz_mul_ui(limit, limit, 10);
            }
            mpz_tdiv_q(quotient, f, power);
            first9 = static_cast<uint32_t>(mpz_get_ui(quotient));
        }
        visit(k, first9, static_cast<uint32_t>(mpz_fdiv_ui(f, 1000000000u)));
        mpz_add(f, f, g); // F(k + 2)
        mpz_swap(f, g);   // f = F(k + 1), g = F(k + 2)
    }
    mpz_clears(f, g, power, limit, quotient, static_cast<mpz_ptr>(nullptr));
}

// The K < below (below - 1 <= some 10^5) whose first nine digits (first) or
// last nine are an arrangement of 1..9, with both ends' digits.
inline std::vector<torvane::Hit> ExactHitsBelow(uint64_t below, bool first)
{
    const auto arrangement = [](uint32_t v) {
        unsigned seen = 0;
        for (int i = 0; i < 9; ++i, v /= 10)
            seen |= 1u << (v % 10);
        return v == 0 && seen == 0x3FEu;
    };
    std::vector<torvane::Hit> hits;
    VisitExactDigits(below - 1, [&](uint64_t k, uint32_t first9, uint32_t last9) {
        if (arrangement(first ? first9 : last9))
            hits.push_back({k, first9, last9});
    });
    return hits;
}
