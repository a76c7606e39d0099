// Benchmarks of the paths a user's program takes through the public
// interface (torvane/torvane.hpp), each on the range tools/compare-speed
// times torvane-range on: the listing's batches (for_each_hit) of
// [10^18, 10^18 + 10^14) and the same hits pulled one at a time (HitRange,
// on a tenth of it); one end alone listed over [10^18, 10^18 + 10^11); the
// count of every 64-bit K; the n-th hit for N from 1 to past the last. Each
// on one thread and on five, unless the name says otherwise, the number of
// hits handed over in a counter, so that a run shows it did the whole work.
// What the programs add (formatting, writing, --check's reading) is not
// here: tools/compare-speed times them.
// Run by hand: build/gcc/bench/torvane_api_bench [--benchmark_filter=REGEX]
#include "torvane/torvane.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

namespace {

constexpr uint64_t From = 1000000000000000000u; // 10^18
constexpr uint64_t Listing = 100000000000000u;  // 10^14 K: about 1.46 * 10^7 hits
constexpr uint64_t OneEnd = 100000000000u;      // 10^11 K: about 3.9 * 10^7 hits each
constexpr uint64_t Every64 = 2701280297884u;    // the hits of [1, 2^64 - 1)

torvane::Options On(benchmark::State& state, torvane::Ends ends = torvane::Ends::Both)
{
    torvane::Options options;
    options.threads = static_cast<unsigned>(state.range(0));
    options.ends = ends;
    return options;
}

// Every batch read: the hits counted and their K added, so that nothing a
// batch holds goes unread.
void ListBatches(benchmark::State& state, torvane::Ends ends, uint64_t width)
{
    const torvane::Options options = On(state, ends);
    uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        uint64_t sum = 0;
        torvane::for_each_hit(
            From, From + width,
            [&](const torvane::Batch& batch) {
                hits += batch.size();
                for (const torvane::Hit& hit : batch)
                    sum += hit.k ^ hit.first9 ^ hit.last9;
                return true;
            },
            options);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hits));
}
BENCHMARK_CAPTURE(ListBatches, both, torvane::Ends::Both, Listing)
    ->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(ListBatches, first, torvane::Ends::First, OneEnd)
    ->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(ListBatches, last, torvane::Ends::Last, OneEnd)
    ->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The pull iterator over [10^18, 10^18 + 10^13), 4096 hits a call.
void PullHits(benchmark::State& state)
{
    const torvane::Options options = On(state);
    uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        uint64_t sum = 0;
        torvane::HitRange range(From, From + Listing / 10, options);
        torvane::Hit out[4096];
        for (size_t n; (n = range.next(out, 4096)) != 0;) {
            hits += n;
            for (size_t i = 0; i < n; ++i)
                sum += out[i].k ^ out[i].first9 ^ out[i].last9;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hits));
}
BENCHMARK(PullHits)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Every 64-bit K (below 2^64 - 1), both ends.
void CountEvery64BitK(benchmark::State& state)
{
    const torvane::Options options = On(state);
    uint64_t count = 0;
    for (auto _ : state) {
        count = torvane::count_hits(1, UINT64_MAX, options);
        benchmark::DoNotOptimize(count);
    }
    if (count != Every64)
        state.SkipWithError("the count of every 64-bit K is not 2701280297884");
}
BENCHMARK(CountEvery64BitK)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The n-th hit of every 64-bit K on one thread, for N from the first to one
// past the last (none): its cost beside CountEvery64BitK/1.
void NthHit(benchmark::State& state)
{
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    torvane::Options options;
    options.threads = 1;
    std::optional<torvane::Hit> hit;
    for (auto _ : state) {
        hit = torvane::nth_hit(n, 1, UINT64_MAX, options);
        benchmark::DoNotOptimize(hit);
    }
    if (hit.has_value() != (n <= Every64))
        state.SkipWithError("nth_hit found a hit past the last, or none before it");
}
BENCHMARK(NthHit)
    ->Arg(1)->Arg(1000000)->Arg(1000000000)->Arg(2000000000000)
    ->Arg(static_cast<int64_t>(Every64))->Arg(static_cast<int64_t>(Every64 + 1))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
