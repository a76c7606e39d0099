// Floor sums along Euclid's chain of (2^192, P) (the method is in
// floor_sum.h). Every level's values are exact: each quotient is estimated
// (by the ratio a / m to 128 bits, a double, or a 64-bit reciprocal of m's
// top bits) and then made exact by the remainder it leaves, which must lie
// in [0, m).
#include "floor_sum.h"

#include "continued_fraction.h"
#include "first_nine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace torvane::detail {
namespace {

// n (n - 1) / 2 mod 2^64.
constexpr uint64_t Triangle(uint64_t n)
{
    return n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2);
}

// x / m for inverse = 1 / m, within a part in 2^50. The words go to double
// as signed values, which need no branch (an unsigned one takes a branch on
// its top bit, taken at random for a middle word); the bit lost is far
// below what the estimate needs.
inline double Share(const U192& x, double inverse)
{
    constexpr double Two64 = 18446744073709551616.0;
    const auto half = [](uint64_t w) { return static_cast<double>(static_cast<int64_t>(w >> 1)) * 2.0; };
    return ((half(x.w[2]) * Two64 + half(x.w[1])) * Two64 + half(x.w[0])) * inverse;
}

// q and x - q m for q = floor(x / m), from an estimate of q; x - estimate m
// is given with its borrow.
inline U192 Settle(U192 rest, uint64_t borrow, const U192& m, uint64_t& q)
{
    uint64_t carry = 0;
    while (borrow != 0) [[unlikely]] {
        rest = Add(rest, m, &carry);
        --q;
        borrow = carry != 0 ? 0 : 1;
    }
    while (!Less(rest, m)) [[unlikely]] {
        rest = Subtract(rest, m);
        ++q;
    }
    return rest;
}

// The levels from `first` on, with their own products.
FloorSum ContinueSums(const FloorSumChain& chain, size_t first, uint64_t n, U192 rest, uint64_t sum, bool inStep)
{
    for (size_t i = first; n != 0; ++i) {
        if (i >= chain.level.size())
            throw std::logic_error("floor sums: past the end of the chain");
        const FloorSumLevel& level = chain.level[i];
        if (level.quotient == UINT64_MAX)
            throw std::logic_error("floor sums: a partial quotient past 64 bits");
        sum += Triangle(n) * level.quotient;
        // rest < the level above's m: a quotient of a partial quotient's size.
        uint64_t t = static_cast<uint64_t>(Share(rest, level.inverse));
        uint64_t borrow = 0;
        rest = Subtract(rest, MultiplyLow(level.m, t), &borrow);
        rest = Settle(rest, borrow, level.m, t);
        sum += n * t;
        inStep = inStep && Less(rest, level.mLessDelta);
        // floor((a n + rest) / m): the ratio gives it or up to two below;
        // a n + rest - e m < 3 m < 2^192 (m < 2^190 below level 0).
        uint64_t e = MultiplyFraction(n, level.ratio).integer;
        rest = Subtract(Add(MultiplyLow(level.a, n), rest), MultiplyLow(level.m, e));
        rest = Settle(rest, 0, level.m, e);
        inStep = inStep && Less(rest, level.mLessDelta);
        n = e;
    }
    return {sum, inStep};
}

} // namespace

U192 Log10Phi192()
{
    return FromMostSignificantFirst(Log10PhiFraction);
}

FloorSumChain MakeFloorSumChain(const U192& delta)
{
    FloorSumChain chain;
    chain.topLessDelta = Subtract(U192{{0, 0, 0}}, delta);
    // Level 0: (2^192, P), nothing to reduce (P < 2^192); kept for its a.
    FloorSumLevel top{};
    top.a = Log10Phi192();
    chain.level.push_back(top);
    // Then (m, a) -> (a, m): the new a reduced mod the new m, to the end of
    // the chain (P / 2^192 is a fraction).
    for (const EuclidStep& step : EuclidSteps(Log10Phi192())) {
        FloorSumLevel level{};
        level.m = step.divisor;
        level.a = step.remainder;
        level.quotient = step.quotient;
        level.ratio = ScaledRatio(step.remainder, step.divisor);
        level.inverse = 1.0 / TruncatedToDouble(step.divisor);
        level.mLessDelta = Subtract(level.m, delta);
        chain.level.push_back(level);
    }
    return chain;
}

FloorSum SumFloors(const FloorSumChain& chain, uint64_t n, const U192& b, uint64_t bTop)
{
    const bool inStep = Less(b, chain.topLessDelta);
    // Level 0: the modulus is 2^192, its quotient the word above.
    const U256 y = Multiply(chain.level[0].a, n);
    uint64_t carry = 0;
    const U192 rest = Add(y.low, b, &carry);
    return ContinueSums(chain, 1, y.high + carry, rest, n * bTop, inStep && Less(rest, chain.topLessDelta));
}

namespace {

// x >> shift, below 2^62 by the level's choice of shift.
inline uint64_t Top(const Fixed128& x, int shift)
{
    if (shift >= 64)
        return x.high >> (shift - 64);
    if (shift == 0)
        return x.low;
    return (x.low >> shift) | (x.high << (64 - shift));
}

// x / 2^66, truncated: a value of a level in the fast sums' units.
inline Fixed128 Units(const U256& x)
{
    return {(x.low.w[2] >> 2) | (x.high << 62), (x.low.w[1] >> 2) | (x.low.w[2] << 62)};
}

inline Fixed128 Units(const U192& x)
{
    return Units(U256{x, 0});
}

U256 Sum256(const U192& a, const U256& b)
{
    uint64_t carry = 0;
    const U192 low = Add(a, b.low, &carry);
    return {low, b.high + carry};
}

} // namespace

FloorSums::FloorSums(const FloorSumChain& chain, uint64_t n)
    : n_(n), topLessDelta_(chain.topLessDelta), top_(Multiply(chain.level[0].a, n))
{
    const Fixed128 slack{0, Slack};
    uint64_t reference = top_.high; // N_1
    levels_.resize(1);
    std::vector<size_t> offsets(1, 0);
    for (size_t i = 1; i < chain.level.size() && chain.level[i].quotient <= MaxQuotient; ++i) {
        const FloorSumLevel& source = chain.level[i];
        Level level{};
        level.n = reference;
        level.quotient = source.quotient;
        level.m = Units(source.m);
        // Estimates read 62 bits of values below 256 m.
        int bits = 0;
        for (Fixed128 x = level.m; x.high != 0 || x.low != 0; x = {x.high >> 1, (x.low >> 1) | (x.high << 63)})
            ++bits;
        if (bits < 16)
            break; // no sum of an n < 2^64 comes here
        // Quotients by m from m's top bits and a reciprocal of 64 bits:
        // q = floor((x >> shift) R / 2^(64 + scale)).
        level.shift = std::max(0, bits + 8 - 62);
        level.scale = std::min(bits, 54) - 1;
        level.reciprocal =
            Divide128By64((uint64_t{1} << level.scale) - 1, UINT64_MAX, Top(level.m, level.shift)).quotient;
        // Slack <= r < (m - delta) / 2^66 - Slack leaves the exact r in
        // [0, m - delta).
        level.low = slack;
        const Fixed128 top = Units(source.mLessDelta);
        level.span = Less(Add(slack, slack), top) ? Subtract(top, Add(slack, slack)) : Fixed128{0, 0};
        // R = a N mod m, Q = floor(a N / m); above[d] = R + a d.
        uint64_t q = MultiplyFraction(reference, source.ratio).integer;
        const U192 r = Settle(Subtract(MultiplyLow(source.a, reference), MultiplyLow(source.m, q)), 0, source.m, q);
        for (uint64_t d = 0; d <= MaxAbove; ++d)
            level.above[d] = Units(Sum256(r, Multiply(source.a, d)));
        offsets.push_back(multiples_.size());
        for (uint64_t k = 0; k < source.quotient + MaxAbove + 3; ++k)
            multiples_.push_back(Units(Multiply(source.m, k)));
        levels_.push_back(level);
        reference = q;
    }
    for (size_t i = 1; i < levels_.size(); ++i)
        levels_[i].multiple = multiples_.data() + offsets[i];
}

namespace {

// floor(x / m) and x - floor(x / m) m in units, from an estimate q.
inline Fixed128 SettleUnits(Fixed128 rest, const Fixed128& m, uint64_t& q)
{
    while ((rest.high >> 63) != 0) [[unlikely]] {
        rest = Add(rest, m);
        --q;
    }
    while (!Less(rest, m)) [[unlikely]] {
        rest = Subtract(rest, m);
        ++q;
    }
    return rest;
}

} // namespace

FloorSum FloorSums::Sum(const U192& b, uint64_t bTop) const
{
    FloorSum out;
    const uint8_t top = static_cast<uint8_t>(bTop);
    SumMany(&b, &top, 1, &out);
    return out;
}

void FloorSums::SumMany(const U192* b, const uint8_t* bTop, size_t count, FloorSum* out) const
{
    // Lanes of independent sums level by level: each level's steps wait on
    // the one before, and the lanes fill those waits with each other's work.
    constexpr size_t Lanes = 4;
    for (size_t first = 0; first < count; first += Lanes) {
        const size_t lanes = std::min(Lanes, count - first);
        uint64_t sum[Lanes], above[Lanes];
        Fixed128 rest[Lanes];
        bool sure[Lanes], done[Lanes];
        size_t active = 0;
        for (size_t k = 0; k < lanes; ++k) {
            const U192& bk = b[first + k];
            sum[k] = n_ * bTop[first + k];
            above[k] = 0;
            const U192 exact = Add(top_.low, bk, &above[k]);
            rest[k] = Units(exact);
            sure[k] = Less(bk, topLessDelta_) && Less(exact, topLessDelta_);
            done[k] = levels_.size() > 1 && levels_[1].n + above[k] == 0;
            active += done[k] ? 0 : 1;
        }
        for (size_t i = 1; i < levels_.size() && active != 0; ++i) {
            const Level& level = levels_[i];
            const uint64_t next = i + 1 < levels_.size() ? levels_[i + 1].n : 1;
            active = 0;
            for (size_t k = 0; k < lanes; ++k) {
                const uint64_t n = done[k] ? 0 : level.n + above[k];
                sum[k] += Triangle(n) * level.quotient;
                // t = floor(rest / m) <= the quotient, u = floor((rest +
                // above[d]) / m) = t + the next d: both from rest at once.
                const Fixed128 y = Add(rest[k], level.above[above[k]]);
                uint64_t t = std::min(Multiply64(Top(rest[k], level.shift), level.reciprocal).high >> level.scale,
                                      level.quotient + 1);
                uint64_t u = std::min(Multiply64(Top(y, level.shift), level.reciprocal).high >> level.scale,
                                      level.quotient + MaxAbove + 2);
                const Fixed128 r = SettleUnits(Subtract(rest[k], level.multiple[t]), level.m, t);
                const Fixed128 z = SettleUnits(Subtract(y, level.multiple[u]), level.m, u);
                sum[k] += n * t;
                if (n == 0)
                    continue;
                const uint64_t d = u - t;
                sure[k] = sure[k] && Less(Subtract(r, level.low), level.span) &&
                          Less(Subtract(z, level.low), level.span) && d <= MaxAbove;
                rest[k] = z;
                above[k] = std::min(d, MaxAbove);
                done[k] = next + d == 0;
                active += done[k] ? 0 : 1;
            }
        }
        // A lane the tables did not see to its end is not sure.
        for (size_t k = 0; k < lanes; ++k)
            out[first + k] = {sum[k], sure[k] && done[k]};
    }
}

} // namespace torvane::detail
