// The both-ends count by classes and floor sums (src/ends/both_sums.h)
// against oracles of its own kind's: the engine's count (count_hits; the
// lattice on a subset of residues, their edge blocks K by K) below 2^64, and
// past 2^64 brute walks of windows of K (F(K) mod 10^9 by fast doubling on
// 128-bit K, the first nine digits by MPFR at 1024 bits by another road than
// the engine's) and of runs of j of single classes (the phase accumulated in
// 320-bit integers from MPFR's constants, the digits from it); splits of the
// range and of the classes adding up, the K-by-K road against the sums,
// widened windows sending sums to GMP and K to MPFR, threads, stops and
// resumes. The longer cross-checks (BothSumsLong) only under the label
// `long`.
#include "both_sums.h"
#include "both_sums_internal.h"
#include "candidates.h"
#include "certify.h"
#include "lattice.h"
#include "period_list.h"
#include "torvane/torvane.hpp"

#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace torvane::detail;

namespace {

constexpr uint64_t T = LastNinePeriod;
constexpr uint32_t Classes = BothEndsSums::Classes;
constexpr K128 Max128 = ~K128{0};

K128 Pow2(int e)
{
    return K128{1} << e;
}

K128 Pow10(int e)
{
    K128 v = 1;
    for (int i = 0; i < e; ++i)
        v *= 10;
    return v;
}

std::string Decimal(K128 v)
{
    if (v == 0)
        return "0";
    std::string s;
    for (; v != 0; v /= 10)
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    return s;
}

unsigned Threads()
{
    return std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
}

bool IsArrangement(uint64_t v)
{
    if (v < 123456789 || v > 987654321)
        return false;
    unsigned seen = 0;
    for (int i = 0; i < 9; ++i, v /= 10) {
        const unsigned digit = static_cast<unsigned>(v % 10);
        if (digit == 0 || (seen & (1u << digit)) != 0)
            return false;
        seen |= 1u << digit;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Oracles of the test's own.
// ---------------------------------------------------------------------------

// K into an mpz, by words (an unsigned long is 32 bits on some hosts).
void SetMpz(mpz_t z, K128 k)
{
    const uint64_t words[2] = {static_cast<uint64_t>(k), static_cast<uint64_t>(k >> 64)};
    mpz_import(z, 2, -1, sizeof(uint64_t), 0, 0, words);
}

// z mod 2^64.
uint64_t Low64(const mpz_t z)
{
    uint64_t words[4] = {0, 0, 0, 0};
    size_t count = 0;
    if (mpz_sizeinbase(z, 2) > 256)
        return 0;
    mpz_export(words, &count, -1, sizeof(uint64_t), 0, 0, z);
    return words[0];
}

// (F(k), F(k + 1)) mod 10^9 by fast doubling over k's bits:
// F(2m) = F(m) (2 F(m + 1) - F(m)), F(2m + 1) = F(m)^2 + F(m + 1)^2.
std::pair<uint64_t, uint64_t> FibonacciMod(K128 k)
{
    constexpr uint64_t M = 1000000000;
    uint64_t a = 0, b = 1; // F(0), F(1)
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t c = a * ((2 * b + M - a) % M) % M;
        const uint64_t d = (a * a + b * b) % M;
        if (((k >> bit) & 1) != 0) {
            a = d;
            b = (c + d) % M;
        } else {
            a = c;
            b = d;
        }
    }
    return {a, b};
}

// The first nine digits of F(K), K >= 541, by MPFR at 1024 bits by another
// road than the engine's: ln(phi) = asinh(1/2), ln(sqrt 5) = ln(5) / 2,
// e^x for 10^x. The value is within 2^-850 of the exact one; a value within
// 10^-100 of an integer fails the test rather than being guessed.
uint32_t OracleFirstNine(K128 k)
{
    mpfr_t lnPhi, ln10, t, x;
    mpfr_inits2(1024, lnPhi, ln10, t, x, static_cast<mpfr_ptr>(nullptr));
    mpz_t kz;
    mpz_init(kz);
    SetMpz(kz, k);
    mpfr_set_d(x, 0.5, MPFR_RNDN);
    mpfr_asinh(lnPhi, x, MPFR_RNDN);
    mpfr_log_ui(ln10, 10, MPFR_RNDN);
    mpfr_mul_z(t, lnPhi, kz, MPFR_RNDN);
    mpfr_log_ui(x, 5, MPFR_RNDN);
    mpfr_div_2ui(x, x, 1, MPFR_RNDN);
    mpfr_sub(t, t, x, MPFR_RNDN);
    mpfr_div(t, t, ln10, MPFR_RNDN);
    mpfr_frac(t, t, MPFR_RNDN);
    mpfr_add_ui(t, t, 8, MPFR_RNDN);
    mpfr_mul(t, t, ln10, MPFR_RNDN);
    mpfr_exp(x, t, MPFR_RNDN);
    mpfr_floor(t, x);
    const uint32_t first9 = static_cast<uint32_t>(mpfr_get_ui(t, MPFR_RNDN));
    mpfr_sub(x, x, t, MPFR_RNDN);
    const double fraction = mpfr_get_d(x, MPFR_RNDN);
    mpz_clear(kz);
    mpfr_clears(lnPhi, ln10, t, x, static_cast<mpfr_ptr>(nullptr));
    EXPECT_TRUE(fraction > 1e-100 && fraction < 1 - 1e-100) << "K " << Decimal(k);
    return first9;
}

// The hits of [from, below) by walking every K: F mod 10^9 stepped from
// fast doubling at from, the first nine by MPFR where the last nine pass.
uint64_t BruteWindow(K128 from, K128 below)
{
    auto [f, g] = FibonacciMod(from);
    uint64_t count = 0;
    for (K128 k = from; k < below; ++k) {
        if (IsArrangement(f) && IsArrangement(OracleFirstNine(k)))
            ++count;
        const uint64_t next = (f + g) % 1000000000;
        f = g;
        g = next;
    }
    return count;
}

// The hits of one class r (an offset) for j in [j0, j0 + length): the phase
// frac((r + j T) log10 phi - log10 sqrt 5) in 320-bit integers, started and
// stepped from MPFR's values at 1024 bits (within 2^-300 for every j here),
// its first nine digits by long double from the top 64 bits and MPFR where
// they lie within 10^-6 of a boundary.
uint64_t BruteClass(uint32_t r, K128 j0, uint64_t length)
{
    mpfr_t alpha, gamma, x, root;
    mpfr_inits2(1024, alpha, gamma, x, root, static_cast<mpfr_ptr>(nullptr));
    mpz_t phase, step, kz, modulus;
    mpz_inits(phase, step, kz, modulus, static_cast<mpz_ptr>(nullptr));
    mpfr_sqrt_ui(root, 5, MPFR_RNDN);
    mpfr_add_ui(x, root, 1, MPFR_RNDN);
    mpfr_div_2ui(x, x, 1, MPFR_RNDN);
    mpfr_log10(alpha, x, MPFR_RNDN);
    mpfr_log10(gamma, root, MPFR_RNDN);
    const K128 k0 = r + j0 * T;
    SetMpz(kz, k0);
    mpfr_mul_z(x, alpha, kz, MPFR_RNDN);
    mpfr_sub(x, x, gamma, MPFR_RNDN);
    mpfr_frac(x, x, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 320, MPFR_RNDN);
    mpfr_get_z(phase, x, MPFR_RNDN);
    mpfr_mul_ui(x, alpha, static_cast<unsigned long>(T), MPFR_RNDN);
    mpfr_frac(x, x, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 320, MPFR_RNDN);
    mpfr_get_z(step, x, MPFR_RNDN);
    mpz_set_ui(modulus, 1);
    mpz_mul_2exp(modulus, modulus, 320);
    uint64_t count = 0;
    mpz_t top;
    mpz_init(top);
    for (uint64_t i = 0; i < length; ++i) {
        mpz_fdiv_q_2exp(top, phase, 256);
        const long double w = static_cast<long double>(Low64(top)) * 0x1p-64L;
        const long double value = std::pow(10.0L, 8.0L + w);
        const long double low = std::floor(value - 1e-6L), high = std::floor(value + 1e-6L);
        const uint64_t first9 = low == high ? static_cast<uint64_t>(low) : OracleFirstNine(k0 + K128{i} * T);
        count += IsArrangement(first9) ? 1 : 0;
        mpz_add(phase, phase, step);
        if (mpz_cmp(phase, modulus) >= 0)
            mpz_sub(phase, phase, modulus);
    }
    mpz_clears(phase, step, kz, modulus, top, static_cast<mpz_ptr>(nullptr));
    mpfr_clears(alpha, gamma, x, root, static_cast<mpfr_ptr>(nullptr));
    mpfr_free_cache();
    return count;
}

// The engine's hits of the offsets `indices` (indices into the period's
// list) in [from, below), below <= 2^64: the lattice on those residues for
// the blocks wholly inside, the two edge blocks K by K with the engine's
// certified digits for 64-bit K (certify.h).
uint64_t EngineClassesCount(const std::vector<uint32_t>& indices, uint64_t from, K128 below)
{
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const uint64_t firstWhole = from / T + 1, endWhole = static_cast<uint64_t>(below / T);
    uint64_t count = 0;
    LatticeTuning tuning;
    for (const uint32_t i : indices)
        tuning.residues.push_back(offsets[i]);
    std::sort(tuning.residues.begin(), tuning.residues.end());
    if (firstWhole < endWhole) {
        const std::optional<uint64_t> whole = CountBlocksByLattice(firstWhole, endWhole, 2, tuning);
        EXPECT_TRUE(whole.has_value());
        count += whole.value_or(0);
    }
    for (const uint32_t r : tuning.residues) {
        for (const uint64_t j : {from / T, endWhole}) {
            if (j >= firstWhole && j < endWhole)
                continue;
            if (j == endWhole && endWhole == from / T)
                continue; // one block only: counted once, as from's
            const K128 k = r + K128{j} * T;
            if (k >= from && k < below && IsArrangement(CertifiedFirstNine(static_cast<uint64_t>(k)).first9) &&
                IsArrangement(LastNineAtOffset(r)))
                ++count;
        }
    }
    return count;
}

K128 SumsOf(const std::vector<uint32_t>& indices, K128 from, K128 below, const BothSumsTuning& tuning = {},
            BothSumsStats* stats = nullptr, unsigned threads = 1)
{
    const BothEndsSums sums(from, below, threads, tuning);
    K128 count = 0;
    for (const uint32_t i : indices) {
        const BothEndsSums::Progress p = sums.Count(i, i + 1, threads, {}, stats);
        EXPECT_EQ(p.reached, i + 1);
        count += p.count;
    }
    return count;
}

std::vector<uint32_t> SomeClasses(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> indices{0, Classes - 1};
    while (indices.size() < count)
        indices.push_back(static_cast<uint32_t>(random() % Classes));
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

BothSumsTuning Sums()
{
    BothSumsTuning tuning;
    tuning.directBlocks = 0; // every class by its sums
    return tuning;
}

BothSumsTuning Direct()
{
    BothSumsTuning tuning;
    tuning.directBlocks = INT64_MAX; // every class K by K
    return tuning;
}

// ---------------------------------------------------------------------------

TEST(BothSums, ConstantsAgreeWithMpfr)
{
    // beta 2^256 and the phase of a 128-bit K against MPFR at 1024 bits.
    mpfr_t alpha, x, y;
    mpfr_inits2(1024, alpha, x, y, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(x, 0.5, MPFR_RNDN);
    mpfr_asinh(alpha, x, MPFR_RNDN);
    mpfr_log_ui(x, 10, MPFR_RNDN);
    mpfr_div(alpha, alpha, x, MPFR_RNDN);
    mpz_t z, w;
    mpz_inits(z, w, static_cast<mpz_ptr>(nullptr));
    mpfr_mul_ui(x, alpha, static_cast<unsigned long>(T), MPFR_RNDN);
    mpfr_frac(x, x, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 256, MPFR_RNDN);
    both_sums::ToMpz(z, both_sums::TheConstants().beta);
    mpfr_sub_z(y, x, z, MPFR_RNDN);
    EXPECT_GE(mpfr_get_d(y, MPFR_RNDN), 0.0);
    EXPECT_LT(mpfr_get_d(y, MPFR_RNDN), 1.0);
    // The phase of r + j T at or below the exact one by less than j + 2
    // units of 2^-256, for j up to the top of 128 bits.
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    for (const K128 j : {K128{0}, K128{1}, K128{12297829382}, Pow2(64) / T + 1, Pow2(100) / T, Max128 / T - 1}) {
        for (const uint32_t r : {offsets.front(), offsets[283584], offsets.back()}) {
            const K128 k = r + j * T;
            mpfr_t t, g;
            mpfr_inits2(1024, t, g, static_cast<mpfr_ptr>(nullptr));
            SetMpz(w, k);
            mpfr_mul_z(t, alpha, w, MPFR_RNDN);
            mpfr_log_ui(g, 5, MPFR_RNDN);
            mpfr_div_2ui(g, g, 1, MPFR_RNDN);
            mpfr_log_ui(x, 10, MPFR_RNDN);
            mpfr_div(g, g, x, MPFR_RNDN);
            mpfr_sub(t, t, g, MPFR_RNDN);
            mpfr_frac(t, t, MPFR_RNDN);
            mpfr_mul_2ui(t, t, 256, MPFR_RNDN);
            both_sums::ToMpz(z, both_sums::PhaseOf(r, j));
            mpfr_sub_z(t, t, z, MPFR_RNDN);
            const double below = mpfr_get_d(t, MPFR_RNDN);
            EXPECT_GE(below, 0.0) << Decimal(k);
            EXPECT_LT(below, static_cast<double>(j) + 2) << Decimal(k);
            mpfr_clears(t, g, static_cast<mpfr_ptr>(nullptr));
        }
    }
    mpz_clears(z, w, static_cast<mpz_ptr>(nullptr));
    mpfr_clears(alpha, x, y, static_cast<mpfr_ptr>(nullptr));
}

TEST(BothSums, FirstNineOf128BitKAgreesWithTheOracle)
{
    std::mt19937_64 random(29);
    for (int i = 0; i < 200; ++i) {
        const K128 k = (static_cast<K128>(random()) << 64 | random()) >> (random() % 100);
        if (k < 541)
            continue;
        const uint32_t first9 = OracleFirstNine(k);
        EXPECT_EQ(both_sums::FirstNineOf(k), first9) << Decimal(k);
        EXPECT_TRUE(both_sums::FirstNineAtLeast(k, first9)) << Decimal(k);
        EXPECT_FALSE(both_sums::FirstNineAtLeast(k, first9 + 1)) << Decimal(k);
    }
}

TEST(BothSums, FibonacciOracleAgreesWithTheOffsets)
{
    // The test's own last nine digits against the engine's offsets, at K
    // past 2^64: K mod T an offset exactly when F(K) mod 10^9 is an
    // arrangement.
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    for (const K128 base : {K128{0}, Pow2(64), Pow10(30), Max128 - 2 * T}) {
        const K128 start = base - base % T;
        for (const uint32_t r : {offsets.front(), offsets[1000], offsets.back()}) {
            EXPECT_EQ(FibonacciMod(start + r).first, LastNineAtOffset(r)) << Decimal(start + r);
            EXPECT_FALSE(IsArrangement(FibonacciMod(start + r + 1).first) &&
                         !std::binary_search(offsets.begin(), offsets.end(), r + 1));
        }
    }
}

TEST(BothSums, ShortRangesOfEveryClassEqualTheEngine)
{
    // Every class, K by K and by sums where the run is long enough, against
    // count_hits, on ranges cut at every kind of edge.
    struct Case {
        uint64_t from, below;
    };
    const uint64_t top = UINT64_MAX;
    const Case cases[] = {
        {1, 1000000000},              // torvane's range: 135
        {1, 541},                     // below the first offset
        {541, 542},                   // one K
        {T - 5, 3 * T + 7},           // blocks cut on both sides
        {2 * T, 4 * T},               // whole blocks
        {1000000000000, 1000000000000 + 2 * T + 12345},
        {top - 4 * T - 3, top},       // the top of 64 bits
        {top - 10, top},
    };
    for (const Case& c : cases) {
        const uint64_t expected = torvane::count_hits(c.from, c.below, 2u);
        const BothEndsSums sums(c.from, c.below, 2);
        const BothEndsSums::Progress p = sums.Count(0, Classes, Threads());
        EXPECT_EQ(p.reached, Classes);
        EXPECT_EQ(Decimal(p.count), Decimal(expected)) << c.from << " " << Decimal(c.below);
    }
}

TEST(BothSums, ClassesBelow2To64EqualTheLattice)
{
    // The sums on a few classes (the first and last offsets among them)
    // against the lattice on the same residues, with the edge blocks K by K.
    const uint64_t top = UINT64_MAX;
    struct Case {
        uint64_t from;
        K128 below;
    };
    const Case cases[] = {
        {1, Pow2(64)},                              // 2^64 - 1 wide, K = 2^64 - 1 in it
        {1, top},
        {1, 1000000000000},
        {123456789012, 1000000000000007},
        {(uint64_t{1} << 63) + 5, top},
        {5 * T, 7000000 * T},                        // whole blocks
        {top - 20000 * T - 77, top - 1},
    };
    const std::vector<uint32_t> indices = SomeClasses(4, 1);
    for (const Case& c : cases) {
        const uint64_t expected = EngineClassesCount(indices, c.from, c.below);
        EXPECT_EQ(Decimal(SumsOf(indices, c.from, c.below, Sums())), Decimal(expected))
            << c.from << " " << Decimal(c.below);
    }
}

TEST(BothSums, WindowsPast2To64EqualTheBruteWalk)
{
    // Every class over windows of K past 2^64 (the run of j is at most
    // 1 there: every class K by K) against the walk of every K.
    const uint64_t width = 20000000;
    const K128 places[] = {Pow2(64) - width / 2, Pow10(25), Pow2(100) + 12345, Pow10(30) - 1, Pow2(127) - T / 3,
                           Max128 - width};
    for (const K128 from : places) {
        const K128 below = from + width;
        const BothEndsSums sums(from, below, 2);
        const BothEndsSums::Progress p = sums.Count(0, Classes, Threads());
        EXPECT_EQ(Decimal(p.count), Decimal(BruteWindow(from, below))) << Decimal(from);
    }
}

TEST(BothSums, ClassRunsPast2To64EqualTheBruteWalk)
{
    // Single classes by their sums over runs of 2^20 j placed up to the top
    // of 128 bits, against the brute walk over j.
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const uint64_t length = 1u << 20;
    struct Case {
        K128 j0;
        uint32_t index;
    };
    const Case cases[] = {
        {Pow2(64) / T - length / 2, 0},
        {Pow10(25) / T, 283584},
        {Pow2(100) / T, 77777},
        {Pow10(30) / T, Classes - 1},
        {Pow2(127) / T, 400000},
        {Max128 / T - length, 123},
    };
    for (const Case& c : cases) {
        const uint32_t r = offsets[c.index];
        const K128 from = r + c.j0 * T, below = from + K128{length} * T;
        // [from, below) holds exactly the j of [j0, j0 + length) for r.
        EXPECT_EQ(Decimal(SumsOf({c.index}, from, below, Sums())), Decimal(BruteClass(r, c.j0, length)))
            << Decimal(from);
    }
}

TEST(BothSums, SumsEqualTheWalkKByKAnywhere)
{
    // The same classes and ranges, by sums and K by K, at every placement.
    const std::vector<uint32_t> indices = SomeClasses(6, 2);
    for (const K128 from : {K128{1}, Pow2(64) - 1000 * T, Pow10(25) + 3, Pow2(127) + 5, Max128 - 3001 * K128{T}}) {
        const K128 below = from + 3000 * K128{T} + 777;
        EXPECT_EQ(Decimal(SumsOf(indices, from, below, Sums())), Decimal(SumsOf(indices, from, below, Direct())))
            << Decimal(from);
    }
}

TEST(BothSums, TheFirstLevelsByPiecesEqualEverySumFromLevel0)
{
    // The table of the first levels' pieces against every sum taken from
    // level 0, for runs of every length the table serves.
    const std::vector<uint32_t> indices = SomeClasses(2, 5); // the first and the last offset
    const std::pair<K128, K128> ranges[] = {{1, Max128},
                                            {Pow2(100), Pow2(100) + Pow2(64)},
                                            {Pow10(30) + 7, Pow10(30) + 7 + (K128{1} << 20) * T}};
    for (size_t i = 0; i < std::size(ranges); ++i) {
        const auto [from, below] = ranges[i];
        BothSumsTuning none = Sums(), some = Sums();
        none.pieceLevels = 0;
        some.pieceLevels = 3 + static_cast<int>(i);
        const K128 all = SumsOf(indices, from, below, Sums());
        EXPECT_EQ(Decimal(SumsOf(indices, from, below, none)), Decimal(all)) << Decimal(from);
        EXPECT_EQ(Decimal(SumsOf(indices, from, below, some)), Decimal(all)) << Decimal(from);
    }
}

TEST(BothSums, ARangeSplitAnywhereAddsUp)
{
    const std::vector<uint32_t> indices = SomeClasses(3, 3);
    const K128 from = 1, below = Max128;
    const K128 whole = SumsOf(indices, from, below, Sums());
    // About 1.46e-7 of all K hit, spread over 567,168 classes: each class
    // holds about 2^128 / T * 3.87e-4 of them.
    EXPECT_GT(whole, K128{10000000} * 10000000 * 10000000);
    for (const K128 cut : {Pow2(64) + 1, Pow10(30) + 17 * T / 7, Max128 - 1}) {
        const K128 parts = SumsOf(indices, from, cut, Sums()) + SumsOf(indices, cut, below, Sums());
        EXPECT_EQ(Decimal(parts), Decimal(whole)) << Decimal(cut);
    }
}

TEST(BothSums, WidenedWindowsSendSumsToGmpAndKToMpfr)
{
    const std::vector<uint32_t> indices = SomeClasses(3, 4);
    const K128 from = Pow2(100) + 99, below = from + (K128{1} << 40) * T;
    const K128 plain = SumsOf(indices, from, below, Sums());
    BothSumsTuning wide = Sums();
    wide.fastWindowLog2 = 56;
    wide.exactWindowLog2 = 58;
    BothSumsStats stats;
    EXPECT_EQ(Decimal(SumsOf(indices, from, below, wide, &stats)), Decimal(plain));
    EXPECT_GT(stats.exactSums, 0u);
    EXPECT_GT(stats.nearK, 0u);
}

TEST(BothSums, ThreadsStopsAndResumesGiveOneCount)
{
    // Classes by their sums (a run of 2^24 j at 10^25) on one thread and on
    // three, stopped at every poll and resumed from where each stop got to,
    // and in shards: one count.
    const K128 from = Pow10(25) + 12345, below = from + (K128{1} << 24) * T;
    const BothEndsSums sums(from, below, 2, Sums());
    const uint32_t first = 1000, end = 1009;
    const K128 one = sums.Count(first, end, 1).count;
    EXPECT_EQ(Decimal(sums.Count(first, end, 3).count), Decimal(one));
    K128 total = 0;
    uint32_t at = first;
    while (at < end) {
        const BothEndsSums::Progress p = sums.Count(at, end, 3, [&](uint32_t reached) {
            EXPECT_GE(reached, at);
            EXPECT_LE(reached, end);
            return false;
        });
        EXPECT_GE(p.reached, at);
        EXPECT_LE(p.reached, end);
        // A stop before any class was done would count nothing and get
        // nowhere: the classes under way are finished first.
        EXPECT_GT(p.reached, at);
        if (p.reached <= at)
            break;
        total += p.count;
        at = p.reached;
    }
    EXPECT_EQ(Decimal(total), Decimal(one));
    K128 shards = 0;
    for (uint32_t s = first; s < end; s += 4)
        shards += sums.Count(s, std::min(end, s + 4), 2).count;
    EXPECT_EQ(Decimal(shards), Decimal(one));
}

TEST(BothSums, BadArgumentsAreErrors)
{
    EXPECT_THROW(BothEndsSums(0, 10), std::invalid_argument);
    EXPECT_THROW(BothEndsSums(11, 10), std::invalid_argument);
    BothSumsTuning tuning;
    tuning.fastWindowLog2 = 120;
    EXPECT_THROW(BothEndsSums(1, 10, 1, tuning), std::invalid_argument);
    const BothEndsSums sums(1, 10);
    EXPECT_THROW(sums.Count(5, 4, 1), std::invalid_argument);
    EXPECT_THROW(sums.Count(0, Classes + 1, 1), std::invalid_argument);
    EXPECT_EQ(Decimal(sums.Count(7, 7, 1).count), "0");
    EXPECT_EQ(Decimal(BothEndsSums(5, 5).Count(0, Classes, 2).count), "0");
}

} // namespace

// job(i) for i < count, at most Threads() at a time.
void InParallel(size_t count, const std::function<void(size_t)>& job)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < Threads(); ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < count;)
                job(i);
            mpfr_free_cache();
        });
    for (std::thread& w : workers)
        w.join();
}

// ---------------------------------------------------------------------------
// The longer cross-checks: ctest -L long (TORVANE_LONG_TESTS=1).
// ---------------------------------------------------------------------------

class BothSumsLong : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* v = std::getenv("TORVANE_LONG_TESTS");
        if (v == nullptr || std::string(v) != "1")
            GTEST_SKIP() << "set TORVANE_LONG_TESTS=1 (ctest -L long)";
    }
};

TEST_F(BothSumsLong, WindowsOf10To9PastTwoTo64EqualTheBruteWalk)
{
    const uint64_t width = 1000000000;
    const K128 places[] = {Pow2(64) - width / 2, Pow10(25), Pow2(100), Pow10(30), Pow2(127), Max128 - width};
    std::vector<uint64_t> brute(std::size(places));
    InParallel(std::size(places), [&](size_t i) { brute[i] = BruteWindow(places[i], places[i] + width); });
    for (size_t i = 0; i < std::size(places); ++i) {
        const BothEndsSums sums(places[i], places[i] + width, 2);
        EXPECT_EQ(Decimal(sums.Count(0, Classes, Threads()).count), Decimal(brute[i])) << Decimal(places[i]);
    }
}

TEST_F(BothSumsLong, ManyClassesBelow2To64EqualTheLattice)
{
    const std::vector<uint32_t> indices = SomeClasses(40, 11);
    for (const auto& [from, below] : {std::pair<uint64_t, uint64_t>{1, UINT64_MAX},
                                      std::pair<uint64_t, uint64_t>{1000000000000000000u, UINT64_MAX - 12345},
                                      std::pair<uint64_t, uint64_t>{7777777777u, 10000000000000000u}}) {
        EXPECT_EQ(Decimal(SumsOf(indices, from, below, Sums(), nullptr, Threads())),
                  Decimal(EngineClassesCount(indices, from, below)))
            << from << " " << below;
    }
}

TEST_F(BothSumsLong, LongClassRunsEqualTheBruteWalk)
{
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const uint64_t length = 1u << 24;
    const K128 starts[] = {Pow2(64) / T - length / 3, Pow10(25) / T, Pow2(100) / T + 5, Pow10(30) / T,
                           Pow2(127) / T, Max128 / T - length - 1};
    const std::vector<uint32_t> indices = SomeClasses(std::size(starts), 12);
    std::vector<uint64_t> brute(std::size(starts));
    InParallel(std::size(starts), [&](size_t i) { brute[i] = BruteClass(offsets[indices[i]], starts[i], length); });
    for (size_t i = 0; i < std::size(starts); ++i) {
        const uint32_t r = offsets[indices[i]];
        const K128 from = r + starts[i] * T, below = from + K128{length} * T;
        EXPECT_EQ(Decimal(SumsOf({indices[i]}, from, below, Sums())), Decimal(brute[i])) << Decimal(from);
    }
}

TEST_F(BothSumsLong, EveryClassBelow10To12EqualsTheEngine)
{
    const BothEndsSums sums(1, 1000000000000, 2);
    EXPECT_EQ(Decimal(sums.Count(0, Classes, Threads()).count), Decimal(torvane::count_hits(1, 1000000000000, 2u)));
}
