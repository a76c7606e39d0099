// The lane kernels and the chunked scan against the plain one-K-at-a-time
// recurrence: over chunks cut at every kind of edge, over the full range,
// and line for line through ScanFibonacciWith.
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "lanes.h"
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t FullLimit = 999999999u;

struct KernelCase {
    LaneKernel kernel;
    const char* name;
};

constexpr KernelCase Kernels[] = {
    {LaneKernel::Portable, "portable"},
    {LaneKernel::Avx2, "avx2"},
};

uint32_t RunKernel(LaneKernel kernel, const LaneState& seed, uint32_t base, uint32_t steps,
                   LaneCandidate* buffer, uint32_t capacity)
{
    return kernel == LaneKernel::Avx2 ? ScanLanesAvx2(seed, base, steps, buffer, capacity)
                                      : ScanLanesPortable(seed, base, steps, buffer, capacity);
}

std::vector<LaneCandidate> Buffer(1u << 17);

// The K of a chunk (lanes of `steps` steps) whose last nine digits pass,
// found one K at a time from each lane's seed.
std::vector<uint32_t> PlainChunkCandidates(const LaneState& seed, uint32_t base, uint32_t steps)
{
    std::vector<uint32_t> ks;
    for (uint32_t q = 0; q < LaneCount; ++q) {
        uint32_t last = seed.last[q];
        uint32_t previous = seed.previous[q];
        for (uint32_t r = 0; r < steps; ++r) {
            StepLastNine(last, previous);
            if (IsPandigital9(last))
                ks.push_back(base + q * LastSixPeriod + r + 1);
        }
    }
    std::sort(ks.begin(), ks.end());
    return ks;
}

std::vector<uint32_t> KernelChunkCandidates(LaneKernel kernel, const LaneState& seed, uint32_t base,
                                            uint32_t steps)
{
    const uint32_t count = RunKernel(kernel, seed, base, steps, Buffer.data(), static_cast<uint32_t>(Buffer.size()));
    EXPECT_LE(count, Buffer.size());
    std::vector<uint32_t> ks;
    for (uint32_t i = 0; i < count && i < Buffer.size(); ++i) {
        ks.push_back(Buffer[i].k);
        // The digits a kernel hands on are F(K) mod 10^9.
        EXPECT_EQ(Buffer[i].last9, FibonacciModPair(Buffer[i].k).at) << "K=" << Buffer[i].k;
    }
    std::sort(ks.begin(), ks.end());
    return ks;
}

// Every K below the full limit whose last nine digits pass, one K at a time.
const std::vector<uint32_t>& PlainFullRangeCandidates()
{
    static const std::vector<uint32_t> ks = [] {
        std::vector<uint32_t> found;
        uint32_t last = 0;
        uint32_t previous = 1;
        for (uint32_t k = 1; k < FullLimit; ++k) {
            StepLastNine(last, previous);
            if (IsPandigital9(last))
                found.push_back(k);
        }
        return found;
    }();
    return ks;
}

std::string Output(void (*scan)(uint32_t), uint32_t limit)
{
    testing::internal::CaptureStdout();
    scan(limit);
    return testing::internal::GetCapturedStdout();
}

std::string OutputWith(LaneKernel kernel, uint32_t limit, uint32_t capacity)
{
    testing::internal::CaptureStdout();
    ScanFibonacciWith(kernel, limit, Buffer.data(), capacity);
    return testing::internal::GetCapturedStdout();
}

std::string WithoutTicks(const std::string& output)
{
    static const std::regex ticks("Ticks=[0-9]+");
    return std::regex_replace(output, ticks, "Ticks=");
}

TEST(FibonacciModPair, MatchesTheRecurrenceAndJumps)
{
    uint32_t last = 0;
    uint32_t previous = 1;
    for (uint32_t n = 1; n <= 5000u; ++n) {
        StepLastNine(last, previous);
        const FibonacciPair pair = FibonacciModPair(n);
        ASSERT_EQ(pair.at, last) << "n=" << n;
        uint32_t jumpedLast = last;
        uint32_t jumpedPrevious = previous;
        ApplyLastNineJump(MakeLastNineJump(n), jumpedLast, jumpedPrevious);
        const FibonacciPair twice = FibonacciModPair(2 * n);
        ASSERT_EQ(jumpedLast, twice.at) << "n=" << n;
        ASSERT_EQ(jumpedPrevious, FibonacciModPair(2 * n - 1).at) << "n=" << n;
    }
}

// Chunks cut short at every kind of edge and whole ones, at several bases:
// the marked steps are the same in every chunk, which is why the AVX2 kernel
// lists them once, on its first call, and reads the list after.
TEST(LaneKernels, MatchThePlainRecurrenceOnChunksCutAtEveryEdge)
{
    struct {
        uint32_t chunk;
        uint32_t steps;
    } const cases[] = {
        {0, 1},  {0, 2},   {0, 3},   {0, 541},           {0, 542},           {1, 1},
        {1, 2},  {1, 999}, {0, LastSixPeriod},           {1, 5},             {1, 6},
        {13, 1}, {13, LastSixPeriod - 1},                {13, LastSixPeriod}, {27, 77777},
    };
    for (const auto& c : cases) {
        const uint32_t base = c.chunk * ChunkSpan;
        LaneState seed;
        SeedLanes(base, seed);
        const std::vector<uint32_t> plain = PlainChunkCandidates(seed, base, c.steps);
        for (const KernelCase& kernel : Kernels) {
            if (!LaneKernelAvailable(kernel.kernel))
                continue;
            EXPECT_EQ(KernelChunkCandidates(kernel.kernel, seed, base, c.steps), plain)
                << kernel.name << " kernel, chunk " << c.chunk << ", " << c.steps << " steps";
        }
    }
}

TEST(LaneKernels, TooManyCandidatesReportCapacityPlusOne)
{
    LaneState seed;
    SeedLanes(0, seed);
    for (const KernelCase& kernel : Kernels) {
        if (!LaneKernelAvailable(kernel.kernel))
            continue;
        EXPECT_EQ(RunKernel(kernel.kernel, seed, 0, LastSixPeriod, Buffer.data(), 3), 4u) << kernel.name;
    }
}

// 378,210 K below 999,999,999 have last nine digits that pass.
TEST(LaneKernels, FullRangeCandidatesAreThePlainOnes)
{
    const std::vector<uint32_t>& plain = PlainFullRangeCandidates();
    ASSERT_EQ(plain.size(), 378210u);
    for (const KernelCase& kernel : Kernels) {
        if (!LaneKernelAvailable(kernel.kernel))
            continue;
        std::vector<uint32_t> all;
        for (uint32_t base = 0; base < FullLimit - 1; base += ChunkSpan) {
            LaneState seed;
            SeedLanes(base, seed);
            for (const uint32_t k : KernelChunkCandidates(kernel.kernel, seed, base, LastSixPeriod))
                if (k < FullLimit)
                    all.push_back(k);
        }
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, plain) << kernel.name;
    }
}

TEST(LaneKernels, BestIsAvx2ExactlyWhenTheCpuHasIt)
{
#if TORVANE_HAVE_AVX2_KERNEL && defined(__GNUC__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    EXPECT_EQ(LaneKernelAvailable(LaneKernel::Avx2), avx2);
    EXPECT_EQ(BestLaneKernel(), avx2 ? LaneKernel::Avx2 : LaneKernel::Portable);
#else
    EXPECT_FALSE(LaneKernelAvailable(LaneKernel::Avx2));
    EXPECT_EQ(BestLaneKernel(), LaneKernel::Portable);
#endif
    EXPECT_TRUE(LaneKernelAvailable(LaneKernel::Portable));
}

// Limits at the first hit, at lane and chunk boundaries, with a buffer too
// small for a chunk (every chunk then goes to the plain scan), and the full
// range: the lines are those of the plain scan.
TEST(ScanFibonacciWith, SameLinesAsThePlainScan)
{
    struct {
        uint32_t limit;
        uint32_t capacity;
    } const cases[] = {
        {0, 1u << 16},
        {1, 1u << 16},
        {2, 1u << 16},
        {329468, 1u << 16},
        {329469, 1u << 16},
        {LastSixPeriod + 1, 1u << 16},
        {ChunkSpan, 1u << 16},
        {ChunkSpan + 1, 1u << 16},
        {ChunkSpan + 2, 1u << 16},
        {50000000, 4},
        {2 * ChunkSpan + LastSixPeriod, 1u << 16},
    };
    for (const auto& c : cases) {
        const std::string plain = WithoutTicks(Output(ScanFibonacciPlain, c.limit));
        for (const KernelCase& kernel : Kernels) {
            if (!LaneKernelAvailable(kernel.kernel))
                continue;
            EXPECT_EQ(WithoutTicks(OutputWith(kernel.kernel, c.limit, c.capacity)), plain)
                << kernel.name << " kernel, limit " << c.limit << ", capacity " << c.capacity;
        }
    }
}

TEST(ScanFibonacciWith, FullRangeSameLinesAsThePlainScan)
{
    const std::string plain = WithoutTicks(Output(ScanFibonacciPlain, FullLimit));
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 135);
    for (const KernelCase& kernel : Kernels) {
        if (!LaneKernelAvailable(kernel.kernel))
            continue;
        EXPECT_EQ(WithoutTicks(OutputWith(kernel.kernel, FullLimit, 1u << 16)), plain) << kernel.name;
    }
    EXPECT_EQ(WithoutTicks(Output(ScanFibonacci, FullLimit)), plain);
}

// The prediction may only turn a K away where the estimate would: wherever it
// gives a value, that value is the estimate's, for every K of the full range
// that reaches the estimate and for K spread up to 2^31 - 1.
TEST(PredictFirst9, GivesTheEstimateWheneverItGivesAValue)
{
    std::vector<uint32_t> ks = PlainFullRangeCandidates();
    for (uint32_t k = 1, step = 0; k < 0x7FFFFFFFu - step; step += 7919u, k += 1 + step % 104729u)
        ks.push_back(k);
    for (const uint32_t k : {1u, 2u, 3u, 0x7FFFFFFEu, 0x7FFFFFFFu})
        ks.push_back(k);
    size_t unpredicted = 0;
    for (const uint32_t k : ks) {
        const uint32_t predicted = PredictFirst9(k);
        if (predicted == 0) {
            ++unpredicted;
            continue;
        }
        ASSERT_EQ(predicted, EstimateFirst9(k)) << "K=" << k;
    }
    // A handful near integer boundaries; many would mean a broken prediction.
    EXPECT_LT(unpredicted, ks.size() / 500) << unpredicted << " of " << ks.size();
}

} // namespace
