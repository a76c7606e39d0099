// The oracle for true first nine digits: MPFR, correctly rounded, at a
// precision well above any fast path's. Shared by the oracle tests of the
// engine and of torvane-range.
#pragma once

// <cstdint> first: mpfr.h declares its intmax_t functions (mpfr_set_uj and
// the like) only after it.
#include <cstdint>
#include <mpfr.h>

// The true first nine digits of F(K), K >= 541, at 320 bits, by another road
// than torvane-range's own MPFR path: ln(phi) = asinh(1/2), ln(sqrt 5) =
// ln(5) / 2, and e^x for 10^x:
//   t = (K ln(phi) - ln(sqrt 5)) / ln 10,  first nine = floor(e^((8 + frac t) ln 10)).
// F(K) = phi^K / sqrt(5) (1 - (psi / phi)^K) and |psi / phi|^K < 10^-226
// here. Each operation is correctly rounded, so t is within 2^(70 - 320) of
// the exact value for any 64-bit K, and the value, below 10^9, within
// 10^9 * 2.31 * 2^-249 < 10^-65 of it: a value at least Undecided from every
// integer truncates as the exact one does.
inline constexpr double Undecided = 1e-40;

struct TrueFirstNine {
    uint32_t first9;
    double fraction; // of the value
    double distance; // from the value to the nearest integer
};

// MPFR keeps caches and a memory pool for each thread that uses it: freed
// when the thread ends, so that tests calling the oracle on threads of their
// own leave nothing behind.
inline void FreeOracleMemoryAtThreadExit()
{
    struct ThreadMemory {
        ~ThreadMemory()
        {
            mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
            mpfr_mp_memory_cleanup();
        }
    };
    thread_local ThreadMemory memory;
    (void)memory;
}

inline TrueFirstNine TrueFirstNineOf(uint64_t k)
{
    FreeOracleMemoryAtThreadExit();
    mpfr_t lnPhi, ln10, t, x;
    mpfr_inits2(320, lnPhi, ln10, t, x, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(x, 0.5, MPFR_RNDN);
    mpfr_asinh(lnPhi, x, MPFR_RNDN);
    mpfr_log_ui(ln10, 10, MPFR_RNDN);
    mpfr_mul_ui(t, lnPhi, static_cast<unsigned long>(k >> 32), MPFR_RNDN);
    mpfr_mul_2ui(t, t, 32, MPFR_RNDN);
    mpfr_mul_ui(x, lnPhi, static_cast<unsigned long>(k & 0xFFFFFFFFu), MPFR_RNDN);
    mpfr_add(t, t, x, MPFR_RNDN);
    mpfr_log_ui(x, 5, MPFR_RNDN);
    mpfr_div_2ui(x, x, 1, MPFR_RNDN);
    mpfr_sub(t, t, x, MPFR_RNDN);
    mpfr_div(t, t, ln10, MPFR_RNDN);
    mpfr_frac(t, t, MPFR_RNDN);
    mpfr_add_ui(t, t, 8, MPFR_RNDN);
    mpfr_mul(t, t, ln10, MPFR_RNDN);
    mpfr_exp(t, t, MPFR_RNDN);
    mpfr_floor(x, t);
    const uint32_t first9 = static_cast<uint32_t>(mpfr_get_ui(x, MPFR_RNDN));
    mpfr_sub(t, t, x, MPFR_RNDN); // the fraction
    const double fraction = mpfr_get_d(t, MPFR_RNDN);
    mpfr_clears(lnPhi, ln10, t, x, static_cast<mpfr_ptr>(nullptr));
    return {first9, fraction, fraction < 0.5 ? fraction : 1 - fraction};
}
