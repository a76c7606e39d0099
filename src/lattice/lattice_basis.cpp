// beta = frac(T log10 phi) to 192 bits, its continued fraction, and the
// bases of the lattice {(j, j beta - m)} that two consecutive convergents
// give: every phase a walk handles, interval end or residue, is reduced by
// one of them into the narrow band between its thetas. Exact integer work
// (Euclid's algorithm in continued_fraction.h), done once; the bounds are
// in lattice_internal.h.
#include "lattice_internal.h"

#include "continued_fraction.h"
#include "first_nine.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace torvane::detail {
namespace lattice {
namespace {

// beta = frac(T log10 phi) to 192 bits: T times log10(phi)'s 192-bit
// fraction, mod 1.
const U192 Beta = MultiplyLow(FromMostSignificantFirst(Log10PhiFraction), Period);

// frac(n beta) to 128 bits, n >= 0.
Fixed128 BetaTimes(uint64_t n)
{
    return FractionOfProduct(n, Beta);
}

// frac(s beta) for any signed s.
Fixed128 BetaTimesSigned(int64_t s)
{
    return s >= 0 ? BetaTimes(static_cast<uint64_t>(s)) : Negate(BetaTimes(0 - static_cast<uint64_t>(s)));
}

// beta's continued fraction from its 192-bit value, up to q < 2^44. The
// 192-bit value lies within 2^-161 of beta, far inside 1 / q^2 for every q
// here, so the convergents are beta's own.
std::vector<Convergent> MakeConvergents()
{
    std::vector<Convergent> list;
    for (const ContinuedFractionTerm& term : Convergents(Beta, (uint64_t{1} << 44) - 1))
        list.push_back({term.a, term.p, term.q, BetaTimes(term.q)});
    return list;
}

} // namespace

const std::vector<Convergent>& TheConvergents()
{
    static const std::vector<Convergent> list = MakeConvergents();
    return list;
}

Basis MakeBasis(int k)
{
    const std::vector<Convergent>& c = TheConvergents();
    if (k < 0 || k > MaxBasis || k + 1 >= static_cast<int>(c.size()))
        throw std::invalid_argument("lattice: no basis " + std::to_string(k) + " (0 to " + std::to_string(MaxBasis) + ")");
    const Convergent& a = c[static_cast<size_t>(k)];
    const Convergent& b = c[static_cast<size_t>(k) + 1];
    const int det = static_cast<int64_t>(b.q * a.p) - static_cast<int64_t>(a.q * b.p) > 0 ? 1 : -1;
    return {k, static_cast<int64_t>(a.q), static_cast<int64_t>(b.q), a.theta, b.theta, det};
}

// (0, X) = x e0 + y e1 with x = -q_(k+1) X / det, y = q_k X / det; the
// lattice point floor(x) e0 + floor(y) e1 leaves (-s, t) = frac(x) e0 +
// frac(y) e1.
Reduced Reduce(const Basis& basis, Fixed128 x)
{
    const auto floorOf = [](IntegerAndFraction v, bool negated) {
        const int64_t whole = static_cast<int64_t>(v.integer);
        if (!negated)
            return whole;
        return -whole - ((v.fraction.high | v.fraction.low) != 0 ? 1 : 0);
    };
    const IntegerAndFraction a = MultiplyFraction(static_cast<uint64_t>(basis.q1), x);
    const IntegerAndFraction b = MultiplyFraction(static_cast<uint64_t>(basis.q0), x);
    const int64_t u = floorOf(a, basis.det > 0);
    const int64_t v = floorOf(b, basis.det < 0);
    const int64_t s = u * basis.q0 + v * basis.q1;
    return {s, Subtract(x, BetaTimesSigned(s))};
}

} // namespace lattice

std::vector<ConvergentInfo> BetaConvergents(int count)
{
    std::vector<ConvergentInfo> list;
    for (const lattice::Convergent& c : lattice::TheConvergents()) {
        if (static_cast<int>(list.size()) == count)
            break;
        list.push_back({c.a, c.q, ToDouble(c.theta)});
    }
    return list;
}

} // namespace torvane::detail
