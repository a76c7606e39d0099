// Benchmarks, all in one run: the listing of a period's candidates alone,
// the pieces of the program's full run one by one (the walk with the
// filter's first stage, the second stage on what the first lets through,
// the estimate on what the filter lets through, the report lines), the
// whole search, the plain scan it replaces, the first-nine estimates and the
// digit test. Run by hand: build/gcc/bench/torvane_bench
#include "candidates.h"
#include "first_nine.h"
#include "hits.h"
#include "lines.h"
#include "search.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace torvane::detail;
using torvane::Hit;

namespace {

// Every candidate offset of a whole period (567,168), without the filter.
void Listing(benchmark::State& state)
{
    for (auto _ : state) {
        uint64_t count = 0;
        ForEachCandidateOffset(0, static_cast<uint32_t>(LastNinePeriod), [&](const uint32_t*, uint32_t n) { count += n; });
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 567168);
}
BENCHMARK(Listing)->Unit(benchmark::kMillisecond);

// The walk of the program's range with the filter's first stage, as the
// program runs it (K below 999,999,999, block 0: the candidates with q below
// 667 only), its survivors only counted.
void FirstStage(benchmark::State& state)
{
    for (auto _ : state) {
        uint64_t count = 0;
        ForEachFirstStageOffset(1, SearchLimit, 0, [&](const uint32_t*, uint32_t n) { count += n; });
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(FirstStage)->Unit(benchmark::kMillisecond);

// The first stage's survivors below the program's limit, as K.
std::vector<uint64_t> FirstStageSurvivors()
{
    std::vector<uint64_t> ks;
    ForEachFirstStageOffset(1, SearchLimit, 0, [&](const uint32_t* offsets, uint32_t n) {
        ks.insert(ks.end(), offsets, offsets + n);
    });
    return ks;
}

// The second stage as the program's walk runs it: the phase and
// MayBePandigitalFirst9SecondStage on each K the first stage lets through
// (about 31,000).
void SecondStage(benchmark::State& state)
{
    const std::vector<uint64_t> ks = FirstStageSurvivors();
    for (auto _ : state) {
        int32_t kept = 0;
        for (const uint64_t k : ks)
            kept += MayBePandigitalFirst9SecondStage(FirstNinePhase(k));
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ks.size()));
}
BENCHMARK(SecondStage)->Unit(benchmark::kMicrosecond);

// The estimate and the digit test on the K the whole filter lets through
// (173), as the program's walk ends.
void Estimates(benchmark::State& state)
{
    std::vector<uint32_t> ks;
    for (const uint64_t k : FirstStageSurvivors())
        if (MayBePandigitalFirst9(FirstNinePhase(k)))
            ks.push_back(static_cast<uint32_t>(k));
    std::sort(ks.begin(), ks.end());
    for (auto _ : state) {
        int32_t hits = 0;
        for (const uint32_t k : ks)
            hits += IsPandigital9(EstimateFirst9(k));
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ks.size()));
}
BENCHMARK(Estimates)->Unit(benchmark::kMicrosecond);

// The program's 135 report lines formatted (not written).
void ReportLines(benchmark::State& state)
{
    std::vector<Hit> hits;
    FindHits(1, SearchLimit, [&](const Hit* found, uint32_t n) { hits.insert(hits.end(), found, found + n); });
    char line[torvane::report::MaxLineLength + 1];
    for (auto _ : state) {
        size_t bytes = 0;
        for (const Hit& hit : hits) {
            bytes += torvane::report::WriteReportLine(line, hit.k, hit.first9, hit.last9, 0);
            benchmark::DoNotOptimize(line);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(hits.size()));
}
BENCHMARK(ReportLines)->Unit(benchmark::kMicrosecond);

// The filter alone, phase and both stages, over the 378,210 candidates
// below the program's limit.
void Filter(benchmark::State& state)
{
    std::vector<Candidate> candidates(400000);
    uint64_t next = 0;
    candidates.resize(ListCandidates(1, SearchLimit, candidates.data(), 400000, &next));
    for (auto _ : state) {
        int32_t kept = 0;
        for (const Candidate& c : candidates)
            kept += MayBePandigitalFirst9(FirstNinePhase(c.k));
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(candidates.size()));
}
BENCHMARK(Filter)->Unit(benchmark::kMillisecond);

// The program's whole search, without its output.
void WholeRun(benchmark::State& state)
{
    for (auto _ : state) {
        uint32_t hits = 0;
        FindHits(1, SearchLimit, [&](const Hit*, uint32_t n) { hits += n; });
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(WholeRun)->Unit(benchmark::kMillisecond);

// The plain scan over a tenth of the range.
void PlainScan(benchmark::State& state)
{
    for (auto _ : state) {
        uint32_t hits = 0;
        FindHitsPlain(1, SearchLimit / 10, [&](const Hit*, uint32_t n) { hits += n; });
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (SearchLimit / 10));
}
BENCHMARK(PlainScan)->Unit(benchmark::kMillisecond);

// One first-nine estimate at a time, over K spread across the range.
void FirstNine(benchmark::State& state, uint32_t (*estimate)(uint32_t))
{
    uint32_t k = 541;
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimate(k));
        k = k * 1103515245u % SearchLimit + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(FirstNine, estimate, EstimateFirst9);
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

BENCHMARK_MAIN();
