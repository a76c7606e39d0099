// 10^(8 + w) for a phase w in 64-bit fixed point: the leading nine digits of
// a mantissa with their fraction. A table of 10^(i / 1024) for the phase's
// top ten bits, and e^z, z = r ln 10, for the rest r < 2^-10 (z < 0.00225),
// by a short series the caller chooses for the precision it needs.
#pragma once

#include <cstdint>

namespace torvane::detail {

namespace powers_of_ten {

constexpr int IndexBits = 10;
constexpr int RestBits = 64 - IndexBits;

inline constexpr long double Ln10 = 2.302585092994045684017991454684364208L;

// e^x for 0 <= x < 2.31 by its series, to the precision of long double.
constexpr long double ExpSeries(long double x)
{
    long double term = 1.0L;
    long double sum = 1.0L;
    for (int n = 1; n < 60; ++n) {
        term *= x / n;
        sum += term;
    }
    return sum;
}

// 10^8 * 10^(i / 1024); each entry within 2^-52 of its value (tested).
struct Table {
    double value[1 << IndexBits];
};

constexpr Table MakeTable()
{
    Table table{};
    for (int i = 0; i < (1 << IndexBits); ++i)
        table.value[i] = static_cast<double>(1e8L * ExpSeries(Ln10 * i / (1 << IndexBits)));
    return table;
}

inline constexpr Table Leading = MakeTable();

// The table's entry for the phase.
inline double TableValue(uint64_t phase)
{
    return Leading.value[phase >> RestBits];
}

// z = r ln 10 for the phase's last RestBits bits r (as a fraction of 2^64).
inline double RestExponent(uint64_t phase)
{
    constexpr double RestToZ = static_cast<double>(Ln10 / 18446744073709551616.0L); // ln 10 * 2^-64
    const uint64_t rest = phase & ((uint64_t{1} << RestBits) - 1);
    return static_cast<double>(static_cast<int64_t>(rest)) * RestToZ;
}

} // namespace powers_of_ten

} // namespace torvane::detail
