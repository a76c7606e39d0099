// The first-nine filter: turns away, in a few nanoseconds, the candidates
// whose first nine digits cannot be an arrangement of 1..9, so that only a
// few hundred of a full run's 378,210 reach the estimate.
//
// The phase w = frac(K log10(phi) - log10(sqrt 5)) is formed exactly enough
// in 64-bit fixed point (two integer multiplications). A compile-time table
// of the phases whose leading six digits can be six different digits 1..9
// turns away nine candidates in ten by one load. For the rest, 10^(8 + w),
// the leading nine digits with their fraction, comes from a table of
// 10^(i / 1024) and a cubic; both values a K could print lie within 0.08 of
// a unit of it (the bounds below), so the filter asks whether the integer
// just below it or the one just above, most often the same, is an
// arrangement of 1..9. That second stage is also a function of its own, for
// the program's walk, which applies the first stage itself as it forms each
// candidate (about 4 ns each for the 31,000 it lets through, against about
// 1 ns a candidate for the walk).
#include "first_nine.h"

#include "digits.h"
#include "powers_of_ten.h"
#include "wide.h"

namespace torvane::detail {

namespace {

using powers_of_ten::Ln10;

// The cubic 1 + z + z^2/2 + z^3/6 is short of e^z by less than
// z^4/24 * 1.01 < 1.1e-12 of it, for z < 0.00225.
constexpr double Cubic(double z)
{
    return 1.0 + z * (1.0 + z * (0.5 + z * (1.0 / 6.0)));
}

// How far the value here may lie from either value that counts, in units of
// the ninth digit (the value is below 10^9, so a relative error e is at most
// 10^9 e units):
// - from the true 10^(8 + w): the phase within 3 * 2^-64 (1.6e-19 relative
//   after * ln 10), the cubic within 1.1e-12, the table entries, the products
//   and the conversion a few units of 2^-53: below 1.2e-12, 0.0012 units;
//   the term psi^K / sqrt(5) that phi^K / sqrt(5) leaves out moves F(K) by
//   less than 0.5 and its first nine digits by less than 10^-9 units.
// - from EstimateFirst9's value before its truncation (K < 2^31): Log10Phi is
//   0.59 * 2^-66 below log10(phi), at most 0.59 * 2^-35 = 1.72e-11 in P for
//   K < 2^31; its rounding of P = K * Log10Phi < 2^29 to 64 bits, at most
//   2^-36 = 1.46e-11; InvSqrt5 is the double nearest 1/sqrt(5), within
//   2.7e-17 in log10; its other roundings, a few units of 2^-64. In all below
//   3.2e-11 in log10, 7.4e-11 relative, 0.074 units.
// A margin of 1/8 covers both with room. The K handed on are about 1.25
// times as many as an exact test would keep.
constexpr double Margin = 0.125;

// The first stage: a bit for each of the 2^21 bins of the phase, set where
// the bin meets the phases whose leading six digits are six different
// digits 1..9 (60,480 intervals, widened by PrefixSlack): 9.5% of the bins,
// so that nine candidates in ten are turned away by one load. The 256 KB
// table is made at compile time (a few seconds of the compiler's) from
// logarithms by series: at run time it costs nothing but the pages it is
// read from.
constexpr int BinBits = 21;
constexpr int BinShift = 64 - BinBits;

// More than the value's distance from either value that counts (below), in
// log10: 0.125 units of the ninth digit of a nine-digit value are at most
// 1.25e-9 relative, 5.5e-10 in log10; the logarithms here are good to 1e-14.
constexpr double PrefixSlack = 1e-9;

constexpr double Log10E = static_cast<double>(1.0L / Ln10);

// log10(x) for 1 <= x < 10 by the series of 2 atanh((x - 1) / (x + 1)).
constexpr double Log10Series(double x)
{
    const double y = (x - 1) / (x + 1);
    const double y2 = y * y;
    double term = y;
    double sum = 0;
    for (int n = 1; n < 200; n += 2) {
        sum += term / n;
        term *= y2;
    }
    return 2 * sum * Log10E;
}

// log10(1 + t) for 0 <= t < 0.0075, within 2e-16: the series of ln(1 + t)
// to t^6.
constexpr double Log10OnePlus(double t)
{
    return t * (1 - t * (1.0 / 2 - t * (1.0 / 3 - t * (1.0 / 4 - t * (1.0 / 5 - t * (1.0 / 6)))))) * Log10E;
}

struct PrefixBinTable {
    uint64_t word[(uint32_t{1} << BinBits) / 64];
};

constexpr void MarkPhases(PrefixBinTable& table, double lo, double hi)
{
    const uint32_t first = static_cast<uint32_t>(lo * (1 << BinBits));
    const uint32_t last = static_cast<uint32_t>(hi * (1 << BinBits));
    for (uint32_t bin = first; bin <= last; ++bin)
        table.word[bin / 64] |= uint64_t{1} << (bin % 64);
}

// log10 of prefix * 10 + digit for each further digit not in used, from
// log10(prefix), down to six digits; there, the phases of the prefix.
constexpr void MarkPrefixes(PrefixBinTable& table, uint32_t prefix, uint32_t used, int digits, double log10Prefix)
{
    const double step = 1.0 / (10.0 * prefix);
    for (uint32_t digit = 1; digit <= 9; ++digit) {
        if ((used >> digit) & 1u)
            continue;
        const double log10Next = log10Prefix + 1 + Log10OnePlus(digit * step);
        if (digits + 1 < 6) {
            MarkPrefixes(table, prefix * 10 + digit, used | (1u << digit), digits + 1, log10Next);
            continue;
        }
        // Phases with leading six digits P: [log10 P - 5, log10(P + 1) - 5),
        // and log10(1 + 1/P) < log10(e) / (10 prefix) here.
        const double start = log10Next - 5;
        MarkPhases(table, start - PrefixSlack, start + Log10E * step + PrefixSlack);
    }
}

constexpr PrefixBinTable MakePrefixBins()
{
    PrefixBinTable table{};
    for (uint32_t a = 1; a <= 9; ++a)
        for (uint32_t b = 1; b <= 9; ++b)
            for (uint32_t c = 1; c <= 9; ++c)
                if (a != b && a != c && b != c) {
                    const uint32_t prefix = 100 * a + 10 * b + c;
                    MarkPrefixes(table, prefix, (1u << a) | (1u << b) | (1u << c), 3,
                                 2 + Log10Series(prefix / 100.0));
                }
    return table;
}

constexpr PrefixBinTable PrefixBins = MakePrefixBins();

} // namespace

uint64_t FirstNinePhase(uint64_t k)
{
    // k * log10(phi) mod 1 from its top 128 bits, less log10(sqrt 5): the two
    // dropped partial products and the dropped words of log10(sqrt 5) leave
    // the result within (-2, +1] units of the exact one.
    const uint64_t whole = k * Log10PhiFraction[0];
    const uint64_t carried = Multiply64(k, Log10PhiFraction[1]).high;
    return whole + carried - Log10Sqrt5Fraction[0];
}

int32_t MayBePandigitalFirst6(uint64_t phase)
{
    const uint64_t bin = phase >> BinShift;
    return static_cast<int32_t>((PrefixBins.word[bin / 64] >> (bin % 64)) & 1u);
}

int32_t MayBePandigitalFirst9(uint64_t phase)
{
    if (!MayBePandigitalFirst6(phase))
        return 0;
    return MayBePandigitalFirst9SecondStage(phase);
}

int32_t MayBePandigitalFirst9SecondStage(uint64_t phase)
{
    const double value = powers_of_ten::TableValue(phase) * Cubic(powers_of_ten::RestExponent(phase));
    // Positive and below 10^9: the conversions truncate, as floor. above is
    // below or below + 1.
    const uint32_t below = static_cast<uint32_t>(value - Margin);
    const uint32_t above = static_cast<uint32_t>(value + Margin);
    // IsPandigital9 of both, without a branch: its test by 9 would fail to
    // predict one time in nine, and each miss costs a whole candidate. The
    // two share their top six digits; a carry out of the last three makes
    // them 000, which the table's entry 1000 turns away.
    const uint32_t high = below / 1000000u;
    const uint32_t rest6 = below - high * 1000000u;
    const uint32_t middle = rest6 / 1000u;
    const uint32_t low = rest6 - middle * 1000u;
    const uint32_t upper = ThreeDigits.mask[high] | ThreeDigits.mask[middle];
    return static_cast<int32_t>((upper | ThreeDigits.mask[low]) == 0x3FEu) |
           static_cast<int32_t>((upper | ThreeDigits.mask[low + (above - below)]) == 0x3FEu);
}

} // namespace torvane::detail
