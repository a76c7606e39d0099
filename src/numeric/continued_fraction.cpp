// Euclid's algorithm on 192-bit integers (continued_fraction.h), by plain
// long division a bit at a time: some 200 steps of a few word operations
// for each of a chain's hundred or so divisions, microseconds in all.
#include "continued_fraction.h"

#include <stdexcept>

namespace torvane::detail {
namespace {

constexpr U192 Zero{{0, 0, 0}};

bool IsZero192(const U192& a)
{
    return (a.w[0] | a.w[1] | a.w[2]) == 0;
}

// 2 a + bit mod 2^192, the bit shifted out into *out.
U192 ShiftIn(const U192& a, uint64_t bit, uint64_t* out)
{
    *out = a.w[2] >> 63;
    return {{a.w[0] << 1 | bit, a.w[1] << 1 | a.w[0] >> 63, a.w[2] << 1 | a.w[1] >> 63}};
}

struct Division {
    U192 quotient;
    bool quotientFits; // below 2^192
    U192 remainder;
};

// (top 2^192 + x) / d for d > 0 and top 0 or 1, by long division.
Division Divide(uint64_t top, const U192& x, const U192& d)
{
    U192 rest = Zero, quotient = Zero;
    bool fits = true;
    for (int bit = 192; bit >= 0; --bit) {
        const uint64_t next = bit == 192 ? top : (x.w[bit / 64] >> (bit % 64)) & 1u;
        uint64_t out = 0;
        rest = ShiftIn(rest, next, &out);
        uint64_t lost = 0;
        quotient = ShiftIn(quotient, 0, &lost);
        fits = fits && lost == 0;
        // rest < d before the shift, so the shifted value, out 2^192 + rest,
        // is below 2 d: one subtraction at most.
        if (out != 0 || !Less(rest, d)) {
            rest = Subtract(rest, d);
            quotient.w[0] |= 1;
        }
    }
    return {quotient, fits, rest};
}

uint64_t QuotientOf(const Division& division)
{
    const U192& q = division.quotient;
    return division.quotientFits && q.w[1] == 0 && q.w[2] == 0 && q.w[0] != UINT64_MAX ? q.w[0] : UINT64_MAX;
}

} // namespace

std::vector<EuclidStep> EuclidSteps(const U192& x)
{
    if (IsZero192(x))
        throw std::invalid_argument("Euclid's algorithm: x must not be 0");
    std::vector<EuclidStep> steps;
    // The first step divides 2^192 itself, which takes a 193rd bit.
    Division division = Divide(1, Zero, x);
    U192 divisor = x;
    for (;;) {
        steps.push_back({divisor, division.remainder, QuotientOf(division)});
        if (IsZero192(division.remainder))
            return steps;
        const U192 next = division.remainder;
        division = Divide(0, divisor, next);
        divisor = next;
    }
}

std::vector<ContinuedFractionTerm> Convergents(const U192& x, uint64_t qMax)
{
    std::vector<ContinuedFractionTerm> terms{{0, 0, 1}}; // a_0 = 0: x / 2^192 < 1
    if (IsZero192(x))
        return terms;
    uint64_t p1 = 0, p2 = 1, q1 = 1, q2 = 0; // p_(k-1), p_(k-2), q_(k-1), q_(k-2)
    for (const EuclidStep& step : EuclidSteps(x)) {
        const uint64_t a = step.quotient;
        if (a == UINT64_MAX || a > (qMax - q2) / q1)
            break; // q_k = a q_(k-1) + q_(k-2) would pass qMax
        const uint64_t p = a * p1 + p2;
        const uint64_t q = a * q1 + q2;
        terms.push_back({a, p, q});
        p2 = p1;
        p1 = p;
        q2 = q1;
        q1 = q;
    }
    return terms;
}

Fixed128 ScaledRatio(const U192& r, const U192& m)
{
    if (!Less(r, m))
        throw std::invalid_argument("scaled ratio: r must be below m");
    U192 rest = r;
    Fixed128 result{0, 0};
    for (int bit = 127; bit >= 0; --bit) {
        uint64_t out = 0;
        rest = ShiftIn(rest, 0, &out);
        if (out != 0 || !Less(rest, m)) {
            rest = Subtract(rest, m);
            (bit >= 64 ? result.high : result.low) |= uint64_t{1} << (bit % 64);
        }
    }
    return result;
}

} // namespace torvane::detail
