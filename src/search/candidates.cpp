// The candidate listing by digit congruences (the method is in candidates.h).
//
// Every table comes from the recurrence at compile time: F(u) mod 10^9 for
// u <= 1500, the powers M^(1500 v) mod 10^9 for v <= 1000, and from them the
// progression steps a', b' (M^1500 mod 10^6) and a, b (M^P mod 10^9). At run
// time the listing solves about 94,000 congruences for the marked steps and
// about 570,000 for the candidates, each by a few looked-up terms and no
// division: a whole period's 567,168 offsets take about 2.3 ms here, where
// stepping through its 1.5 * 10^9 K one at a time takes about 5 s.
#include "candidates.h"
#include "candidates_detail.h"

#include "digits.h"
#include "fibonacci_mod.h"
#include "first_nine.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace torvane::detail {

namespace {

constexpr uint32_t Thousand = 1000u;
constexpr uint32_t Million = 1000000u;
constexpr uint32_t StridesPerSixPeriod = LastSixPeriod / LastThreePeriod;               // v < 1000

// F(u) and F(u - 1) mod 10^9 for u = 0 .. 1500 (F(-1) = 1, so F(1) = 0 + 1).
struct LowResidueTable {
    uint32_t at[LastThreePeriod + 1];
    uint32_t before[LastThreePeriod + 1];
};

constexpr LowResidueTable MakeLowResidues()
{
    LowResidueTable table{};
    uint32_t last = 0;
    uint32_t previous = 1;
    for (uint32_t u = 0; u <= LastThreePeriod; ++u) {
        table.at[u] = last;
        table.before[u] = previous;
        StepLastNine(last, previous);
    }
    return table;
}

constexpr LowResidueTable Low = MakeLowResidues();

// M^(1500 v) mod 10^9 for v = 0 .. 1000: F(1500 v + 1), F(1500 v), F(1500 v - 1).
struct StrideTable {
    uint32_t after[StridesPerSixPeriod + 1];
    uint32_t at[StridesPerSixPeriod + 1];
    uint32_t before[StridesPerSixPeriod + 1];
};

constexpr StrideTable MakeStrides()
{
    constexpr uint64_t m = LastNineModulus;
    const uint64_t at1 = Low.at[LastThreePeriod];
    const uint64_t before1 = Low.before[LastThreePeriod];
    const uint64_t after1 = (at1 + before1) % m;
    StrideTable table{};
    table.after[0] = 1;
    table.at[0] = 0;
    table.before[0] = 1;
    for (uint32_t v = 1; v <= StridesPerSixPeriod; ++v) {
        const uint64_t a = table.after[v - 1], b = table.at[v - 1], c = table.before[v - 1];
        table.after[v] = static_cast<uint32_t>((a * after1 + b * at1) % m);
        table.at[v] = static_cast<uint32_t>((a * at1 + b * before1) % m);
        table.before[v] = static_cast<uint32_t>((b * at1 + c * before1) % m);
    }
    return table;
}

constexpr StrideTable Strides = MakeStrides();

// M^1500 = I + 1000 N' (mod 10^6): F(1501) = 1 + 1000 a' and F(1500) = 1000 b'.
constexpr uint32_t F1500 = Low.at[LastThreePeriod];
constexpr uint32_t F1501 = (Low.at[LastThreePeriod] + Low.before[LastThreePeriod]) % LastNineModulus;
static_assert(F1500 % Thousand == 0 && F1501 % Thousand == 1, "F mod 10^3 repeats every 1500");
constexpr uint32_t MiddleAfter = (F1501 % Million - 1) / Thousand; // a'
constexpr uint32_t MiddleAt = F1500 % Million / Thousand;           // b'

// M^P = I + 10^6 N (mod 10^9): F(P + 1) = 1 + 10^6 a and F(P) = 10^6 b.
constexpr uint32_t FP = Strides.at[StridesPerSixPeriod];
constexpr uint32_t FP1 = Strides.after[StridesPerSixPeriod];
static_assert(FP % Million == 0 && FP1 % Million == 1, "F mod 10^6 repeats every 1,500,000");
constexpr uint32_t TopAfter = (FP1 - 1) / Million; // a
constexpr uint32_t TopAt = FP / Million;           // b

// The steps of both progressions for each u < 1500: they depend on
// F(u) and F(u - 1) mod 1000 only.
struct StepTable {
    uint16_t middle[LastThreePeriod]; // d'(u) = a' F(u) + b' F(u - 1) mod 1000
    uint16_t top[LastThreePeriod];    // d(s) = a F(s) + b F(s - 1) mod 1000, s = u mod 1500
};

constexpr StepTable MakeSteps()
{
    StepTable table{};
    for (uint32_t u = 0; u < LastThreePeriod; ++u) {
        const uint32_t at = Low.at[u] % Thousand, before = Low.before[u] % Thousand;
        table.middle[u] = static_cast<uint16_t>((MiddleAfter * at + MiddleAt * before) % Thousand);
        table.top[u] = static_cast<uint16_t>((TopAfter * at + TopAt * before) % Thousand);
    }
    return table;
}

constexpr StepTable Steps = MakeSteps();

// x * d = r (mod 1000), with g = gcd(d, 1000) and m = 1000 / g, has a solution
// exactly when g divides r, and then g of them, m apart: the first is
// (r / g) * inverse(d / g mod m) mod m, which equals ((r * inverse) mod 1000) / g.
struct Congruence {
    uint32_t step;    // m
    uint32_t count;   // g
    uint32_t inverse; // of d / g mod m (0 when m = 1)
};

constexpr uint32_t Gcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// a^-1 mod m by the extended Euclidean algorithm; gcd(a, m) = 1, m >= 1.
constexpr uint32_t InverseMod(uint32_t a, uint32_t m)
{
    int64_t t = 0, nextT = 1;
    int64_t r = m, nextR = a % m;
    while (nextR != 0) {
        const int64_t q = r / nextR;
        const int64_t t2 = t - q * nextT;
        t = nextT;
        nextT = t2;
        const int64_t r2 = r - q * nextR;
        r = nextR;
        nextR = r2;
    }
    return static_cast<uint32_t>(t < 0 ? t + m : t);
}

struct CongruenceTable {
    Congruence entry[Thousand];
};

constexpr CongruenceTable MakeCongruences()
{
    CongruenceTable table{};
    for (uint32_t d = 0; d < Thousand; ++d) {
        const uint32_t g = Gcd(d, Thousand); // gcd(0, 1000) = 1000
        const uint32_t m = Thousand / g;
        table.entry[d] = {m, g, InverseMod(d / g, m)};
    }
    return table;
}

constexpr CongruenceTable Congruences = MakeCongruences();

// For each mask of three different digits 1..9: the 120 three-digit values
// made of three more different digits 1..9, none of them in the mask.
struct DisjointTripleTable {
    uint8_t rank[512]; // of the mask >> 1 among the 84 masks of three digits
    uint16_t value[84][120];
};

constexpr DisjointTripleTable MakeDisjointTriples()
{
    DisjointTripleTable table{};
    uint32_t rank = 0;
    for (uint32_t index = 0; index < 512; ++index) {
        if (std::popcount(index) != 3)
            continue;
        const uint32_t mask = index << 1;
        table.rank[index] = static_cast<uint8_t>(rank);
        uint32_t count = 0;
        for (uint32_t n = 0; n < Thousand; ++n) {
            const uint32_t other = ThreeDigits.mask[n];
            if (other != 0 && (other & mask) == 0)
                table.value[rank][count++] = static_cast<uint16_t>(n);
        }
        ++rank;
    }
    return table;
}

constexpr DisjointTripleTable DisjointTriples = MakeDisjointTriples();

inline uint32_t LastNineOfStep(uint32_t u, uint32_t v)
{
    return static_cast<uint32_t>((uint64_t{Low.at[u]} * Strides.after[v] + uint64_t{Low.before[u]} * Strides.at[v]) %
                                 LastNineModulus);
}

// n mod 1000 for n < 4000, by one load.
struct ModThousandTable {
    uint16_t value[4 * Thousand];
};

constexpr ModThousandTable MakeModThousand()
{
    ModThousandTable table{};
    for (uint32_t n = 0; n < 4 * Thousand; ++n)
        table.value[n] = static_cast<uint16_t>(n % Thousand);
    return table;
}

constexpr ModThousandTable ModThousand = MakeModThousand();

// Both congruences of a u whose last three digits pass have g = gcd(d, 1000)
// of 1, 2 or 4; the listing is written for these (and would not build for
// tables that had others).
constexpr bool IsSmallPowerOfTwo(uint32_t g)
{
    return g == 1 || g == 2 || g == 4;
}

constexpr bool EveryStepHasSmallGcd()
{
    for (uint32_t u = 0; u < LastThreePeriod; ++u)
        if (ThreeDigits.mask[Low.at[u] % Thousand] != 0 &&
            !(IsSmallPowerOfTwo(Congruences.entry[Steps.middle[u]].count) &&
              IsSmallPowerOfTwo(Congruences.entry[Steps.top[u]].count)))
            return false;
    return true;
}
static_assert(EveryStepHasSmallGcd());

// x * d = r (mod 1000) for r = 100 a + 10 b + c - k, a three-digit value
// less a constant, without a multiplication: with g = gcd(d, 1000) and
// i = inverse(d / g mod 1000 / g), e = r i mod 1000 is the sum of the terms
// 100 a i, 10 b i, c i and -k i mod 1000, each looked up. When g divides r,
// e is a multiple of g and the solutions are e / g + j 1000 / g, j < g. For
// g = 1, 2 or 4, i is odd, so g divides e exactly when it divides r: e alone
// tells whether there are solutions.
struct DigitTerms {
    uint32_t hundreds[10];
    uint32_t tens[10];
    uint32_t ones[10];
    uint32_t bias;     // 1000 - k i mod 1000: 1 .. 1000, so the sum stays below 4000
    uint32_t inverse;  // i
    uint32_t shift;    // log2 g
    uint32_t step;     // 1000 / g
};

DigitTerms MakeDigitTerms(uint32_t d, uint32_t k)
{
    const Congruence& c = Congruences.entry[d];
    DigitTerms terms{};
    for (uint32_t digit = 0; digit <= 9; ++digit) {
        terms.hundreds[digit] = 100 * digit * c.inverse % Thousand;
        terms.tens[digit] = 10 * digit * c.inverse % Thousand;
        terms.ones[digit] = digit * c.inverse % Thousand;
    }
    terms.bias = Thousand - k * c.inverse % Thousand;
    terms.inverse = c.inverse;
    terms.shift = static_cast<uint32_t>(std::countr_zero(c.count)); // g = 1, 2 or 4 where it is used
    terms.step = c.step;
    return terms;
}

// e for the value with digits a, b, c, with the terms' own k or with bias
// for another.
inline uint32_t Reduced(const DigitTerms& terms, uint32_t a, uint32_t b, uint32_t c, uint32_t bias)
{
    return ModThousand.value[terms.hundreds[a] + terms.tens[b] + terms.ones[c] + bias];
}

inline uint32_t Reduced(const DigitTerms& terms, uint32_t a, uint32_t b, uint32_t c)
{
    return Reduced(terms, a, b, c, terms.bias);
}

// For each mask of three different digits 1..9 (by its rank): the digits of
// the 120 values of DisjointTriples.
struct DisjointDigitTable {
    uint8_t digit[84][120][3];
};

constexpr DisjointDigitTable MakeDisjointDigits()
{
    DisjointDigitTable table{};
    for (uint32_t rank = 0; rank < 84; ++rank)
        for (uint32_t i = 0; i < 120; ++i) {
            const uint32_t n = DisjointTriples.value[rank][i];
            table.digit[rank][i][0] = static_cast<uint8_t>(n / 100);
            table.digit[rank][i][1] = static_cast<uint8_t>(n / 10 % 10);
            table.digit[rank][i][2] = static_cast<uint8_t>(n % 10);
        }
    return table;
}

constexpr DisjointDigitTable DisjointDigits = MakeDisjointDigits();

// A marked step writes at most 6 * 4 offsets.
constexpr uint32_t MaxOffsetsPerStep = 24;

// What a walk keeps: the offsets lo <= o < lo + width, and with a first
// stage, only those whose K = base + o MayBePandigitalFirst6 lets through.
// Their phase is that of the step, formed once, plus that of q P, from a
// table, and the test is made as the offset is written: no separate pass
// over the offsets.
struct OffsetWalk {
    uint32_t lo;
    uint32_t width;
    uint64_t sixPeriodPhase[1000]; // frac(q P log10(phi)) in units of 2^-64
    uint64_t base;
};

// Writes the offsets s + q P of the six orders of the missing digits x, y,
// z, with G = gcd(d(s), 1000); returns how many of them are kept.
template <uint32_t G, bool FirstStage>
uint32_t WriteStepOffsets(const OffsetWalk& walk, const uint32_t (&orders)[6], uint32_t bias, uint32_t s,
                          uint32_t* out)
{
    uint32_t e[6];
    for (int j = 0; j < 6; ++j) {
        const uint32_t sum = orders[j] + bias; // below 2000
        e[j] = sum >= Thousand ? sum - Thousand : sum;
    }
    const uint64_t stepPhase = FirstStage ? FirstNinePhase(walk.base + s) : 0;
    uint32_t count = 0;
    const auto write = [&](uint32_t q) {
        const uint32_t offset = s + q * LastSixPeriod;
        bool keep = offset - walk.lo < walk.width;
        if (FirstStage)
            keep &= MayBePandigitalFirst6(stepPhase + walk.sixPeriodPhase[q]) != 0;
        out[count] = offset;
        count += keep;
    };
    for (int j = 0; j < 6; ++j) {
        if (G == 1) {
            write(e[j]);
            continue;
        }
        // Half or three quarters of the orders have no solution: a branch
        // that misses costs less than writing them all.
        if (e[j] % G != 0)
            continue;
        for (uint32_t n = 0; n < G; ++n)
            write(e[j] / G + n * (Thousand / G));
    }
    return count;
}

// Calls middle(missingIndex, first, step) for each value of digits 4-6 that
// some marked step of u has: those steps are s = u + 1500 v for v = first,
// first + step, ... below 1000, and missingIndex (the mask of their last six
// digits >> 1) names the three digits they leave.
template <typename Middle>
void ForEachMiddle(uint32_t u, Middle middle)
{
    const uint32_t lowMask = ThreeDigits.mask[Low.at[u] % Thousand];
    if (lowMask == 0)
        return;
    const DigitTerms terms = MakeDigitTerms(Steps.middle[u], Low.at[u] % Million / Thousand);
    const uint32_t rank = DisjointTriples.rank[lowMask >> 1];
    for (uint32_t i = 0; i < 120; ++i) {
        const uint8_t* digits = DisjointDigits.digit[rank][i];
        const uint32_t e = Reduced(terms, digits[0], digits[1], digits[2]);
        if ((e & ((1u << terms.shift) - 1)) == 0)
            middle((lowMask | ThreeDigits.mask[DisjointTriples.value[rank][i]]) >> 1, e >> terms.shift, terms.step);
    }
}

// The marked steps of one u, and the offsets of each, for G = gcd(d(u), 1000).
template <uint32_t G, bool FirstStage, typename Flush>
uint32_t WriteResidueOffsets(const OffsetWalk& walk, uint32_t u, uint32_t* batch, uint32_t capacity, uint32_t count,
                             Flush flush)
{
    const DigitTerms top = MakeDigitTerms(Steps.top[u], 0);
    ForEachMiddle(u, [&](uint32_t missingIndex, uint32_t first, uint32_t step) {
        const uint32_t x = MissingDigits.digit[missingIndex][0];
        const uint32_t y = MissingDigits.digit[missingIndex][1];
        const uint32_t z = MissingDigits.digit[missingIndex][2];
        // The six orders' 100 a + 10 b + c times the inverse, mod 1000;
        // each step then adds its own -k i.
        const uint32_t orders[6] = {Reduced(top, x, y, z, 0), Reduced(top, x, z, y, 0), Reduced(top, y, x, z, 0),
                                    Reduced(top, y, z, x, 0), Reduced(top, z, x, y, 0), Reduced(top, z, y, x, 0)};
        for (uint32_t v = first; v < StridesPerSixPeriod; v += step) {
            if (count > capacity - MaxOffsetsPerStep) {
                flush(count);
                count = 0;
            }
            // The orders' q are those of 100 a + 10 b + c - k for k the
            // step's digits 7-9.
            const uint32_t bias = Thousand - LastNineOfStep(u, v) / Million * top.inverse % Thousand;
            count += WriteStepOffsets<G, FirstStage>(walk, orders, bias, u + v * LastThreePeriod, batch + count);
        }
    });
    return count;
}

// Writes every kept candidate offset o < 1000 P to batch, in no set order,
// and hands batch to flush(count) whenever fewer than MaxOffsetsPerStep
// slots are left, and at the end. d(s) depends on u alone, so the number of
// q of each order (g) is the same for all of a u's steps and costs no
// misprediction.
template <bool FirstStage, typename Flush>
void ForEachOffsetBatch(const OffsetWalk& walk, uint32_t* batch, uint32_t capacity, Flush flush)
{
    uint32_t count = 0;
    for (uint32_t u = 0; u < LastThreePeriod; ++u) {
        if (ThreeDigits.mask[Low.at[u] % Thousand] == 0)
            continue;
        switch (Congruences.entry[Steps.top[u]].count) {
        case 1:
            count = WriteResidueOffsets<1, FirstStage>(walk, u, batch, capacity, count, flush);
            break;
        case 2:
            count = WriteResidueOffsets<2, FirstStage>(walk, u, batch, capacity, count, flush);
            break;
        default:
            count = WriteResidueOffsets<4, FirstStage>(walk, u, batch, capacity, count, flush);
            break;
        }
    }
    if (count != 0)
        flush(count);
}

} // namespace

namespace {

// The walk of [lo, hi) with or without the first stage for a block base.
template <bool FirstStage>
void WalkOffsets(uint32_t lo, uint32_t hi, uint64_t base, OffsetBatchSink take, void* context)
{
    assert(lo <= hi);
    if (hi > LastNinePeriod)
        hi = static_cast<uint32_t>(LastNinePeriod);
    if (lo >= hi)
        return;
    OffsetWalk walk;
    walk.lo = lo;
    walk.width = hi - lo;
    walk.base = base;
    if (FirstStage) {
        const uint64_t origin = FirstNinePhase(0);
        for (uint32_t q = 0; q < 1000; ++q)
            walk.sixPeriodPhase[q] = FirstNinePhase(uint64_t{q} * LastSixPeriod) - origin;
    }
    constexpr uint32_t BatchSize = 2048;
    uint32_t batch[BatchSize];
    const auto flush = [&](uint32_t count) { take(batch, count, context); };
    ForEachOffsetBatch<FirstStage>(walk, batch, BatchSize, flush);
}

} // namespace

void ForEachCandidateOffset(uint32_t lo, uint32_t hi, OffsetBatchSink take, void* context)
{
    WalkOffsets<false>(lo, hi, 0, take, context);
}

void ForEachFirstStageOffset(uint32_t lo, uint32_t hi, uint64_t base, OffsetBatchSink take, void* context)
{
    WalkOffsets<true>(lo, hi, base, take, context);
}

uint32_t ListMarkedSteps(uint32_t* out, uint32_t capacity)
{
    uint32_t count = 0;
    for (uint32_t u = 0; u < LastThreePeriod; ++u) {
        ForEachMiddle(u, [&](uint32_t, uint32_t first, uint32_t step) {
            for (uint32_t v = first; v < StridesPerSixPeriod; v += step) {
                if (count < capacity)
                    out[count] = u + v * LastThreePeriod;
                ++count;
            }
        });
    }
    if (count <= capacity)
        std::sort(out, out + count);
    return count;
}

uint32_t LastNineAtOffset(uint32_t offset)
{
    assert(offset < LastNinePeriod);
    const uint32_t s = offset % LastSixPeriod, q = offset / LastSixPeriod;
    const uint32_t u = s % LastThreePeriod, v = s / LastThreePeriod;
    const uint32_t top = q * Steps.top[u] % Thousand;
    return (LastNineOfStep(u, v) + top * Million) % LastNineModulus;
}

DigitProgression MiddleDigitsOf(uint32_t u)
{
    assert(u < LastThreePeriod);
    return {Low.at[u] % Million / Thousand, Steps.middle[u]};
}

DigitProgression TopDigitsOf(uint32_t s)
{
    assert(s < LastSixPeriod);
    const uint32_t u = s % LastThreePeriod, v = s / LastThreePeriod;
    return {LastNineOfStep(u, v) / Million, Steps.top[u]};
}

CongruenceSolutions SolveModThousand(uint32_t d, uint32_t r)
{
    assert(d < Thousand && r < Thousand);
    // The listing's own way, e from the digits' terms: for its g of 1, 2 or
    // 4, e decides; for any other g, checking e / g does.
    const Congruence& c = Congruences.entry[d];
    const uint32_t e = Reduced(MakeDigitTerms(d, 0), r / 100, r / 10 % 10, r % 10, 0);
    const uint32_t first = e / c.count;
    const bool solvable = e % c.count == 0 && (IsSmallPowerOfTwo(c.count) || first * d % Thousand == r);
    if (!solvable)
        return {0, 0, 0};
    return {first, c.step, c.count};
}

} // namespace torvane::detail
