// The longer cross-checks of the both-ends sums, only under the label
// `long` (ctest -L long, which sets TORVANE_LONG_TESTS=1): windows of 10^9
// K past 2^64 against the brute walk, 40 classes below 2^64 against the
// lattice, runs of 2^24 j against the brute walk, every class below 10^12
// against count_hits.
#include "both_sums_oracles.h"
#include "torvane/torvane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iterator>

using namespace both_sums_test;

namespace {

// job(i) for i < count, at most Threads() at a time.
void InParallel(size_t count, const std::function<void(size_t)>& job)
{
    // Workers draw indices from this shared counter. fetch_add hands each index to one worker, and
    // a slow job holds up only its own thread.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < Threads(); ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < count;)
                job(i);
            // MPFR can keep its cached constants per thread, so each worker frees its own before
            // it ends.
            mpfr_free_cache();
        });
    // Joining here keeps the caller's locals, which the job holds by reference, alive until the
    // last job has finished.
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
        // The null test must come first, as std::string cannot be built from a null pointer. A
        // skip in SetUp keeps the test body from running.
        if (v == nullptr || std::string(v) != "1")
            GTEST_SKIP() << "set TORVANE_LONG_TESTS=1 (ctest -L long)";
    }
};

TEST_F(BothSumsLong, WindowsOf10To9PastTwoTo64EqualTheBruteWalk)
{
    const uint64_t width = 1000000000;
    // The first window straddles 2^64. The last ends at 2^128 - 1, exclusive, so from + width does
    // not wrap.
    const K128 places[] = {Pow2(64) - width / 2, Pow10(25), Pow2(100), Pow10(30), Pow2(127), Max128 - width};
    std::vector<uint64_t> brute(std::size(places));
    // Each job writes only its own element, so the vector needs no lock.
    InParallel(std::size(places), [&](size_t i) { brute[i] = BruteWindow(places[i], places[i] + width); });
    for (size_t i = 0; i < std::size(places); ++i) {
        const BothEndsSums sums(places[i], places[i] + width, 2);
        EXPECT_EQ(Decimal(sums.Count(0, Classes, Threads()).count), Decimal(brute[i])) << Decimal(places[i]);
    }
}

TEST_F(BothSumsLong, ManyClassesBelow2To64EqualTheLattice)
{
    const std::vector<uint32_t> indices = SomeClasses(40, 11);
    // The third range starts inside block 5 (5 T = 7500000000) and ends inside block 6666666, so
    // the lattice takes blocks 6 to 6666665 and the two edge blocks go K by K.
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
    // These are values of j, not K. About a third of the first run lies below 2^64, and the last
    // run stops one block short of Max128 / T, so below stays within 128 bits.
    const K128 starts[] = {Pow2(64) / T - length / 3, Pow10(25) / T, Pow2(100) / T + 5, Pow10(30) / T,
                           Pow2(127) / T, Max128 / T - length - 1};
    // The list comes back sorted and without repeats, so the seed must leave one index per start.
    // Index 0 goes with the first start and Classes - 1 with the last.
    const std::vector<uint32_t> indices = SomeClasses(std::size(starts), 12);
    std::vector<uint64_t> brute(std::size(starts));
    InParallel(std::size(starts), [&](size_t i) { brute[i] = BruteClass(offsets[indices[i]], starts[i], length); });
    for (size_t i = 0; i < std::size(starts); ++i) {
        const uint32_t r = offsets[indices[i]];
        // Both ends are r mod T, so the half-open range holds exactly length values of K of this
        // class.
        const K128 from = r + starts[i] * T, below = from + K128{length} * T;
        EXPECT_EQ(Decimal(SumsOf({indices[i]}, from, below, Sums())), Decimal(brute[i])) << Decimal(from);
    }
}

TEST_F(BothSumsLong, EveryClassBelow10To12EqualsTheEngine)
{
    // 10^12 / T is about 666.7, so a class has 666 or 667 values of j here.
    const BothEndsSums sums(1, 1000000000000, 2);
    EXPECT_EQ(Decimal(sums.Count(0, Classes, Threads()).count), Decimal(torvane::count_hits(1, 1000000000000, 2u)));
}

} // namespace
