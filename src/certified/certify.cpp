// Certified first nine digits: a fast path whose error is bounded, and MPFR
// for the few values that lie closer to a digit boundary than the bound.
//
// F(K) = (phi^K - psi^K) / sqrt(5), so log10 F(K) = K log10(phi) -
// log10(sqrt 5) + log10(1 - (psi / phi)^K), and for K >= 541 the last term
// is below 10^-226: the first nine digits are floor(10^(8 + w)) for the
// phase w = frac(K log10(phi) - log10(sqrt 5)), as long as that value is not
// within 10^-217 of an integer. It never is exactly an integer: the last
// digit of F(K) would be 0, and for the K of the search it is an
// arrangement's.
//
// Any K below 2^128: the fast path takes the phase of a 64-bit K from the
// engine's 192-bit constants, and of K = base + k past 2^64 from its
// window's origin (origin.h), g to 192 bits from the 320-bit constants, so
// within 3 units of 2^-64 either way and the same FastPathBound (2 * 10^-6
// of a unit of the ninth digit) holds for every K. Where the value lies
// within it of a digit boundary MPFR decides, from 128 + b bits for a K of
// b bits (b at least 64: 192 bits for every 64-bit K, as before; 256 for K
// of 128 bits), its bound 2^(b + 35 - p) units of the ninth digit at p bits
// (MpfrBound), doubled until the value lies farther from the boundary:
// each bit more of K costs MPFR one bit more. Some 4 * 10^-6 of all K go
// to MPFR, whatever their size.
#include "certify.h"

#include "first_nine.h"
#include "mp_memory.h"
#include "powers_of_ten.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mpfr.h>

namespace torvane::detail {
namespace {

// The value's error, relative, each term a bound:
// - the phase: FirstNinePhase is within 3 * 2^-64 (tested against MPFR), and
//   an origin's phase (origin.h) within 3 * 2^-64 + 2^-127 (its g within
//   2^-191 where log10 sqrt 5 is within 2^-192), so 10^w within
//   3.01 * 2^-64 * ln 10 < 3.8e-19;
// - the table: each entry within 2^-52 of 10^(8 + i / 1024) (tested against
//   MPFR);
// - z = r ln 10 2^-64 for the phase's last 54 bits r: r converted, the
//   constant and the product each rounded, 3 * 2^-53 of z < 0.00225, so
//   7.5e-19 on e^z;
// - e^z by its series to z^5 / 120: short by less than z^6 / 720 * 1.01 <
//   1.8e-19;
// - the series by Horner's rule: its last step, 1 + z (...), within 2^-53,
//   the inner steps within 2^-53 of terms below 0.00225: in all below
//   1.01 * 2^-53;
// - the product: 2^-53.
// In all below 2^-52 + 2.01 * 2^-53 + 1.4e-18 < 4.5e-16, twice that when a
// caller has set another rounding mode than to nearest; the value is below
// 10^9, so within 9e-7 of the exact one. FastPathBound, 2e-6, has room.
constexpr double Degree5(double z)
{
    return 1.0 + z * (1.0 + z * (0.5 + z * (1.0 / 6.0 + z * (1.0 / 24.0 + z * (1.0 / 120.0)))));
}

// At p bits, for K below 2^b (b >= 64): t = K log10(phi) - log10(sqrt 5)
// with log10(phi) and log10(sqrt 5) within 4 * 2^-p (each operation
// correctly rounded: the square root, the sum, the logarithm), K exact (an
// integer of GMP's), so t within 2^b * 4 * 2^-p plus a few roundings of
// values below 2^(b - 2), in all below 2^(b + 3 - p); then 10^(8 + frac t)
// < 2^30 within 2^30 (2^-p + ln 10 * 2^(b + 3 - p) * 1.01) < 2^(b + 35 - p).
// Units of the ninth digit. For 64-bit K: 2^(99 - p).
double MpfrBound(uint32_t precision, int kBits)
{
    return std::ldexp(1.0, kBits + 35 - static_cast<int>(precision)) + 1e-200;
}

// b for K: its bit length, at least 64.
int KBits(uint128 k)
{
    return std::max(64, BitLength(k));
}

// The first precision for K: 128 + b bits.
uint32_t FirstPrecision(uint128 k)
{
    return static_cast<uint32_t>(128 + KBits(k));
}

// 10^(8 + frac t) into value, at value's precision. Inside an MpSection
// (mp_memory.h), which also frees the thread's MPFR caches when it ends.
void MpfrValue(uint128 k, mpfr_t value)
{
    mpfr_t phi, root;
    mpfr_inits2(mpfr_get_prec(value), phi, root, static_cast<mpfr_ptr>(nullptr));
    mpz_t kz;
    mpz_init(kz);
    // By words: an unsigned long is 32 bits on some hosts.
    const uint64_t words[2] = {low_word(k), high_word(k)};
    mpz_import(kz, 2, -1, sizeof(uint64_t), 0, 0, words);
    mpfr_sqrt_ui(root, 5, MPFR_RNDN);
    mpfr_add_ui(phi, root, 1, MPFR_RNDN);
    mpfr_div_2ui(phi, phi, 1, MPFR_RNDN);
    mpfr_log10(phi, phi, MPFR_RNDN);
    mpfr_log10(root, root, MPFR_RNDN);
    mpfr_mul_z(value, phi, kz, MPFR_RNDN);
    mpfr_sub(value, value, root, MPFR_RNDN);
    mpfr_frac(value, value, MPFR_RNDN);
    mpfr_add_ui(value, value, 8, MPFR_RNDN);
    mpfr_exp10(value, value, MPFR_RNDN);
    mpz_clear(kz);
    mpfr_clears(phi, root, static_cast<mpfr_ptr>(nullptr));
}

// floor and fraction of 10^(8 + frac t) at the given precision.
void MpfrValue(uint128 k, uint32_t precision, double* floorPart, double* fraction)
{
    WithMpMemory(precision, [&] {
        mpfr_t value, whole;
        mpfr_inits2(static_cast<mpfr_prec_t>(precision), value, whole, static_cast<mpfr_ptr>(nullptr));
        MpfrValue(k, value);
        mpfr_floor(whole, value);
        *floorPart = mpfr_get_d(whole, MPFR_RNDN);
        mpfr_sub(value, value, whole, MPFR_RNDN);
        *fraction = mpfr_get_d(value, MPFR_RNDN);
        mpfr_clears(value, whole, static_cast<mpfr_ptr>(nullptr));
    });
}

// value - numerator / 2^log2Denominator at the given precision, as a double.
double MpfrDifference(uint128 k, uint32_t precision, uint64_t numerator, int log2Denominator)
{
    return WithMpMemory(precision, [&] {
        mpfr_t value, boundary;
        mpfr_inits2(static_cast<mpfr_prec_t>(precision), value, boundary, static_cast<mpfr_ptr>(nullptr));
        MpfrValue(k, value);
        // The boundary is exact (below 2^50, a dyadic fraction); the
        // difference rounds by 2^(30 - precision) at most, within the bound.
        mpfr_set_uj(boundary, numerator, MPFR_RNDN);
        mpfr_div_2ui(boundary, boundary, static_cast<unsigned long>(log2Denominator), MPFR_RNDN);
        mpfr_sub(value, value, boundary, MPFR_RNDN);
        const double difference = mpfr_get_d(value, MPFR_RNDN);
        mpfr_clears(value, boundary, static_cast<mpfr_ptr>(nullptr));
        return difference;
    });
}

double ValueOfPhase(uint64_t phase)
{
    return powers_of_ten::TableValue(phase) * Degree5(powers_of_ten::RestExponent(phase));
}

// The fast path's value decided where its bound lets it, else MPFR's for K.
CertifiedDigits Certified(double value, uint128 k)
{
    const double below = std::floor(value - FastPathBound);
    if (below == std::floor(value + FastPathBound))
        return {static_cast<uint32_t>(below), 0};
    assert(k >= 541);
    const int bits = KBits(k);
    for (uint32_t precision = FirstPrecision(k);; precision *= 2) {
        double floorPart = 0;
        double fraction = 0;
        MpfrValue(k, precision, &floorPart, &fraction);
        const double bound = MpfrBound(precision, bits);
        if ((fraction > bound && fraction < 1 - bound) || precision >= (1u << 20))
            return {static_cast<uint32_t>(floorPart), precision};
    }
}

} // namespace

double FastFirstNineValue(uint64_t k)
{
    return ValueOfPhase(FirstNinePhase(k));
}

double FastFirstNineValueAt(const Origin& origin, uint64_t k)
{
    return ValueOfPhase(FirstNinePhaseLess(k, origin.g[0]));
}

CertifiedDigits CertifiedFirstNine(uint64_t k)
{
    return Certified(FastFirstNineValue(k), k);
}

CertifiedDigits CertifiedFirstNineAt(const Origin& origin, uint64_t k)
{
    return Certified(FastFirstNineValueAt(origin, k), origin.base + k);
}

CertifiedDigits CertifiedFirstNineOf(uint128 k)
{
    if (Fits64(k))
        return CertifiedFirstNine(static_cast<uint64_t>(k));
    uint64_t rest = 0;
    const Origin origin = OriginOf(k, &rest);
    return CertifiedFirstNineAt(origin, rest);
}

bool FirstNineValueAtLeast(uint128 k, uint64_t numerator, int log2Denominator)
{
    assert(k >= 541 && log2Denominator >= 0 && log2Denominator <= 20 && numerator < (uint64_t{1} << 50));
    const int bits = KBits(k);
    for (uint32_t precision = FirstPrecision(k);; precision *= 2) {
        const double difference = MpfrDifference(k, precision, numerator, log2Denominator);
        const double bound = MpfrBound(precision, bits) + std::ldexp(1.0, 30 - static_cast<int>(precision));
        if (std::fabs(difference) > bound || precision >= (1u << 20))
            return difference > 0;
    }
}

} // namespace torvane::detail
