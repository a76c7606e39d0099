// 64-bit integers in and out of GMP's integers on every target: GMP's
// functions that take or give a machine word take an unsigned long, 32 bits
// on 32-bit ARM (and on 64-bit Windows), where mpz_set_ui(z, v) would drop
// v's top half without a word. These go by two halves where a long is
// short, and are GMP's own where it is not.
#pragma once

#include <climits>
#include <cstdint>
#include <gmp.h>

namespace torvane::detail {

constexpr bool LongHolds64Bits = sizeof(unsigned long) * CHAR_BIT >= 64;

inline void MpzSetU64(mpz_t z, uint64_t value)
{
    if constexpr (LongHolds64Bits) {
        mpz_set_ui(z, static_cast<unsigned long>(value));
    } else {
        mpz_set_ui(z, static_cast<unsigned long>(value >> 32));
        mpz_mul_2exp(z, z, 32);
        mpz_add_ui(z, z, static_cast<unsigned long>(value & 0xFFFFFFFFu));
    }
}

// 0 <= z < 2^64.
inline bool MpzFitsU64(const mpz_t z)
{
    return mpz_sgn(z) >= 0 && mpz_sizeinbase(z, 2) <= 64;
}

// z mod 2^64 for 0 <= z (its low 64 bits).
inline uint64_t MpzGetU64(const mpz_t z)
{
    if constexpr (LongHolds64Bits) {
        return mpz_get_ui(z);
    } else {
        mpz_t high;
        mpz_init(high);
        mpz_tdiv_q_2exp(high, z, 32);
        const uint64_t top = mpz_get_ui(high) & 0xFFFFFFFFu;
        mpz_clear(high);
        return top << 32 | (mpz_get_ui(z) & 0xFFFFFFFFu);
    }
}

// The sign of z - value.
inline int MpzCompareU64(const mpz_t z, uint64_t value)
{
    if constexpr (LongHolds64Bits) {
        return mpz_cmp_ui(z, static_cast<unsigned long>(value));
    } else {
        mpz_t v;
        mpz_init(v);
        MpzSetU64(v, value);
        const int sign = mpz_cmp(z, v);
        mpz_clear(v);
        return sign;
    }
}

} // namespace torvane::detail
