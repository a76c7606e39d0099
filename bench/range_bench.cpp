// Benchmarks of the certified roads over many blocks, all in one run: the
// lattice count of the whole 64-bit range and of a range near the crossing,
// against the block walk there; a listing piece by the lattice against the
// walk of the same blocks; the first nine and the last nine digits alone,
// counted over every 64-bit K and listed over [10^18, 10^18 + 10^11); the
// n-th hit of each ends far up; SHA-256 of the lines (--output, --record)
// by the portable function and by the CPU's kernel. One thread unless the
// name says otherwise.
// Run by hand: build/release/bench/torvane_range_bench
#include "candidates.h"
#include "dispatch_calls.h"
#include "lattice_parts.h"
#include "sha256_blocks.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

using namespace torvane::detail;

namespace {

constexpr uint64_t T = LastNinePeriod;
constexpr uint64_t From = 1000000000000000000u; // 10^18

void CountWholeRange(benchmark::State& state)
{
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(CountRange(1, UINT64_MAX, threads, {}, Road::Lattice));
}
BENCHMARK(CountWholeRange)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// 125 blocks: where a count on one thread goes from the walk to the lattice.
void CountAtTheCrossing(benchmark::State& state, Road road)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(CountRange(From, From + 125 * T, 1, {}, road));
}
BENCHMARK_CAPTURE(CountAtTheCrossing, lattice, Road::Lattice)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CountAtTheCrossing, walk, Road::Walk)->Unit(benchmark::kMillisecond);

// 100 blocks: the listing's crossing on one thread.
void ListAtTheCrossing(benchmark::State& state, Road road)
{
    for (auto _ : state) {
        uint64_t hits = 0;
        ListRange(
            From, From + 100 * T, 1,
            [&](std::span<const torvane::Hit> found, uint64_t) {
                hits += found.size();
                return true;
            },
            {}, road);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK_CAPTURE(ListAtTheCrossing, lattice, Road::Lattice)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListAtTheCrossing, walk, Road::Walk)->Unit(benchmark::kMillisecond);

// One listing piece of 4096 blocks at 10^18, its frame made once: what a
// long listing pays a piece.
void ListPiece(benchmark::State& state)
{
    const auto frame = MakeListingFrame(4096, 1);
    ListedHits hits;
    std::vector<BigVector<uint64_t>> runs;
    const uint64_t first = From / T;
    for (auto _ : state) {
        ListBlocks(*frame, first, first + 4096, 1, hits, runs);
        benchmark::DoNotOptimize(hits.hits.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hits.hits.size()));
}
BENCHMARK(ListPiece)->Unit(benchmark::kMillisecond);

// Every 64-bit K, one end alone: the floor sums (first) and arithmetic
// (last).
void CountOneEndWholeRange(benchmark::State& state, Ends ends)
{
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(CountRange(1, UINT64_MAX, threads, {}, Road::Auto, ends));
}
BENCHMARK_CAPTURE(CountOneEndWholeRange, first, Ends::First)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(CountOneEndWholeRange, last, Ends::Last)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// [10^18, 10^18 + 10^11), one end alone: about 3.9 * 10^7 hits each.
void ListOneEnd(benchmark::State& state, Ends ends)
{
    for (auto _ : state) {
        uint64_t hits = 0;
        ListRange(
            From, From + 100000000000, 1,
            [&](std::span<const torvane::Hit> found, uint64_t) {
                hits += found.size();
                return true;
            },
            {}, Road::Auto, ends);
        state.counters["hits"] = static_cast<double>(hits);
    }
}
BENCHMARK_CAPTURE(ListOneEnd, first, Ends::First)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(ListOneEnd, last, Ends::Last)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The n-th hit far up: the counts it takes.
void NthFarUp(benchmark::State& state, Ends ends, uint64_t n)
{
    for (auto _ : state) {
        torvane::Hit hit{};
        benchmark::DoNotOptimize(NthHit(ends, n, 1, UINT64_MAX, 1, {}, Road::Auto, &hit));
    }
}
BENCHMARK_CAPTURE(NthFarUp, both, Ends::Both, 2000000000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(NthFarUp, first, Ends::First, 5000000000000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A megabyte of lines' worth of SHA-256 blocks.
void Sha256Megabyte(benchmark::State& state, bool cpu)
{
    using namespace torvane::range;
    const Sha256Blocks blocks = cpu ? Sha256BlocksOfThisCpu() : Sha256BlocksPortable;
    if (blocks == nullptr) {
        state.SkipWithError("no SHA-256 kernel for this build or CPU");
        return;
    }
    std::vector<uint8_t> data(size_t{1} << 20, '7');
    uint32_t hash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (auto _ : state) {
        blocks(hash, data.data(), data.size() / 64);
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK_CAPTURE(Sha256Megabyte, portable, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sha256Megabyte, cpu, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
