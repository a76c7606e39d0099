// The listing by digit congruences: each claim of the method checked
// against fast doubling and brute force, and the listed candidates against
// the plain one-K-at-a-time scan on ranges cut at every kind of edge.
#include "candidates.h"
#include "candidates_detail.h"
#include "fibonacci_mod.h"
#include "hits.h"
#include "search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace torvane::detail;

namespace {

// "[from, below)", for failure messages.
std::string RangeName(uint64_t from, uint64_t below)
{
    std::ostringstream name;
    name << '[' << from << ", " << below << ')';
    return name.str();
}

constexpr uint64_t P = LastSixPeriod;

// M^n = [[F(n+1), F(n)], [F(n), F(n-1)]] mod 10^9, by fast doubling.
struct Matrix {
    uint64_t after, at, before;
};

Matrix PowerOfM(uint64_t n)
{
    const FibonacciPair pair = FibonacciModPair(n);
    return {pair.next, pair.at, (pair.next + LastNineModulus - pair.at) % LastNineModulus};
}

std::vector<Candidate> PlainCandidates(uint64_t from, uint64_t below)
{
    std::vector<Candidate> found;
    VisitCandidatesPlain(from, below, [&](uint64_t k, uint32_t last9) { found.push_back({k, last9}); });
    return found;
}

std::vector<Candidate> ListedCandidates(uint64_t from, uint64_t below, uint32_t capacity = 1u << 20)
{
    std::vector<Candidate> buffer(capacity);
    std::vector<Candidate> all;
    uint64_t next = from;
    while (next < below) {
        const uint64_t start = next;
        const uint32_t count = ListCandidates(start, below, buffer.data(), capacity, &next);
        EXPECT_GT(next, start) << "no progress from " << start;
        if (next <= start)
            break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + count);
    }
    return all;
}

void ExpectSameCandidates(const std::vector<Candidate>& listed, const std::vector<Candidate>& plain,
                          const char* what)
{
    ASSERT_EQ(listed.size(), plain.size()) << what;
    for (size_t i = 0; i < listed.size(); ++i) {
        ASSERT_EQ(listed[i].k, plain[i].k) << what << ", candidate " << i;
        ASSERT_EQ(listed[i].last9, plain[i].last9) << what << ", K=" << listed[i].k;
    }
}

const std::vector<uint32_t>& MarkedStepList()
{
    static const std::vector<uint32_t> steps = [] {
        std::vector<uint32_t> list(200000);
        list.resize(ListMarkedSteps(list.data(), static_cast<uint32_t>(list.size())));
        return list;
    }();
    return steps;
}

bool LastDigitsPass(uint32_t value, uint32_t groups)
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 3 * groups; ++i, value /= 10) {
        const uint32_t digit = value % 10;
        if (digit == 0 || (mask >> digit) & 1u)
            return false;
        mask |= 1u << digit;
    }
    return true;
}

// The Pisano period of 10^3, 10^6 and 10^9: (F(n), F(n + 1)) returns to
// (0, 1) after exactly 1500, 1,500,000 and 1.5 * 10^9 steps, and after no
// divisor of them (it suffices that n / p is no period for each prime p).
TEST(Method, PisanoPeriods)
{
    struct {
        uint64_t period;
        uint32_t modulus;
    } const cases[] = {{LastThreePeriod, 1000u}, {LastSixPeriod, 1000000u}, {LastNinePeriod, 1000000000u}};
    for (const auto& c : cases) {
        const auto returns = [&](uint64_t n) {
            const FibonacciPair pair = FibonacciModPair(n);
            return pair.at % c.modulus == 0 && pair.next % c.modulus == 1;
        };
        EXPECT_TRUE(returns(c.period)) << c.period;
        for (const uint64_t prime : {2u, 3u, 5u})
            EXPECT_FALSE(returns(c.period / prime)) << c.period << " / " << prime;
    }
}

// M^1500 = I + 1000 N' (mod 10^6) and M^P = I + 10^6 N (mod 10^9), hence
// M^(1500 v) = I + 1000 v N' (mod 10^6) and M^(q P) = I + 10^6 q N (mod 10^9).
TEST(Method, PowersOfThePeriodMatrices)
{
    const Matrix m1500 = PowerOfM(LastThreePeriod);
    const Matrix mP = PowerOfM(P);
    ASSERT_EQ(m1500.after % 1000, 1u);
    ASSERT_EQ(m1500.at % 1000, 0u);
    ASSERT_EQ(m1500.before % 1000, 1u);
    ASSERT_EQ(mP.after % 1000000, 1u);
    ASSERT_EQ(mP.at % 1000000, 0u);
    ASSERT_EQ(mP.before % 1000000, 1u);
    const Matrix nPrime{m1500.after % 1000000 / 1000, m1500.at % 1000000 / 1000, m1500.before % 1000000 / 1000};
    const Matrix n{mP.after / 1000000, mP.at / 1000000, mP.before / 1000000};
    for (uint64_t v = 0; v < 1000; v += 7) {
        const Matrix power = PowerOfM(LastThreePeriod * v);
        EXPECT_EQ(power.after % 1000000, (1 + 1000 * v * nPrime.after) % 1000000) << "v=" << v;
        EXPECT_EQ(power.at % 1000000, 1000 * v * nPrime.at % 1000000) << "v=" << v;
        EXPECT_EQ(power.before % 1000000, (1 + 1000 * v * nPrime.before) % 1000000) << "v=" << v;
    }
    for (uint64_t q = 0; q < 1000; q += 3) {
        const Matrix power = PowerOfM(P * q);
        EXPECT_EQ(power.after, (1 + 1000000 * (q * n.after % 1000)) % LastNineModulus) << "q=" << q;
        EXPECT_EQ(power.at, 1000000 * (q * n.at % 1000)) << "q=" << q;
        EXPECT_EQ(power.before, (1 + 1000000 * (q * n.before % 1000)) % LastNineModulus) << "q=" << q;
    }
}

// Digits 4-6 of F(u + 1500 v) and digits 7-9 of F(s + q P) are the
// engine's progressions, and its F(offset) mod 10^9 is the true one.
TEST(Method, DigitGroupsAreArithmeticProgressions)
{
    for (uint32_t u = 0; u < LastThreePeriod; u += 13) {
        const DigitProgression middle = MiddleDigitsOf(u);
        for (uint64_t v = 0; v < 1000; v += 37)
            ASSERT_EQ(FibonacciModPair(u + LastThreePeriod * v).at / 1000 % 1000, (middle.start + v * middle.step) % 1000)
                << "u=" << u << ", v=" << v;
    }
    for (uint32_t s = 1; s < P; s += 7919) {
        const DigitProgression top = TopDigitsOf(s);
        for (uint64_t q = 0; q < 1000; q += 61) {
            const uint64_t k = s + q * P;
            ASSERT_EQ(FibonacciModPair(k).at / 1000000, (top.start + q * top.step) % 1000) << "s=" << s << ", q=" << q;
            ASSERT_EQ(LastNineAtOffset(static_cast<uint32_t>(k)), FibonacciModPair(k).at) << "K=" << k;
        }
    }
    // d(s) depends on s mod 1500 alone.
    for (uint32_t s = 0; s < P; s += 104729)
        EXPECT_EQ(TopDigitsOf(s).step, TopDigitsOf(s % LastThreePeriod).step) << "s=" << s;
}

// For every d and r below 1000: exactly the x < 1000 with x d = r (mod 1000).
TEST(Method, CongruenceSolverAgainstBruteForce)
{
    for (uint32_t d = 0; d < 1000; ++d) {
        std::vector<std::vector<uint32_t>> solutions(1000);
        for (uint32_t x = 0; x < 1000; ++x)
            solutions[x * d % 1000].push_back(x);
        for (uint32_t r = 0; r < 1000; ++r) {
            const CongruenceSolutions got = SolveModThousand(d, r);
            std::vector<uint32_t> listed;
            for (uint32_t j = 0; j < got.count; ++j)
                listed.push_back(got.first + j * got.step);
            ASSERT_EQ(listed, solutions[r]) << "d=" << d << ", r=" << r;
        }
    }
}

// 784 u below 1500 end in three different digits 1..9, and the marked steps
// (last six digits six different digits 1..9) are the plain recurrence's.
TEST(Method, LevelsOneAndTwo)
{
    uint32_t last = 0;
    uint32_t previous = 1;
    uint32_t levelOne = 0;
    std::vector<uint32_t> plain;
    for (uint32_t s = 0; s < P; ++s) {
        if (s < LastThreePeriod)
            levelOne += LastDigitsPass(last, 1);
        if (LastDigitsPass(last, 2))
            plain.push_back(s);
        StepLastNine(last, previous); // (F(s + 1), F(s))
    }
    EXPECT_EQ(levelOne, 784u);
    EXPECT_EQ(plain.size(), 94528u);
    EXPECT_EQ(MarkedStepList(), plain);
}

// Ranges that start and end on every kind of edge: the first K, the first
// candidate (541), a marked step and its neighbours, multiples of 1500 and of
// P, the program's limit, a period block's end, and the top of the 64-bit
// range.
TEST(ListCandidates, MatchThePlainScanOnRangesCutAtEveryEdge)
{
    const uint64_t s = MarkedStepList()[5];
    const uint64_t block = LastNinePeriod;
    const uint64_t top = UINT64_MAX;
    struct {
        uint64_t from;
        uint64_t below;
    } const cases[] = {
        {0, 1},           {1, 2},           {1, 541},         {1, 542},           {541, 542},
        {542, 1500},      {0, s},           {s, s + 1},       {s - 1, s + 2},     {s + 1, 3 * P},
        {1499, 1501},     {1500 * 7 - 1, 1500 * 7 + 1},       {1, P - 1},         {1, P},
        {1, P + 1},       {P - 1, P + 2},   {P, 2 * P},       {999999999 - 2 * P, 999999999},
        {999999998, 999999999},             {999999999, 1000000000},              {block - 2 * P, block},
        {block - 1, block + 1},             {block, block + 2 * P},               {block - P, block + P},
        {7 * block + 12345, 7 * block + 12345 + 2 * P},   {top - 2 * P, top}, {top - 1, top},
    };
    for (const auto& c : cases) {
        const std::string what = RangeName(c.from, c.below);
        ExpectSameCandidates(ListedCandidates(c.from, c.below), PlainCandidates(c.from, c.below), what.c_str());
    }
}

// A buffer too small for a range's candidates: the range is taken in pieces,
// in order, none lost.
TEST(ListCandidates, SmallBuffersTakeTheRangeInPieces)
{
    const std::vector<Candidate> plain = PlainCandidates(1, P + 100000);
    for (const uint32_t capacity : {1u, 2u, 7u, 100u})
        ExpectSameCandidates(ListedCandidates(1, P + 100000, capacity), plain, "small buffer");
}

TEST(ListCandidates, EmptyRangesGiveNothing)
{
    Candidate buffer[4];
    for (const uint64_t from : {uint64_t{0}, uint64_t{541}, LastNinePeriod, UINT64_MAX}) {
        uint64_t next = 0;
        EXPECT_EQ(ListCandidates(from, from, buffer, 4, &next), 0u);
        EXPECT_EQ(next, from);
        EXPECT_EQ(ListCandidates(from, from > 0 ? from - 1 : 0, buffer, 4, &next), 0u);
    }
    // No room: nothing, and no progress, rather than a range skipped.
    uint64_t next = 0;
    EXPECT_EQ(ListCandidates(1, 1000000, buffer, 0, &next), 0u);
    EXPECT_EQ(next, 1u);
}

} // namespace
