// The candidate listing by digit congruences (the method is in candidates.h).
//
// Every table comes from the recurrence at compile time: F(u) mod 10^9 for
// u <= 1500, the powers M^(1500 v) mod 10^9 for v <= 1000, and from them the
// progression steps a', b' (M^1500 mod 10^6) and a, b (M^P mod 10^9). At run
// time the listing solves about 94,000 congruences for the marked steps and
// about 570,000 for the candidates, with no division by a variable: a whole
// period's offsets take about a millisecond, where stepping through its
// 1.5 * 10^9 K one at a time takes seconds.
#include "candidates.h"

#include "digits.h"
#include "fibonacci_mod.h"

#include <bit>
#include <cstdlib>

namespace {

constexpr uint32_t Thousand = 1000u;
constexpr uint32_t Million = 1000000u;
constexpr uint32_t StridesPerSixPeriod = LastSixPeriod / LastThreePeriod;               // v < 1000
constexpr uint32_t SixPeriodsPerNinePeriod = static_cast<uint32_t>(LastNinePeriod / LastSixPeriod); // q < 1000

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
    uint32_t step;       // m
    uint32_t count;      // g
    uint32_t inverse;    // of d / g mod m (0 when m = 1)
    uint64_t reciprocal; // ceil(2^32 / g): (x * reciprocal) >> 32 = x / g for multiples x < 1000 of g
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
        table.entry[d] = {m, g, InverseMod(d / g, m), ((uint64_t{1} << 32) + g - 1) / g};
    }
    return table;
}

constexpr CongruenceTable Congruences = MakeCongruences();

// The first solution of x * d = r (mod 1000) in *first; false when there is
// none. The candidate (r * inverse mod 1000) / g is a solution exactly when
// one exists, so checking it replaces the test of g dividing r.
inline bool FirstSolution(uint32_t d, uint32_t r, uint32_t* first)
{
    const Congruence& c = Congruences.entry[d];
    const uint32_t x = r * c.inverse % Thousand;
    const uint32_t candidate = static_cast<uint32_t>((x * c.reciprocal) >> 32);
    *first = candidate;
    return candidate * d % Thousand == r;
}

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

inline uint32_t LastNineOfStep(uint32_t s)
{
    const uint32_t u = s % LastThreePeriod, v = s / LastThreePeriod;
    return static_cast<uint32_t>((uint64_t{Low.at[u]} * Strides.after[v] + uint64_t{Low.before[u]} * Strides.at[v]) %
                                 LastNineModulus);
}

// Calls emit(u, v) for every marked step s = u + 1500 v < P, u increasing.
template <typename Emit>
void ForEachMarkedStep(Emit emit)
{
    for (uint32_t u = 0; u < LastThreePeriod; ++u) {
        const uint32_t lowMask = ThreeDigits.mask[Low.at[u] % Thousand];
        if (lowMask == 0)
            continue;
        const uint32_t start = Low.at[u] % Million / Thousand;
        const uint32_t d = Steps.middle[u];
        const Congruence& c = Congruences.entry[d];
        for (const uint16_t wanted : DisjointTriples.value[DisjointTriples.rank[lowMask >> 1]]) {
            uint32_t v;
            if (!FirstSolution(d, (wanted + Thousand - start) % Thousand, &v))
                continue;
            for (uint32_t j = 0; j < c.count; ++j, v += c.step)
                emit(u, v);
        }
    }
}

// Calls emit(q, o, keep) for every candidate offset o = s + q P < 1000 P,
// s taking the marked steps in increasing order; keep is o < bound. The
// offsets beyond the bound are handed on too, so that the common case, where
// each of the six orders has exactly one q (d prime to 10), runs without a
// branch on its data.
template <typename Emit>
void ForEachCandidate(const uint32_t* steps, uint32_t stepCount, uint64_t bound, Emit emit)
{
    for (uint32_t i = 0; i < stepCount; ++i) {
        const uint32_t s = steps[i];
        const uint32_t last = LastNineOfStep(s);
        const uint32_t top = last / Million;
        const uint32_t low = last % Million;
        const uint16_t* wanted = MissingOrders.value[(ThreeDigits.mask[low % Thousand] | ThreeDigits.mask[low / Thousand]) >> 1];
        const uint32_t d = Steps.top[s % LastThreePeriod];
        const Congruence& c = Congruences.entry[d];
        if (c.count == 1) {
            for (int j = 0; j < 6; ++j) {
                const uint32_t q = (wanted[j] + Thousand - top) * c.inverse % Thousand;
                const uint64_t offset = s + uint64_t{q} * LastSixPeriod;
                emit(q, static_cast<uint32_t>(offset), offset < bound);
            }
            continue;
        }
        for (int j = 0; j < 6; ++j) {
            uint32_t q;
            if (!FirstSolution(d, (wanted[j] + Thousand - top) % Thousand, &q))
                continue;
            for (uint32_t n = 0; n < c.count; ++n, q += c.step) {
                const uint64_t offset = s + uint64_t{q} * LastSixPeriod;
                emit(q, static_cast<uint32_t>(offset), offset < bound);
            }
        }
    }
}

uint32_t MarkedStepList[MarkedStepsPerPeriod];
uint32_t MarkedStepCount = 0;

uint32_t OffsetList[CandidatesPerPeriod + 1]; // and the spare slot
uint32_t OffsetCount = 0;
uint64_t OffsetBound = 0;

} // namespace

uint32_t ListMarkedSteps()
{
    if (MarkedStepCount != 0)
        return MarkedStepCount;
    // A counting sort on v: count, then place. u rises within each v, so the
    // steps come out in increasing s = u + 1500 v.
    uint32_t next[StridesPerSixPeriod] = {};
    uint32_t total = 0;
    ForEachMarkedStep([&](uint32_t, uint32_t v) {
        ++next[v];
        ++total;
    });
    if (total > MarkedStepsPerPeriod)
        std::abort(); // the counts are checked by the tests; never write past the list
    uint32_t position = 0;
    for (uint32_t& slot : next) {
        const uint32_t count = slot;
        slot = position;
        position += count;
    }
    ForEachMarkedStep([&](uint32_t u, uint32_t v) { MarkedStepList[next[v]++] = u + v * LastThreePeriod; });
    MarkedStepCount = total;
    return MarkedStepCount;
}

const uint32_t* MarkedSteps()
{
    return MarkedStepList;
}

uint32_t ListCandidateOffsets(uint64_t bound)
{
    if (bound > LastNinePeriod)
        bound = LastNinePeriod;
    if (OffsetBound >= bound)
        return OffsetCount;
    const uint32_t stepCount = ListMarkedSteps();
    // A counting sort on q: count, then place. s rises within each q, so the
    // offsets come out in increasing s + q P. An offset beyond the bound is
    // written without moving on: all the kept offsets of its q (smaller s)
    // are already in place, so it lands on the next q's first slot, which is
    // the end of the list (every offset of a larger q is beyond the bound
    // too), or the spare slot after the end of a full list.
    uint32_t next[SixPeriodsPerNinePeriod] = {};
    uint32_t total = 0;
    ForEachCandidate(MarkedStepList, stepCount, bound, [&](uint32_t q, uint32_t, bool keep) {
        next[q] += keep;
        total += keep;
    });
    if (total > CandidatesPerPeriod)
        std::abort(); // the counts are checked by the tests; never write past the list
    uint32_t position = 0;
    for (uint32_t& slot : next) {
        const uint32_t count = slot;
        slot = position;
        position += count;
    }
    ForEachCandidate(MarkedStepList, stepCount, bound, [&](uint32_t q, uint32_t offset, bool keep) {
        OffsetList[next[q]] = offset;
        next[q] += keep;
    });
    OffsetCount = total;
    OffsetBound = bound;
    return OffsetCount;
}

const uint32_t* CandidateOffsets()
{
    return OffsetList;
}

uint32_t CandidateOffsetCount()
{
    return OffsetCount;
}

uint64_t CandidateOffsetBound()
{
    return OffsetBound;
}

uint32_t LastNineAtOffset(uint32_t offset)
{
    const uint32_t s = offset % LastSixPeriod, q = offset / LastSixPeriod;
    const uint32_t last = LastNineOfStep(s);
    const uint32_t top = q * Steps.top[s % LastThreePeriod] % Thousand;
    return (last + top * Million) % LastNineModulus;
}

DigitProgression MiddleDigitsOf(uint32_t u)
{
    return {Low.at[u] % Million / Thousand, Steps.middle[u]};
}

DigitProgression TopDigitsOf(uint32_t s)
{
    return {LastNineOfStep(s) / Million, Steps.top[s % LastThreePeriod]};
}

CongruenceSolutions SolveModThousand(uint32_t d, uint32_t r)
{
    uint32_t first;
    if (!FirstSolution(d, r, &first))
        return {0, 0, 0};
    const Congruence& c = Congruences.entry[d];
    return {first, c.step, c.count};
}
