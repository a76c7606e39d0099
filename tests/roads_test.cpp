// The engine's roads with callbacks that throw: whatever a delivery or a
// poll throws, on the walk and on the lattice, one thread and several, one
// piece and many, stops the workers, joins them and reaches the caller; no
// thread is left behind, nothing hangs or aborts. (The public interface
// also shields its callers' callbacks; these hold the engine to it alone.)
#include "dispatch_calls.h"
#include "workers.h"

#include "threads_running.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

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

// The lattice lists pieces of 4,096 blocks on one or two threads, 2,048 on
// more; the walk units of up to 16 blocks.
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

} // namespace
