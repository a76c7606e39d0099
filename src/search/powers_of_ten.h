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

// The table is made in double-double arithmetic (a value as the unevaluated
// sum of two doubles, good to about 2^-100), not in long double: that is a
// plain double on 32-bit ARM and with MSVC, where a series summed in it
// leaves most entries an ulp or two off. Each operation is a double's,
// exact as IEEE 754 defines it, so the table is the same on every target.
struct DoubleDouble {
    double high, low;
};

constexpr DoubleDouble QuickTwoSum(double a, double b) // |a| >= |b|
{
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr DoubleDouble TwoSum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's split of a into two halves of 26 bits each.
constexpr DoubleDouble Split(double a)
{
    const double c = 134217729.0 * a; // 2^27 + 1
    const double high = c - (c - a);
    return {high, a - high};
}

constexpr DoubleDouble TwoProduct(double a, double b)
{
    const double p = a * b;
    const DoubleDouble x = Split(a), y = Split(b);
    return {p, ((x.high * y.high - p) + x.high * y.low + x.low * y.high) + x.low * y.low};
}

constexpr DoubleDouble Add(DoubleDouble a, DoubleDouble b)
{
    const DoubleDouble s = TwoSum(a.high, b.high);
    return QuickTwoSum(s.high, s.low + (a.low + b.low));
}

constexpr DoubleDouble Multiply(DoubleDouble a, DoubleDouble b)
{
    const DoubleDouble p = TwoProduct(a.high, b.high);
    return QuickTwoSum(p.high, p.low + (a.high * b.low + a.low * b.high));
}

constexpr DoubleDouble DivideBy(DoubleDouble a, double n)
{
    const double q = a.high / n;
    const DoubleDouble p = TwoProduct(q, n);
    return QuickTwoSum(q, (((a.high - p.high) - p.low) + a.low) / n);
}

// ln 10 as the double nearest it and the double nearest the rest.
inline constexpr DoubleDouble Ln10Pair{2.302585092994045901, -2.1707562233822494e-16};

// 10^8 * 10^(i / 1024); each entry the double nearest its value (tested).
struct Table {
    double value[1 << IndexBits];
};

// 10^(1 / 1024) = e^(ln 10 / 1024) by its series (x < 0.00225: 14 terms
// reach 2^-160), then 10^8 times its powers, one product an entry: the
// errors of 1024 products add up to some 2^-90, far below a double's half
// unit.
constexpr Table MakeTable()
{
    const DoubleDouble x = DivideBy(Ln10Pair, 1 << IndexBits);
    DoubleDouble term{1, 0}, step{1, 0};
    for (int n = 1; n < 14; ++n) {
        term = DivideBy(Multiply(term, x), n);
        step = Add(step, term);
    }
    Table table{};
    DoubleDouble value{1e8, 0};
    for (int i = 0; i < (1 << IndexBits); ++i) {
        table.value[i] = value.high + value.low;
        value = Multiply(value, step);
    }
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
