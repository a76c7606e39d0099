// The public interface's edges, through libtorvane as a program links it,
// compiled as C++17 (the oldest standard the header serves): callbacks that
// throw on every road and thread count, one piece and many, reach the
// caller unchanged with no thread left running; stops; the pull iterator
// against the listing; the thread cap through every door; the error types;
// the C interface's statuses and messages.
#include "torvane/torvane.h"
#include "torvane/torvane.hpp"

#include "threads_running.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint64_t T = torvane::last_nine_period;
constexpr uint64_t Top = std::numeric_limits<uint64_t>::max();
constexpr unsigned MostThreads = std::numeric_limits<unsigned>::max();

// A caller's own exception type, of no standard family.
struct UserError {
    int code;
};

torvane::Options OptionsOf(torvane::Road road, unsigned threads)
{
    torvane::Options options;
    options.road = road;
    options.threads = threads;
    return options;
}

// A listing for each road, of one piece or several, on 1 and 3 threads.
// The lattice's pieces are 4,096 blocks on one or two threads, 2,048 on
// more: 12,288 whole blocks are three pieces or six. The walk's units are
// up to 16 blocks.
struct ListingCase {
    const char* name;
    torvane::Road road;
    unsigned threads;
    uint64_t from, below;
    uint64_t throwPast; // the take throws at its first batch that reaches past this K
};

const ListingCase Listings[] = {
    {"walk, one block, 1 thread", torvane::Road::Walk, 1, 1, 999999999, 0},
    {"walk, one block, 3 threads", torvane::Road::Walk, 3, 1, 999999999, 0},
    {"walk, many blocks, 1 thread", torvane::Road::Walk, 1, 1, 40 * T, 20 * T},
    {"walk, many blocks, 3 threads", torvane::Road::Walk, 3, 1, 40 * T, 20 * T},
    {"lattice, one piece, 1 thread", torvane::Road::Lattice, 1, T, 200 * T, 0},
    {"lattice, one piece, 3 threads", torvane::Road::Lattice, 3, T, 200 * T, 0},
    {"lattice, many pieces, 1 thread", torvane::Road::Lattice, 1, 1500000000, 18433500000000, 5000 * T},
    {"lattice, many pieces, 3 threads", torvane::Road::Lattice, 3, 1500000000, 18433500000000, 5000 * T},
};

TEST(Callbacks, ATakeThatThrowsReachesTheCallerUnchangedAndNoThreadIsLeft)
{
    const int before = ThreadsAtRest();
    for (const ListingCase& c : Listings) {
        SCOPED_TRACE(c.name);
        uint64_t reached = 0;
        try {
            torvane::for_each_hit(
                c.from, c.below,
                [&](const torvane::Batch& batch) {
                    reached = batch.reached();
                    if (batch.reached() > c.throwPast && !batch.empty())
                        throw UserError{42};
                    return true;
                },
                OptionsOf(c.road, c.threads));
            ADD_FAILURE() << "nothing thrown";
        } catch (const UserError& e) {
            EXPECT_EQ(e.code, 42);
        }
        EXPECT_GT(reached, c.throwPast);
        EXPECT_EQ(ThreadsRunningOnceDownTo(before), before);
    }
}

TEST(Callbacks, APollThatThrowsReachesTheCallerOfCountsAndListings)
{
    const int before = ThreadsAtRest();
    for (const torvane::Road road : {torvane::Road::Walk, torvane::Road::Lattice}) {
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(road)) + " road, " + std::to_string(threads) + " threads");
            torvane::Options options = OptionsOf(road, threads);
            int polls = 0;
            int throwAt = 0;
            options.poll = [&](double share) -> bool {
                EXPECT_GE(share, 0.0);
                EXPECT_LE(share, 1.0);
                if (++polls == throwAt)
                    throw UserError{7};
                return true;
            };
            // The poll comes once before the work, then every 50 ms or so:
            // the walk's count and both listings of 20,000 blocks take
            // seconds, so the third call comes while their workers run. (A
            // count on the lattice may pass its setting up and sweep
            // unpolled: there the first call throws.)
            throwAt = road == torvane::Road::Walk ? 3 : 1;
            EXPECT_THROW(torvane::count_hits(1, road == torvane::Road::Walk ? 20000 * T : Top, options), UserError);
            polls = 0;
            throwAt = 3;
            EXPECT_THROW(torvane::for_each_hit(
                             1, 20000 * T, [](const torvane::Batch&) { return true; }, options),
                         UserError);
            EXPECT_EQ(ThreadsRunningOnceDownTo(before), before);
        }
    }
}

TEST(Callbacks, APollThatSaysStopStopsACountByStoppedAndAListingByItsResult)
{
    torvane::Options options;
    options.poll = [](double) { return false; };
    EXPECT_THROW(torvane::count_hits(1, Top, options), torvane::stopped);
    try {
        torvane::count_hits(1, Top, options);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("stopped"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(torvane::for_each_hit(1, 20000 * T, [](const torvane::Batch&) { return true; }, options));
    EXPECT_THROW(torvane::hits(1, 20000 * T, options), torvane::stopped);
}

TEST(Callbacks, BatchesSayHowFarTheRangeIsDone)
{
    for (const ListingCase& c : {Listings[2], Listings[4]}) {
        SCOPED_TRACE(c.name);
        uint64_t last = c.from;
        std::vector<torvane::Hit> joined;
        EXPECT_TRUE(torvane::for_each_hit(
            c.from, c.below,
            [&](const torvane::Batch& batch) {
                EXPECT_GE(batch.reached(), last);
                for (const torvane::Hit& hit : batch) {
                    EXPECT_GE(hit.k, last);
                    EXPECT_LT(hit.k, batch.reached());
                }
                last = batch.reached();
                joined.insert(joined.end(), batch.begin(), batch.end());
                return true;
            },
            OptionsOf(c.road, c.threads)));
        EXPECT_EQ(last, c.below);
        EXPECT_EQ(joined, torvane::hits(c.from, c.below, OptionsOf(c.road, c.threads)));
    }
}

TEST(HitRange, PullsTheListingsHits)
{
    struct Case {
        uint64_t from, below;
        torvane::Road road;
    };
    for (const Case c : {Case{329469, 6496145, torvane::Road::Auto},       // none
                         Case{329468, 329469, torvane::Road::Auto},        // one
                         Case{1, 999999999, torvane::Road::Auto},          // 135
                         Case{T, 9000 * T, torvane::Road::Lattice},        // across the lattice's pieces
                         Case{Top - 100 * T, Top, torvane::Road::Auto}}) { // at the top of 64 bits
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.below));
        torvane::Options options;
        options.road = c.road;
        const std::vector<torvane::Hit> listed = torvane::hits(c.from, c.below, options);
        std::vector<torvane::Hit> pulled;
        for (const torvane::Hit& hit : torvane::hit_range(c.from, c.below, options))
            pulled.push_back(hit);
        EXPECT_EQ(pulled, listed);
        // The same a batch at a time.
        torvane::HitRange range(c.from, c.below, options);
        std::vector<torvane::Hit> batched;
        torvane::Hit buffer[1000];
        for (size_t n; (n = range.next(buffer, 1000)) != 0;)
            batched.insert(batched.end(), buffer, buffer + n);
        EXPECT_EQ(batched, listed);
        torvane::Hit after{};
        EXPECT_FALSE(range.next(after));
    }
}

TEST(HitRange, DestroyedEarlyStopsPromptlyAndLeavesNoThread)
{
    const int before = ThreadsAtRest();
    for (const unsigned threads : {1u, 3u}) {
        const auto start = std::chrono::steady_clock::now();
        {
            torvane::Options options;
            options.threads = threads;
            torvane::HitRange range(1, Top, options);
            torvane::Hit hit{};
            uint64_t last = 0;
            for (int i = 0; i < 1000; ++i) {
                ASSERT_TRUE(range.next(hit));
                ASSERT_GT(hit.k, last);
                last = hit.k;
            }
        }
        EXPECT_EQ(ThreadsRunningOnceDownTo(before), before);
        // Not a timing verdict on speed: a range that did not stop would list
        // 2.7 * 10^12 hits, hours of work.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
    }
}

TEST(HitRange, APollThatSaysStopEndsTheRangeAndOneThatThrowsReachesNext)
{
    torvane::Options options;
    options.road = torvane::Road::Lattice;
    // The third poll says stop: next() gives no hit after it, whatever was
    // listed ahead. (Were the polls never made, the pulling ends at a
    // hundred million hits, seconds of work, rather than hours.)
    int polls = 0;
    uint64_t pulled = 0, pulledAtStop = 0;
    options.poll = [&](double) {
        if (++polls < 3)
            return true;
        pulledAtStop = pulled;
        return false;
    };
    torvane::HitRange stopped(1, Top, options);
    torvane::Hit hit{};
    constexpr uint64_t Enough = 100000000;
    while (pulled < Enough && stopped.next(hit)) {
        ++pulled;
        if (polls >= 3)
            break; // a hit after the stop
    }
    ASSERT_GE(polls, 3) << pulled << " hits pulled";
    EXPECT_EQ(pulled, pulledAtStop) << "hits after the poll said stop";
    EXPECT_FALSE(stopped.next(hit));
    EXPECT_EQ(polls, 3) << "polled again after it said stop";

    options.poll = [](double) -> bool { throw UserError{3}; };
    torvane::HitRange throwing(1, Top, options);
    EXPECT_THROW(
        {
            while (throwing.next(hit)) {
            }
        },
        UserError);
}

TEST(Threads, TheCapIsTheSameThroughEveryDoor)
{
    EXPECT_GE(torvane::default_threads(), 1u);
    EXPECT_LE(torvane::default_threads(), torvane::max_threads);
    EXPECT_EQ(torvane::max_threads, 1024u);
    for (const unsigned threads : {torvane::max_threads + 1, MostThreads}) {
        SCOPED_TRACE(threads);
        torvane::Options options;
        options.threads = threads;
        EXPECT_THROW(torvane::count_hits(1, 10, options), torvane::invalid_argument);
        EXPECT_THROW(torvane::count_hits(1, 10, threads), std::invalid_argument);
        EXPECT_THROW(torvane::hits(1, 10, options), torvane::invalid_argument);
        EXPECT_THROW(torvane::for_each_hit(1, 10, [](const torvane::Batch&) { return true; }, options),
                     torvane::invalid_argument);
        EXPECT_THROW(torvane::HitRange(1, 10, options), torvane::invalid_argument);
        uint64_t count = 0;
        EXPECT_EQ(torvane_count_hits(1, 10, threads, &count), TORVANE_ERROR_ARGUMENT);
        EXPECT_NE(std::string(torvane_error_message()).find("threads"), std::string::npos) << torvane_error_message();
    }
    // The cap itself is taken, on a range of one block: no more workers than
    // the work has.
    EXPECT_EQ(torvane::count_hits(1, 999999999, torvane::max_threads), 135u);
    EXPECT_EQ(torvane::hits(1, 999999999, torvane::max_threads).size(), 135u);
}

TEST(Errors, EachIsAStandardExceptionAndATorvaneError)
{
    try {
        torvane::first_nine(0);
        ADD_FAILURE() << "nothing thrown";
    } catch (const torvane::error& e) {
        EXPECT_NE(dynamic_cast<const std::invalid_argument*>(&e), nullptr);
        EXPECT_NE(std::string(e.what()).find("first_nine"), std::string::npos) << e.what();
    }
    const torvane::out_of_memory memory;
    EXPECT_NE(dynamic_cast<const std::bad_alloc*>(&memory), nullptr);
    const torvane::thread_error thread(std::make_error_code(std::errc::resource_unavailable_try_again), "a thread");
    EXPECT_NE(dynamic_cast<const std::system_error*>(&thread), nullptr);
    EXPECT_EQ(thread.code(), std::errc::resource_unavailable_try_again);
    EXPECT_THROW(torvane::for_each_hit(1, 10, torvane::Take{}), torvane::invalid_argument);
    torvane::Options bad;
    bad.road = static_cast<torvane::Road>(9);
    EXPECT_THROW(torvane::count_hits(1, 10, bad), torvane::invalid_argument);
}

// The C interface, called as a C program would (its callbacks plain
// functions with a context).
struct Collected {
    std::vector<torvane::Hit> hits;
    size_t stopAfter = 0; // batches; 0: never
    size_t batches = 0;
};

int Collect(const torvane_hit* batch, size_t count, void* context)
{
    Collected* const collected = static_cast<Collected*>(context);
    for (size_t i = 0; i < count; ++i)
        collected->hits.push_back({batch[i].k, batch[i].first9, batch[i].last9});
    ++collected->batches;
    return collected->stopAfter == 0 || collected->batches < collected->stopAfter;
}

int StopAtOnce(double, void*)
{
    return 0;
}

TEST(CInterface, AnswersAndStatuses)
{
    uint64_t count = 0;
    ASSERT_EQ(torvane_count_hits(1, 1000000000000, 0, &count), TORVANE_OK);
    EXPECT_EQ(count, 146436u);
    ASSERT_EQ(torvane_count_hits(9, 5, 1, &count), TORVANE_OK); // empty
    EXPECT_EQ(count, 0u);

    Collected all;
    ASSERT_EQ(torvane_for_each_hit(1, 999999999, 2, Collect, &all), TORVANE_OK);
    EXPECT_EQ(all.hits, torvane::hits(1, 999999999));
    Collected first;
    first.stopAfter = 1;
    EXPECT_EQ(torvane_for_each_hit(1, 30 * T, 1, Collect, &first), TORVANE_STOPPED);
    EXPECT_EQ(first.batches, 1u);

    torvane_options options;
    torvane_options_init(&options);
    options.road = TORVANE_ROAD_LATTICE;
    options.poll = StopAtOnce;
    EXPECT_EQ(torvane_count_hits_with(1, Top, &options, &count), TORVANE_STOPPED);
    options.road = 7;
    EXPECT_EQ(torvane_count_hits_with(1, 10, &options, &count), TORVANE_ERROR_ARGUMENT);
    EXPECT_NE(std::string(torvane_error_message()).find("road"), std::string::npos);

    uint32_t digits = 0;
    ASSERT_EQ(torvane_first_nine(329468, &digits), TORVANE_OK);
    EXPECT_EQ(digits, 245681739u);
    ASSERT_EQ(torvane_last_nine(329468, &digits), TORVANE_OK);
    EXPECT_EQ(digits, 352786941u);
    EXPECT_EQ(torvane_first_nine(0, &digits), TORVANE_ERROR_ARGUMENT);
    EXPECT_NE(std::string(torvane_error_message()).find("at least 1"), std::string::npos) << torvane_error_message();
    EXPECT_EQ(torvane_first_nine(5, nullptr), TORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(torvane_count_hits(1, 10, 0, nullptr), TORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(torvane_for_each_hit(1, 10, 0, nullptr, nullptr), TORVANE_ERROR_ARGUMENT);
    ASSERT_EQ(torvane_count_candidates(1, 999999999, &count), TORVANE_OK);
    EXPECT_EQ(count, 378210u);
    EXPECT_EQ(count, torvane::count_candidates(1, 999999999));
}

} // namespace
