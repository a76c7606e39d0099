// PredictFirst9: the first-nine estimate in double precision, for rejecting.
//
// The estimate's only step that a double cannot follow is the product
// P = K * Log10Phi: P is near 2 * 10^8, so a double keeps only ~25 bits of
// its fraction. Here the product is formed exactly in integers (K times the
// 64-bit significand of Log10Phi) and rounded to 64 significant bits, half
// to even, exactly as the x87 multiplication rounds it; its fraction then
// goes into double arithmetic with an error of about 10^-15 relative, or
// 10^-6 of a unit of the nine-digit value. Where that value lies within
// 1/64 of an integer, or v lies within 10^-12 of 1 (the scale switch), no
// prediction is made.
//
// In a full run 378,210 K reach the estimate and 135 pass; this takes about
// a quarter of the time of the x87 estimate per K.
#include "first_nine.h"

#include <bit>
#include <cmath>

namespace {

constexpr uint64_t Log10PhiSignificand = 0xD600DB209146DFCDull; // Log10Phi = this * 2^-66
constexpr double Log2Ten = 3.321928094887362347870319429489390175864831393;
constexpr double InvSqrt5 = std::bit_cast<double>(uint64_t{0x3FDC9F25C5BFEDD9});
constexpr double Margin = 1.0 / 64.0;

} // namespace

uint32_t PredictFirst9(uint32_t k)
{
    // The exact product, below 2^95.
    unsigned __int128 q = static_cast<unsigned __int128>(k) * Log10PhiSignificand;
    // Round to 64 significant bits, half to even.
    const uint64_t high = static_cast<uint64_t>(q >> 64);
    const int length = high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<uint64_t>(q));
    if (length > 64) {
        const int shift = length - 64;
        const unsigned __int128 dropped = q & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        q >>= shift;
        if (dropped > half || (dropped == half && (q & 1) != 0))
            ++q; // may carry to 2^64: still exact after the shift back
        q <<= shift;
    }
    // P = q * 2^-66: the fraction is the low 66 bits.
    const uint64_t fraction64 = static_cast<uint64_t>(q >> 2); // fraction * 2^64, less its two lowest bits
    const double f = std::ldexp(static_cast<double>(fraction64), -64);

    const double v = std::exp2(f * Log2Ten) * InvSqrt5;
    if (std::fabs(v - 1.0) < 1e-12)
        return 0;
    const double scaled = v * (v < 1.0 ? 1e9 : 1e8);
    const double low = std::floor(scaled - Margin);
    if (low != std::floor(scaled + Margin))
        return 0;
    return static_cast<uint32_t>(low);
}
