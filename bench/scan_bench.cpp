// Benchmarks: the scan over a fixed range with each kernel, one chunk of the
// lane kernels, the first-nine estimate and the digit test.
// Run by hand: build/release/bench/torvane_bench (its report is on standard error)
#include "first_nine.h"
#include "lanes.h"
#include "search.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>

namespace {

constexpr uint32_t ScanRange = 100000000u;
LaneCandidate Buffer[1u << 16];

void ScanPlain(benchmark::State& state)
{
    for (auto _ : state)
        ScanFibonacciPlain(ScanRange);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ScanRange);
}
BENCHMARK(ScanPlain)->Unit(benchmark::kMillisecond);

void ScanLanes(benchmark::State& state)
{
    const LaneKernel kernel = static_cast<LaneKernel>(state.range(0));
    if (!LaneKernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    for (auto _ : state)
        ScanFibonacciWith(kernel, ScanRange, Buffer, std::size(Buffer));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ScanRange);
}
BENCHMARK(ScanLanes)->ArgName("kernel")->Arg(static_cast<int>(LaneKernel::Portable))
    ->Arg(static_cast<int>(LaneKernel::Avx2))->Unit(benchmark::kMillisecond);

// One full chunk of a kernel alone, the second of the range: no estimates,
// no output.
void LaneChunk(benchmark::State& state)
{
    const LaneKernel kernel = static_cast<LaneKernel>(state.range(0));
    if (!LaneKernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    LaneState seed;
    SeedLanes(ChunkSpan, seed);
    for (auto _ : state) {
        const uint32_t count = kernel == LaneKernel::Avx2
                                   ? ScanLanesAvx2(seed, ChunkSpan, LastSixPeriod, Buffer, std::size(Buffer))
                                   : ScanLanesPortable(seed, ChunkSpan, LastSixPeriod, Buffer, std::size(Buffer));
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ChunkSpan);
}
BENCHMARK(LaneChunk)->ArgName("kernel")->Arg(static_cast<int>(LaneKernel::Portable))
    ->Arg(static_cast<int>(LaneKernel::Avx2))->Unit(benchmark::kMillisecond);

// One first-nine estimate or prediction a time, over K spread across the range.
void FirstNine(benchmark::State& state, uint32_t (*estimate)(uint32_t))
{
    uint32_t k = 541;
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimate(k));
        k = k * 1103515245u % 999999999u + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(FirstNine, estimate, EstimateFirst9);
BENCHMARK_CAPTURE(FirstNine, prediction, PredictFirst9);
BENCHMARK_CAPTURE(FirstNine, software, EstimateFirst9Soft);

void Pandigital9(benchmark::State& state)
{
    uint32_t value = 0;
    for (auto _ : state) {
        int32_t passing = 0;
        for (int i = 0; i < 4096; ++i) {
            passing += IsPandigital9(value);
            value += 7919u;
        }
        benchmark::DoNotOptimize(passing);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(Pandigital9);

} // namespace

// The scans print their report lines on standard output, so it is discarded
// and the benchmark's own report goes to standard error.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("torvane_bench: cannot discard standard output");
        return 1;
    }
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
