// PredictFirst9: the first-nine estimate in double precision, for rejecting.
//
// The estimate's only step that a double cannot follow is the product
// P = K * Log10Phi: P is near 2 * 10^8, so a double keeps only ~25 bits of
// its fraction. Here the product is formed exactly in integers (K times the
// 64-bit significand of Log10Phi) and rounded to 64 significant bits, half
// to even, exactly as the x87 multiplication rounds it; its fraction then
// goes into double arithmetic with an error of about 10^-15 relative, or
// 10^-6 of a unit of the nine-digit value. Where that value lies within
// 1/4096 of an integer, or v lies within 10^-12 of 1 (the scale switch), no
// prediction is made: in a full run, for about 200 of the 378,210 K that
// reach the estimate.
#include "first_nine.h"

#include "wide.h"

#include <bit>
#include <cmath>

namespace {

constexpr uint64_t Log10PhiSignificand = 0xD600DB209146DFCDull; // Log10Phi = this * 2^-66
constexpr double Log2Ten = 3.321928094887362347870319429489390175864831393;
constexpr double InvSqrt5 = std::bit_cast<double>(uint64_t{0x3FDC9F25C5BFEDD9});
constexpr double Margin = 1.0 / 4096.0;

// 2^x for 0 <= x < 4 as 2^(n / 256) * 2^t, n = floor(256 x), 0 <= t < 1/256:
// a table of 2^(j / 256), a degree-5 series for 2^t (truncation error below
// 10^-17) and an exact power of two: a few units in the last place in all,
// some 10^-7 of a unit of the nine-digit value against the margin of 1/4096.
constexpr long double Ln2 = 0.693147180559945309417232121458176568L;

constexpr long double ExpSeries(long double x)
{
    long double term = 1.0L;
    long double sum = 1.0L;
    for (int n = 1; n < 30; ++n) {
        term *= x / n;
        sum += term;
    }
    return sum;
}

struct Exp2Table {
    double power[256]; // 2^(j / 256)
    double series[6];  // ln2^k / k!
};

constexpr Exp2Table MakeExp2Table()
{
    Exp2Table table{};
    for (int j = 0; j < 256; ++j)
        table.power[j] = static_cast<double>(ExpSeries(Ln2 * j / 256));
    long double c = 1.0L;
    for (int k = 0; k < 6; ++k) {
        table.series[k] = static_cast<double>(c);
        c = c * Ln2 / (k + 1);
    }
    return table;
}

constexpr Exp2Table Exp2Data = MakeExp2Table();

double Exp2Below4(double x)
{
    const int n = static_cast<int>(x * 256.0);
    const double t = x - n * (1.0 / 256.0);
    const double* c = Exp2Data.series;
    const double p = c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5]))));
    return Exp2Data.power[n & 255] * p * static_cast<double>(1 << (n >> 8));
}

} // namespace

uint32_t PredictFirst9(uint32_t k)
{
    // The exact product k * S, below 2^95.
    const U128 q = Multiply64(k, Log10PhiSignificand);
    const uint64_t high = q.high;
    const uint64_t low = q.low;

    // Round to 64 significant bits, half to even: significand * 2^shift.
    uint64_t significand = low;
    int shift = 0;
    if (high != 0) {
        shift = 64 - std::countl_zero(high); // 1..31
        significand = (high << (64 - shift)) | (low >> shift);
        const uint64_t dropped = low & ((uint64_t{1} << shift) - 1);
        const uint64_t half = uint64_t{1} << (shift - 1);
        if (dropped > half || (dropped == half && (significand & 1) != 0)) {
            if (++significand == 0) { // carried out: 2^64 = 2^63 * 2
                significand = uint64_t{1} << 63;
                ++shift;
            }
        }
    }
    // P = significand * 2^(shift - 66); its fraction is the low 66 - shift
    // bits of the significand (66 - shift >= 34 here).
    const int fractionBits = 66 - shift;
    const uint64_t fraction = fractionBits >= 64 ? significand : significand & ((uint64_t{1} << fractionBits) - 1);
    const double unit = std::bit_cast<double>(static_cast<uint64_t>(1023 - fractionBits) << 52); // 2^-fractionBits
    const double f = static_cast<double>(fraction) * unit;

    const double v = Exp2Below4(f * Log2Ten) * InvSqrt5;
    if (std::fabs(v - 1.0) < 1e-12)
        return 0;
    const double scaled = v * (v < 1.0 ? 1e9 : 1e8);
    // Truncation is floor here: every value is positive.
    const int64_t below = static_cast<int64_t>(scaled - Margin);
    if (below != static_cast<int64_t>(scaled + Margin))
        return 0;
    return static_cast<uint32_t>(below);
}
