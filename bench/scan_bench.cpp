// Benchmarks of the scan over a fixed range and of the digit test.
// Run by hand: build/release/bench/torvane_bench
#include "search.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t ScanRange = 100000000u;

// Report lines go to a discarded stream so the terminal costs nothing.
void ScanPlain(benchmark::State& state)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        state.SkipWithError("cannot discard standard output");
    for (auto _ : state)
        ScanFibonacciPlain(ScanRange);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ScanRange);
}
BENCHMARK(ScanPlain)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
