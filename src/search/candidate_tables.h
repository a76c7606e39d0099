// The compile-time tables of the listing by digit congruences (the method is
// in candidates.h), for candidates.cpp alone: F(u) mod 10^9 for u <= 1500,
// the powers M^(1500 v) mod 10^9, the progressions' steps, the solutions of
// x d = r (mod 1000), the period's 94,528 marked steps themselves, the sorted
// orders of each u with g = 1 and the solved orders of each u with g = 2 or
// 4.
//
// The marked steps were once solved at run time, 120 congruences for each u
// and a 64-bit product and remainder for each step (about 9 million of a
// full run's 30 million instructions). Here the compiler solves them once
// (a few seconds of g++'s, with more constant evaluation than it allows by
// default: CMakeLists.txt), and a walk reads each step as one 32-bit word in
// order. The program's run reads about 0.8 MB of these tables; its search
// took about 0.62 ms as a fresh process's first call against 0.53 to
// 0.56 ms warm, these tables' first reads part of the difference.
#pragma once

#include "candidates.h"
#include "digits.h"
#include "fibonacci_mod.h"
#include "search.h"

#include <bit>
#include <cstdint>

namespace torvane::detail::tables {

constexpr uint32_t Thousand = 1000u;
constexpr uint32_t Million = 1000000u;
constexpr uint32_t StridesPerSixPeriod = LastSixPeriod / LastThreePeriod; // v < 1000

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

inline constexpr LowResidueTable Low = MakeLowResidues();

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

inline constexpr StrideTable Strides = MakeStrides();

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

inline constexpr StepTable Steps = MakeSteps();

// F(u + 1500 v) mod 10^9 = F(u) F(1500 v + 1) + F(u - 1) F(1500 v). u < 1500, v <= 1000.
constexpr uint32_t LastNineOfStep(uint32_t u, uint32_t v)
{
    return static_cast<uint32_t>((uint64_t{Low.at[u]} * Strides.after[v] + uint64_t{Low.before[u]} * Strides.at[v]) %
                                 LastNineModulus);
}

// x * d = r (mod 1000), with g = gcd(d, 1000) and m = 1000 / g, has a
// solution exactly when g divides r, and then g of them, m apart, the first
// (r / g) * inverse(d / g mod m) mod m.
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

inline constexpr CongruenceTable Congruences = MakeCongruences();

// The first solution x < 1000 of x d = r (mod 1000), or 1000 when there is
// none; the others follow Congruences.entry[d].step apart. d, r < 1000.
constexpr uint32_t FirstSolution(uint32_t d, uint32_t r)
{
    const Congruence& c = Congruences.entry[d];
    return r % c.count != 0 ? Thousand : r / c.count * c.inverse % c.step;
}

// Both congruences of a u whose last three digits pass have g = gcd(d, 1000)
// of 1, 2 or 4; the walk is written for these (and would not build for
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

// A u's last three digits leave six digits; a marked step of u takes three
// of them for digits 4-6 and leaves the other three, its missing digits, to
// digits 7-9. The 20 ways to split the six, in a fixed order: the positions
// (among the six, in increasing order) of the missing three.
struct SplitTable {
    uint8_t missing[20][3];
    uint8_t middle[20][3];
};

constexpr SplitTable MakeSplits()
{
    SplitTable table{};
    uint32_t split = 0;
    for (uint32_t chosen = 0; chosen < 64; ++chosen) {
        if (std::popcount(chosen) != 3)
            continue;
        uint32_t m = 0, r = 0;
        for (uint32_t position = 0; position < 6; ++position) {
            if ((chosen >> position) & 1u)
                table.missing[split][m++] = static_cast<uint8_t>(position);
            else
                table.middle[split][r++] = static_cast<uint8_t>(position);
        }
        ++split;
    }
    return table;
}

inline constexpr SplitTable Splits = MakeSplits();

// The six digits 1..9 not in a mask of three, in increasing order.
struct SixDigits {
    uint32_t digit[6];
};

constexpr SixDigits DigitsLeftBy(uint32_t lowMask)
{
    SixDigits left{};
    uint32_t rest = 0x3FEu & ~lowMask;
    for (uint32_t& digit : left.digit) {
        digit = static_cast<uint32_t>(std::countr_zero(rest));
        rest &= rest - 1;
    }
    return left;
}

// The six orders of three digits as three-digit values, in a fixed order.
struct Orders {
    uint32_t value[6];
};

constexpr Orders OrdersOf(uint32_t x, uint32_t y, uint32_t z)
{
    return {{100 * x + 10 * y + z, 100 * x + 10 * z + y, 100 * y + 10 * x + z, 100 * y + 10 * z + x,
             100 * z + 10 * x + y, 100 * z + 10 * y + x}};
}

// The q below which the program's walk ends: K below 999,999,999 are
// s + q P with q <= 666. A walk whose range ends there reads only the
// candidates with q below it (two thirds of them), from the tables below.
constexpr uint32_t ProgramTops = (SearchLimit - 1) / LastSixPeriod + 1; // 667
static_assert(ProgramTops == 667);

// g = gcd(d(u), 1000) and i = inverse(d(u) / g mod 1000 / g) of u's top
// digits' progression.
constexpr uint32_t TopGcd(uint32_t u)
{
    return Congruences.entry[Steps.top[u]].count;
}

constexpr uint32_t TopInverse(uint32_t u)
{
    return Congruences.entry[Steps.top[u]].inverse;
}

constexpr uint32_t LowMaskOf(uint32_t u)
{
    return ThreeDigits.mask[Low.at[u] % Thousand];
}

// A u with g = 1 and its rank among them.
constexpr uint32_t SingleTopResidues = 560;

struct ResidueRankTable {
    uint16_t rank[LastThreePeriod];
};

constexpr ResidueRankTable MakeSingleTopRanks()
{
    ResidueRankTable table{};
    uint32_t rank = 0;
    for (uint32_t u = 0; u < LastThreePeriod; ++u)
        if (LowMaskOf(u) != 0 && TopGcd(u) == 1)
            table.rank[u] = static_cast<uint16_t>(rank++);
    if (rank != SingleTopResidues)
        throw "560 u with g = 1"; // not a constant expression: the build stops here
    return table;
}

inline constexpr ResidueRankTable SingleTopRanks = MakeSingleTopRanks();

// The orders t of a split's missing digits times i, mod 1000: A = t i.
constexpr Orders OrdersTimesInverse(uint32_t lowMask, uint32_t split, uint32_t inverse)
{
    const SixDigits left = DigitsLeftBy(lowMask);
    Orders orders = OrdersOf(left.digit[Splits.missing[split][0]], left.digit[Splits.missing[split][1]],
                             left.digit[Splits.missing[split][2]]);
    for (uint32_t& value : orders.value)
        value = value * inverse % Thousand;
    return orders;
}

// For each u with g = 1 (by its rank) and each split, its six A in
// increasing order, twice over (so that a run of them from any start reads
// on without wrapping): A differ, as i is a unit, and an order t comes to
// digits 7-9 at q = (A + bias) mod 1000 of each step.
struct SortedOrderTable {
    uint16_t value[SingleTopResidues][20 * 12];
};

constexpr Orders SortedOrders(uint32_t u, uint32_t split)
{
    Orders orders = OrdersTimesInverse(LowMaskOf(u), split, TopInverse(u));
    for (uint32_t i = 1; i < 6; ++i)
        for (uint32_t j = i; j > 0 && orders.value[j - 1] > orders.value[j]; --j) {
            const uint32_t t = orders.value[j];
            orders.value[j] = orders.value[j - 1];
            orders.value[j - 1] = t;
        }
    return orders;
}

constexpr SortedOrderTable MakeSortedOrders()
{
    SortedOrderTable table{};
    for (uint32_t u = 0; u < LastThreePeriod; ++u) {
        if (LowMaskOf(u) == 0 || TopGcd(u) != 1)
            continue;
        for (uint32_t split = 0; split < 20; ++split) {
            const Orders orders = SortedOrders(u, split);
            for (uint32_t j = 0; j < 12; ++j)
                table.value[SingleTopRanks.rank[u]][12 * split + j] = static_cast<uint16_t>(orders.value[j % 6]);
        }
    }
    return table;
}

inline constexpr SortedOrderTable SortedOrderValues = MakeSortedOrders();

// The period's marked steps s = u + 1500 v (last six digits six different
// digits 1..9), by u: those of u are word[first[u]] .. word[first[u + 1] - 1].
// Each word holds v (bits 0-9), its bias (bits 10-19) and 12 times the
// split of the six digits its digits 4-6 make (bits 20-27): with k the
// step's digits 7-9,
// bias = -k i mod 1000. An order t of its missing digits comes to digits 7-9
// at the q with q d(u) = t - k (mod 1000): with e = (t i + bias) mod 1000,
// none when g does not divide e (i is odd, so g divides e exactly when it
// divides t - k), else e / g + j 1000 / g, j < g.
//
// Where g = 1 the six q are (A + bias) mod 1000 for the split's sorted A,
// and those below ProgramTops (A in a window of 667 of the 1000 values) are
// c of them in a row, from A number r on (r + c taken mod 6): r is added to
// bits 20-27, the place of the run in SortedOrderValues' row of u, and a u's
// steps come in order of c, those with c = n from first[u] + withTops[u][n]
// on (withTops[u][7] being their number).
constexpr uint32_t MarkedStepCount = 94528;
constexpr uint32_t MaxStepsOfResidue = 224;

struct MarkedStepTable {
    uint32_t first[LastThreePeriod + 1];
    uint8_t withTops[LastThreePeriod][8];
    uint32_t word[MarkedStepCount];
};

constexpr uint32_t StepWord(uint32_t v, uint32_t bias, uint32_t split, uint32_t run)
{
    return v | bias << 10 | (12 * split + run) << 20;
}

constexpr uint32_t SplitOfStep(uint32_t word)
{
    return (word >> 20) / 12;
}

// The q of a step's order below ProgramTops, for a g = 1 u: the start r and
// the length c of their run in the sorted A (c = 0 when there is none).
struct TopRun {
    uint32_t start;
    uint32_t count;
};

constexpr TopRun RunBelowProgramTops(const Orders& sorted, uint32_t bias)
{
    const uint32_t window = (Thousand - bias) % Thousand; // A from here on give q from 0 on
    TopRun run{0, 0};
    while (run.start < 6 && sorted.value[run.start] < window)
        ++run.start;
    run.start %= 6;
    while (run.count < 6 && (sorted.value[(run.start + run.count) % 6] + bias) % Thousand < ProgramTops)
        ++run.count;
    for (uint32_t i = run.count; i < 6; ++i)
        if ((sorted.value[(run.start + i) % 6] + bias) % Thousand < ProgramTops)
            throw "the q below ProgramTops are one run"; // not a constant expression
    return run;
}

constexpr MarkedStepTable MakeMarkedSteps()
{
    MarkedStepTable table{};
    uint32_t count = 0;
    for (uint32_t u = 0; u < LastThreePeriod; ++u) {
        table.first[u] = count;
        const uint32_t lowMask = LowMaskOf(u);
        if (lowMask == 0)
            continue;
        const bool single = TopGcd(u) == 1;
        const uint32_t middleStep = Steps.middle[u];
        const uint32_t middleStart = Low.at[u] % Million / Thousand; // c'(u)
        const Congruence& middle = Congruences.entry[middleStep];
        const uint32_t inverse = TopInverse(u);
        const SixDigits left = DigitsLeftBy(lowMask);
        // The steps of u with the length of their run, then in order of it.
        uint32_t word[MaxStepsOfResidue] = {};
        uint8_t runLength[MaxStepsOfResidue] = {};
        uint32_t withLength[8] = {};
        uint32_t steps = 0;
        for (uint32_t split = 0; split < 20; ++split) {
            const Orders wanted = OrdersOf(left.digit[Splits.middle[split][0]], left.digit[Splits.middle[split][1]],
                                           left.digit[Splits.middle[split][2]]);
            const Orders sorted = single ? SortedOrders(u, split) : Orders{};
            for (const uint32_t t : wanted.value) {
                // v d'(u) = t - c'(u) (mod 1000).
                const uint32_t first = FirstSolution(middleStep, (t + Thousand - middleStart) % Thousand);
                for (uint32_t v = first; v < StridesPerSixPeriod; v += middle.step) {
                    const uint32_t k = LastNineOfStep(u, v) / Million;
                    const uint32_t bias = (Thousand - k * inverse % Thousand) % Thousand;
                    const TopRun run = single ? RunBelowProgramTops(sorted, bias) : TopRun{0, 0};
                    if (steps == MaxStepsOfResidue)
                        throw "at most 224 marked steps of one u"; // not a constant expression
                    word[steps] = StepWord(v, bias, split, run.start);
                    runLength[steps++] = static_cast<uint8_t>(run.count);
                    ++withLength[run.count + 1];
                }
            }
        }
        for (uint32_t length = 0; length <= 6; ++length) {
            withLength[length + 1] += withLength[length];
            table.withTops[u][length] = static_cast<uint8_t>(withLength[length]);
        }
        table.withTops[u][7] = static_cast<uint8_t>(steps);
        for (uint32_t i = 0; i < steps; ++i)
            table.word[count + withLength[runLength[i]]++] = word[i];
        count += steps;
    }
    table.first[LastThreePeriod] = count;
    return table;
}

inline constexpr MarkedStepTable MarkedSteps = MakeMarkedSteps();
static_assert(MarkedSteps.first[LastThreePeriod] == MarkedStepCount, "the period has 94,528 marked steps");

// Where g is 2 or 4, a step's orders with a q, each as a word v | q0 << 10,
// q0 = e / g < 1000 / g: its q are q0 + j 1000 / g, j < g. Those of u are
// word[first[u]] .. word[first[u + 1] - 1], first the extra[u] words whose
// q0 leaves one more q below ProgramTops (TopsBelow(g) of them; the others
// TopsBelow(g) - 1).
constexpr uint32_t TopsBelow(uint32_t g)
{
    return ProgramTops * g / Thousand + 1; // g = 2: 2, g = 4: 3
}

constexpr uint32_t TopsBelowOf(uint32_t g, uint32_t q0)
{
    uint32_t below = 0;
    for (uint32_t j = 0; j < g; ++j)
        below += q0 + j * (Thousand / g) < ProgramTops;
    return below;
}

// The q0 of u's steps' orders with a q, where g = gcd(d(u), 1000) > 1, in
// the order of its steps and their orders; with TopsBelowOf(g, q0) for each.
struct ResidueSolved {
    uint32_t count;
    uint32_t word[MaxStepsOfResidue * 6]; // v | q0 << 10
    uint8_t below[MaxStepsOfResidue * 6];
};

constexpr ResidueSolved SolvedOrdersOf(uint32_t u)
{
    const uint32_t g = TopGcd(u);
    Orders orders[20] = {};
    for (uint32_t split = 0; split < 20; ++split)
        orders[split] = OrdersTimesInverse(LowMaskOf(u), split, TopInverse(u));
    ResidueSolved solved{};
    for (uint32_t n = MarkedSteps.first[u]; n < MarkedSteps.first[u + 1]; ++n) {
        const uint32_t word = MarkedSteps.word[n];
        for (const uint32_t a : orders[SplitOfStep(word)].value) {
            const uint32_t e = (a + (word >> 10 & 1023u)) % Thousand;
            if (e % g != 0)
                continue;
            const uint32_t below = TopsBelowOf(g, e / g);
            if (below != TopsBelow(g) && below != TopsBelow(g) - 1)
                throw "a q0 leaves TopsBelow(g) or one fewer q below ProgramTops"; // not a constant expression
            solved.word[solved.count] = (word & 1023u) | e / g << 10;
            solved.below[solved.count++] = static_cast<uint8_t>(below);
        }
    }
    return solved;
}

constexpr uint32_t CountSolvedOrders()
{
    uint32_t count = 0;
    for (uint32_t u = 0; u < LastThreePeriod; ++u)
        if (LowMaskOf(u) != 0 && TopGcd(u) != 1)
            count += SolvedOrdersOf(u).count;
    return count;
}

constexpr uint32_t SolvedOrderCount = CountSolvedOrders();

struct SolvedOrderTable {
    uint32_t first[LastThreePeriod + 1];
    uint16_t extra[LastThreePeriod];
    uint32_t word[SolvedOrderCount];
};

constexpr SolvedOrderTable MakeSolvedOrders()
{
    SolvedOrderTable table{};
    uint32_t count = 0;
    for (uint32_t u = 0; u < LastThreePeriod; ++u) {
        table.first[u] = count;
        if (LowMaskOf(u) == 0 || TopGcd(u) == 1)
            continue;
        const ResidueSolved solved = SolvedOrdersOf(u);
        const uint32_t most = TopsBelow(TopGcd(u));
        for (uint32_t i = 0; i < solved.count; ++i)
            if (solved.below[i] == most)
                table.word[count++] = solved.word[i];
        table.extra[u] = static_cast<uint16_t>(count - table.first[u]);
        for (uint32_t i = 0; i < solved.count; ++i)
            if (solved.below[i] != most)
                table.word[count++] = solved.word[i];
    }
    table.first[LastThreePeriod] = count;
    return table;
}

inline constexpr SolvedOrderTable SolvedOrderWords = MakeSolvedOrders();

} // namespace torvane::detail::tables
