// The engine's roads with callbacks that throw: whatever a delivery or a
// poll throws, on the walk and on the lattice, one thread and several, one
// piece and many, stops the workers, joins them and reaches the caller; no
// thread is left behind, nothing hangs or aborts. (The public interface
// also shields its callers' callbacks; these hold the engine to it alone.)
#include "crew.h"
#include "crew_sort.h"
#include "dispatch_calls.h"
#include "workers.h"

#include "threads_running.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace torvane::detail;

namespace {

constexpr uint64_t T = 1500000000;

struct Thrown {
    int code;
};

struct RoadCase {
    const char* name;
    Road road;
    unsigned threads;
    uint64_t from, below;
    uint64_t throwPast;
    // The engine polls after each unit or piece it hands on, whatever the
    // clock: a range of one unit or piece at least once, one of many at
    // least twice. The poll test throws at this call.
    int throwAtPoll;
};

// The lattice lists pieces of 2,048 blocks in parts of 16; the walk units
// of up to 16 blocks.
const RoadCase Roads[] = {
    {"walk, one block, 1 thread", Road::Walk, 1, 1, 999999999, 0, 1},
    {"walk, many blocks, 3 threads", Road::Walk, 3, 1, 40 * T, 20 * T, 2},
    {"lattice, one piece, 1 thread", Road::Lattice, 1, T, 200 * T, 0, 1},
    {"lattice, many pieces, 1 thread", Road::Lattice, 1, T, 12289 * T, 5000 * T, 2},
    {"lattice, many pieces, 3 threads", Road::Lattice, 3, T, 12289 * T, 5000 * T, 2},
};

TEST(Roads, ADeliveryThatThrowsReachesTheCallerAndNoThreadIsLeft)
{
    const int before = ThreadsAtRest();
    for (const RoadCase& c : Roads) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(ListRange(
                         c.from, c.below, c.threads,
                         [&](std::span<const torvane::Hit> hits, uint64_t reached) {
                             if (reached > c.throwPast && !hits.empty())
                                 throw Thrown{1};
                             return true;
                         },
                         {}, c.road),
                     Thrown);
        EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
    }
}

TEST(Roads, APollThatThrowsReachesTheCallerAndNoThreadIsLeft)
{
    const int before = ThreadsAtRest();
    for (const RoadCase& c : Roads) {
        SCOPED_TRACE(c.name);
        // Nothing is handed on, and nothing polled, once the poll threw.
        const int throwAt = c.throwAtPoll;
        int polls = 0;
        bool thrown = false;
        int deliveredAfter = 0;
        const auto poll = [&] {
            if (++polls == throwAt) {
                thrown = true;
                throw Thrown{2};
            }
            return true;
        };
        try {
            ListRange(
                c.from, c.below, c.threads,
                [&](std::span<const torvane::Hit>, uint64_t) {
                    deliveredAfter += thrown;
                    return true;
                },
                poll, c.road);
            ADD_FAILURE() << "the poll's exception did not reach the caller (" << polls << " polls)";
        } catch (const Thrown& e) {
            EXPECT_EQ(e.code, 2);
        }
        EXPECT_TRUE(thrown) << polls << " polls";
        EXPECT_EQ(polls, throwAt) << "polled again after the poll threw";
        EXPECT_EQ(deliveredAfter, 0);
        EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
    }
}

TEST(Workers, APollThatThrowsStopsTheWorkersAtOnce)
{
    const int before = ThreadsAtRest();
    std::atomic<int> stoppedByRequest{0};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(RunWorkers(
                     4,
                     [&](unsigned, std::stop_token stop) {
                         // Work that would run for ten minutes unless stopped.
                         const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
                         while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         stoppedByRequest += stop.stop_requested();
                     },
                     [] () -> bool { throw Thrown{3}; }),
                 Thrown);
    EXPECT_EQ(stoppedByRequest.load(), 4);
    EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
}

// A crew's parts reach the calling thread in order, each from its slot
// (part % slots), and the workers never run more than the slots ahead of
// it; the workers meet at each barrier all together.
TEST(Crew, PartsInOrderNoMoreThanTheSlotsAheadAndMeetingsAllTogether)
{
    for (const unsigned workers : {1u, 2u, 5u}) {
        for (const size_t slots : {size_t{1}, size_t{3}, size_t{8}}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(slots) + " slots");
            constexpr uint64_t Parts = 600;
            Crew crew(workers, slots);
            std::vector<uint64_t> inSlot(slots, UINT64_MAX);
            std::atomic<uint64_t> next{0}, handedOn{0}, mostAhead{0};
            std::atomic<unsigned> arrived{0};
            std::atomic<bool> metApart{false};
            crew.Start([&](unsigned) {
                for (int round = 1; round <= 20; ++round) {
                    ++arrived;
                    if (!crew.Meet())
                        return;
                    if (arrived.load() < workers * static_cast<unsigned>(round))
                        metApart = true;
                    if (!crew.Meet())
                        return;
                }
                for (uint64_t part; (part = next.fetch_add(1)) < Parts;) {
                    if (!crew.Claim(part))
                        return;
                    const uint64_t ahead = part + 1 - handedOn.load();
                    for (uint64_t most = mostAhead.load(); ahead > most && !mostAhead.compare_exchange_weak(most, ahead);) {
                    }
                    inSlot[part % slots] = part;
                    crew.Ready(part);
                }
            });
            uint64_t expected = 0;
            EXPECT_TRUE(crew.HandOn(
                Parts,
                [&](size_t slot, uint64_t part) {
                    EXPECT_EQ(part, expected++);
                    EXPECT_EQ(slot, part % slots);
                    EXPECT_EQ(inSlot[slot], part);
                    handedOn = part + 1;
                    return true;
                },
                {}));
            EXPECT_EQ(expected, Parts);
            EXPECT_LE(mostAhead.load(), slots);
            EXPECT_FALSE(metApart.load()) << "a worker left a meeting before all had come";
        }
    }
}

// A worker's exception stops the others (waiting at a barrier or for a
// slot), reaches HandOn's caller once every worker is joined, and no thread
// is left; a take that says no stops the crew, HandOn then false.
TEST(Crew, AWorkersExceptionOrATakesNoStopsTheCrewAndJoinsIt)
{
    const int before = ThreadsAtRest();
    {
        Crew crew(4, 2);
        crew.Start([&](unsigned index) {
            if (index == 2)
                throw Thrown{5};
            while (crew.Meet()) {
            }
        });
        try {
            crew.HandOn(10, [](size_t, uint64_t) { return true; }, {});
            ADD_FAILURE() << "the worker's exception did not reach the caller";
        } catch (const Thrown& e) {
            EXPECT_EQ(e.code, 5);
        }
    }
    EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
    {
        Crew crew(3, 2);
        std::atomic<uint64_t> next{0};
        crew.Start([&](unsigned) {
            for (uint64_t part; (part = next.fetch_add(1)) < 1000;) {
                if (!crew.Claim(part))
                    return;
                crew.Ready(part);
            }
        });
        uint64_t taken = 0;
        EXPECT_FALSE(crew.HandOn(1000, [&](size_t, uint64_t) { return ++taken < 5; }, {}));
        EXPECT_EQ(taken, 5u);
    }
    EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
}

// The crew's counting sort, a digit a pass from the lowest, equals a
// stable sort by the digits' bits, however the items are shared out and on
// any number of workers.
TEST(CrewSort, PassesFromTheLowestDigitSortLikeAStableSort)
{
    std::vector<uint64_t> items(50000);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (uint64_t& item : items) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        item = x;
    }
    // The key: bits 20 to 47, in passes of 10, 10 and 8 bits.
    const auto key = [](uint64_t item) { return (item >> 20) & ((uint64_t{1} << 28) - 1); };
    std::vector<uint64_t> expected = items;
    std::stable_sort(expected.begin(), expected.end(), [&](uint64_t a, uint64_t b) { return key(a) < key(b); });
    for (const unsigned workers : {1u, 3u, 7u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::vector<uint64_t> a(items.size()), b(items.size());
        std::vector<size_t> starts;
        Crew crew(workers, 1);
        CrewSort sort(workers);
        crew.Start([&](unsigned t) {
            const size_t n = items.size();
            // The first pass's shares: two uneven spans a worker.
            const auto uneven = [&](unsigned u) {
                const size_t first = n * u / workers, end = n * (u + 1) / workers, middle = first + (end - first) / 3;
                return std::vector<std::span<const uint64_t>>{{items.data() + first, middle - first},
                                                              {items.data() + middle, end - middle}};
            };
            const auto chunk = [&](const std::vector<uint64_t>& v) {
                return [&v, n, workers](unsigned u) {
                    return std::vector<std::span<const uint64_t>>{CrewSort::Chunk(v.data(), n, u, workers)};
                };
            };
            if (!sort.Pass(crew, t, uneven, CrewSort::Into(a.data()), 1024, [&](uint64_t i) { return key(i) & 1023; }, nullptr) ||
                !sort.Pass(crew, t, chunk(a), CrewSort::Into(b.data()), 1024, [&](uint64_t i) { return (key(i) >> 10) & 1023; },
                           nullptr) ||
                !sort.Pass(crew, t, chunk(b), CrewSort::Into(a.data()), 256, [&](uint64_t i) { return key(i) >> 20; },
                           t == 0 ? &starts : nullptr))
                return;
            crew.Ready(0);
        });
        EXPECT_TRUE(crew.HandOn(1, [](size_t, uint64_t) { return true; }, {}));
        EXPECT_EQ(a, expected);
        ASSERT_EQ(starts.size(), 257u);
        for (size_t d = 0; d < 256; ++d)
            EXPECT_EQ(starts[d], static_cast<size_t>(std::count_if(expected.begin(), expected.end(),
                                                                   [&](uint64_t i) { return key(i) >> 20 < d; })));
        EXPECT_EQ(starts[256], items.size());
    }
}

} // namespace
