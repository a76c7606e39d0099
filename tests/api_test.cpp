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

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs the library's C++ and C interfaces at their edges and compares the answers with known
// counts, with each other and with the errors expected. Tests that throw or leave early take the
// number of threads at rest first and compare it after the call, which shows that the workers are
// gone by the time control is back with the caller. Ranges are half open, from up to but not
// including below, and many are written in multiples of T, the length of a block. The later tests
// turn to the C functions, where statuses and a message replace exceptions.
constexpr uint64_t T = torvane::last_nine_period;
// Used as an exclusive end, so the largest K that a range up to Top can list is Top - 1.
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

// The last two rows run from T to 12289 T, which is 12,288 blocks. Their throw past 5000 T falls
// in the second piece of 4,096 blocks on one thread, which spans 4097 T to 8193 T, and in the
// third piece of 2,048 on three threads, so at least one piece has been delivered before it.
// BatchesSayHowFarTheRangeIsDone picks rows by index, so new rows belong at the end.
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
        EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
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
            // The poll comes once before the work, then between its steps
            // and every 50 ms or so of a wait: the walk's count and both
            // listings of 20,000 blocks take seconds, so the third call
            // comes while their workers run. (The lattice's count is
            // polled between its steps; there the first call throws.)
            throwAt = road == torvane::Road::Walk ? 3 : 1;
            EXPECT_THROW(torvane::count_hits(1, road == torvane::Road::Walk ? 20000 * T : Top, options), UserError);
            polls = 0;
            throwAt = 3;
            EXPECT_THROW(torvane::for_each_hit(
                             1, 20000 * T, [](const torvane::Batch&) { return true; }, options),
                         UserError);
            EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
        }
    }
}

// A stop has one meaning: every count and listing throws stopped when its
// poll says stop, at once or while its workers run, on both roads; a take
// that returns false is the caller's own end, told by for_each_hit's false.
TEST(Callbacks, APollThatSaysStopIsAStopOnEveryCall)
{
    const int before = ThreadsAtRest();
    for (const torvane::Road road : {torvane::Road::Walk, torvane::Road::Lattice}) {
        for (const int stopAt : {1, 3}) {
            SCOPED_TRACE(std::string(torvane::to_string(road)) + " road, stop at the poll's call " +
                         std::to_string(stopAt));
            torvane::Options options = OptionsOf(road, 2);
            int polls = 0;
            options.poll = [&](double) { return ++polls < stopAt; };
            const auto stops = [&](const char* function, auto&& call) {
                polls = 0;
                try {
                    call();
                    ADD_FAILURE() << function << ": nothing thrown";
                } catch (const torvane::stopped& e) {
                    EXPECT_EQ(polls, stopAt) << function;
                    EXPECT_EQ(std::string(e.what()), std::string(function) + ": stopped by its poll");
                    EXPECT_STREQ(e.reason(), "stopped by its poll");
                }
            };
            stops("torvane::count_hits", [&] { torvane::count_hits(1, road == torvane::Road::Walk ? 20000 * T : Top, options); });
            stops("torvane::for_each_hit",
                  [&] { torvane::for_each_hit(1, 20000 * T, [](const torvane::Batch&) { return true; }, options); });
            stops("torvane::hits", [&] { torvane::hits(1, 20000 * T, options); });
            stops("torvane::nth_hit", [&] { torvane::nth_hit(2000000000000, 1, Top, options); });
            EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
        }
    }
    // The take's own end, with a poll that never stops.
    torvane::Options options;
    options.poll = [](double) { return true; };
    size_t batches = 0;
    EXPECT_FALSE(torvane::for_each_hit(
        1, 20000 * T, [&](const torvane::Batch&) { return ++batches < 2; }, options));
    EXPECT_EQ(batches, 2u);
}

// Between the steps of a count, not only while the calling thread waits:
// the lattice's count on one thread asks before its work, after making its
// frame and after its passes (each with nothing of the points walked yet,
// share 0), then as it walks, and after its last sweep (share 1).
TEST(Callbacks, ALatticeCountIsPolledBetweenItsSteps)
{
    torvane::Options options = OptionsOf(torvane::Road::Lattice, 1);
    int atStart = 0;
    double last = 0;
    options.poll = [&](double share) {
        EXPECT_GE(share, last);
        last = share;
        atStart += share == 0;
        return true;
    };
    EXPECT_EQ(torvane::count_hits(1, Top, options), 2701280297884u);
    EXPECT_GE(atStart, 3);
    EXPECT_EQ(last, 1.0);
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
                    // Here last is still the end of the batch before, so the two bounds together
                    // keep batches apart and in order: after a batch that reached 2 T, one that
                    // reaches 3 T may hold K from 2 T to 3 T - 1 only.
                    EXPECT_GE(hit.k, last);
                    EXPECT_LT(hit.k, batch.reached());
                }
                last = batch.reached();
                joined.insert(joined.end(), batch.begin(), batch.end());
                return true;
            },
            OptionsOf(c.road, c.threads)));
        // The last batch must reach the end of the range even if no hit lies near it; otherwise a
        // caller that saves its progress could not tell that the range is done.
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
        // next fills at most 1000 entries and returns how many; only the first n are new, the rest
        // of the buffer being left from earlier rounds. Zero means the range is at its end.
        for (size_t n; (n = range.next(buffer, 1000)) != 0;)
            batched.insert(batched.end(), buffer, buffer + n);
        EXPECT_EQ(batched, listed);
        torvane::Hit after{};
        // A range that has ended must go on saying so when it is asked again, here through the
        // overload for a single hit.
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
        EXPECT_LE(ThreadsRunningOnceDownTo(before), before);
        // Not a timing verdict on speed: a range that did not stop would list
        // 2.7 * 10^12 hits, hours of work.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
    }
}

// A stop by the poll is a stop, never the end: next() throws stopped, then
// again on every later call; the end of a range is false, then false again.
TEST(HitRange, APollThatSaysStopIsAStopAndOneThatThrowsReachesNext)
{
    const int before = ThreadsAtRest();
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
    torvane::Hit hit{};
    constexpr uint64_t Enough = 100000000;
    {
        torvane::HitRange stopped(1, Top, options);
        try {
            while (pulled < Enough && stopped.next(hit))
                ++pulled;
            ADD_FAILURE() << "the range ended, or went on, after " << pulled << " hits";
        } catch (const torvane::stopped& e) {
            EXPECT_STREQ(e.what(), "torvane::HitRange: stopped by its poll");
        }
        EXPECT_EQ(polls, 3);
        EXPECT_EQ(pulled, pulledAtStop) << "hits after the poll said stop";
        EXPECT_THROW(stopped.next(hit), torvane::stopped);
        torvane::Hit buffer[8];
        EXPECT_THROW(stopped.next(buffer, 8), torvane::stopped);
        EXPECT_EQ(polls, 3) << "polled again after it said stop";
    }
    EXPECT_LE(ThreadsRunningOnceDownTo(before), before);

    // A range that ends, with no poll to stop it.
    options.poll = {};
    torvane::HitRange ended(329468, 329469, options);
    EXPECT_TRUE(ended.next(hit));
    EXPECT_EQ(hit.k, 329468u);
    EXPECT_FALSE(ended.next(hit));
    EXPECT_FALSE(ended.next(hit));

    options.poll = [](double) -> bool { throw UserError{3}; };
    torvane::HitRange throwing(1, Top, options);
    EXPECT_THROW(
        {
            while (throwing.next(hit)) {
            }
        },
        UserError);
    EXPECT_THROW(throwing.next(hit), torvane::stopped);
}

TEST(Names, EachEnumHasOneTableBothWays)
{
    const struct {
        torvane::Road road;
        const char* name;
    } roads[] = {{torvane::Road::Auto, "auto"}, {torvane::Road::Walk, "walk"}, {torvane::Road::Lattice, "lattice"}};
    for (const auto& r : roads) {
        EXPECT_STREQ(torvane::to_string(r.road), r.name);
        EXPECT_EQ(torvane::parse_road(r.name), r.road);
    }
    const struct {
        torvane::Ends ends;
        const char* name;
    } ends[] = {{torvane::Ends::Both, "both"}, {torvane::Ends::First, "first"}, {torvane::Ends::Last, "last"}};
    for (const auto& e : ends) {
        EXPECT_STREQ(torvane::to_string(e.ends), e.name);
        EXPECT_EQ(torvane::parse_ends(e.name), e.ends);
    }
    EXPECT_EQ(torvane::to_string(static_cast<torvane::Road>(3)), nullptr);
    EXPECT_EQ(torvane::to_string(static_cast<torvane::Ends>(-1)), nullptr);
    for (const char* other : {"", "Auto", "walks", "both ", "lattice\n"}) {
        EXPECT_FALSE(torvane::parse_road(other)) << other;
        EXPECT_FALSE(torvane::parse_ends(other)) << other;
    }
    EXPECT_FALSE(torvane::parse_ends(std::string_view("first\0", 6)));
}

TEST(Threads, TheCapIsTheSameThroughEveryDoor)
{
    EXPECT_GE(torvane::default_threads(), 1u);
    EXPECT_LE(torvane::default_threads(), torvane::max_threads);
    EXPECT_EQ(torvane::max_threads, 1024u);
    // One past the cap, 1025, and the largest value the type can hold, which would show a check
    // that wraps around.
    for (const unsigned threads : {torvane::max_threads + 1, MostThreads}) {
        SCOPED_TRACE(threads);
        torvane::Options options;
        options.threads = threads;
        EXPECT_THROW(torvane::count_hits(1, 10, options), torvane::invalid_argument);
        // The overload that takes a bare thread count, caught this time by the standard base
        // class.
        EXPECT_THROW(torvane::count_hits(1, 10, threads), std::invalid_argument);
        EXPECT_THROW(torvane::hits(1, 10, options), torvane::invalid_argument);
        EXPECT_THROW(torvane::for_each_hit(1, 10, [](const torvane::Batch&) { return true; }, options),
                     torvane::invalid_argument);
        // The constructor itself must refuse, before any hit is asked for.
        EXPECT_THROW(torvane::HitRange(1, 10, options), torvane::invalid_argument);
        uint64_t count = 0;
        // The C function reports the same refusal as a status, and the message read next must name
        // the threads.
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
        // Caught as the library's own base and cast across to the standard one: the object must be
        // both, so callers may catch by either family.
        EXPECT_NE(dynamic_cast<const std::invalid_argument*>(&e), nullptr);
        EXPECT_NE(std::string(e.what()).find("first_nine"), std::string::npos) << e.what();
    }
    const torvane::out_of_memory memory;
    EXPECT_NE(dynamic_cast<const std::bad_alloc*>(&memory), nullptr);
    const torvane::thread_error thread(std::make_error_code(std::errc::resource_unavailable_try_again), "a thread");
    EXPECT_NE(dynamic_cast<const std::system_error*>(&thread), nullptr);
    EXPECT_EQ(thread.code(), std::errc::resource_unavailable_try_again);
    // An empty callback must be refused as an argument, not end in std::bad_function_call once
    // there is a batch to deliver.
    EXPECT_THROW(torvane::for_each_hit(1, 10, torvane::Take{}), torvane::invalid_argument);
    torvane::Options bad;
    // A scoped enum can hold a number that none of its enumerators has, so the road has to be
    // checked at run time.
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

// Recovers the Collected from the context pointer and copies the batch into it. Nonzero asks for
// more: with stopAfter 1 the first batch makes batches 1, 1 < 1 is false, and the 0 returned stops
// the listing; with stopAfter 0 it never stops.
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
    options.road = static_cast<torvane_road>(7); // no road: as a C program may store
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

namespace {

int PollUntil(double, void* context)
{
    int* const calls = static_cast<int*>(context);
    return ++*calls < 3;
}

struct Reached {
    std::vector<torvane::Hit> hits;
    std::vector<uint64_t> reached;
};

int CollectReached(const torvane_hit* batch, size_t count, uint64_t reached, void* context)
{
    Reached* const collected = static_cast<Reached*>(context);
    for (size_t i = 0; i < count; ++i)
        collected->hits.push_back({batch[i].k, batch[i].first9, batch[i].last9});
    collected->reached.push_back(reached);
    return 1;
}

// The C iterator against the listing on every road; its end twice; closed
// early with no thread left; a stop by its poll told as a stop, every time,
// with its message; its NULLs.
TEST(CInterface, TheIteratorIsTheListingAndTellsAStopFromTheEnd)
{
    const int before = ThreadsAtRest();
    for (const torvane_road road : {TORVANE_ROAD_AUTO, TORVANE_ROAD_WALK, TORVANE_ROAD_LATTICE}) {
        SCOPED_TRACE(road);
        torvane_options options;
        torvane_options_init(&options);
        options.road = road;
        options.threads = 3;
        const uint64_t from = 1000 * T + 7, below = 1300 * T;
        torvane_hit_iterator* it = torvane_hit_iterator_open(from, below, &options);
        ASSERT_NE(it, nullptr) << torvane_error_message();
        std::vector<torvane::Hit> pulled;
        torvane_hit hit;
        int status;
        while ((status = torvane_hit_iterator_next(it, &hit)) == 1)
            pulled.push_back({hit.k, hit.first9, hit.last9});
        EXPECT_EQ(status, 0) << torvane_error_message();
        EXPECT_EQ(torvane_hit_iterator_next(it, &hit), 0);
        torvane_hit_iterator_close(it);
        torvane::Options same;
        same.road = torvane::Road::Walk;
        EXPECT_EQ(pulled, torvane::hits(from, below, same));
    }
    EXPECT_LE(ThreadsRunningOnceDownTo(before), before);

    torvane_options options;
    torvane_options_init(&options);
    torvane_hit_iterator* it = torvane_hit_iterator_open(1, Top, &options);
    ASSERT_NE(it, nullptr);
    torvane_hit hit;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(torvane_hit_iterator_next(it, &hit), 1);
    torvane_hit_iterator_close(it);
    EXPECT_LE(ThreadsRunningOnceDownTo(before), before);

    int calls = 0;
    options.poll = PollUntil;
    options.poll_context = &calls;
    it = torvane_hit_iterator_open(1, Top, &options);
    ASSERT_NE(it, nullptr);
    int status;
    while ((status = torvane_hit_iterator_next(it, &hit)) == 1) {
    }
    EXPECT_EQ(status, -TORVANE_STOPPED);
    EXPECT_EQ(calls, 3);
    const std::string message = torvane_error_message();
    EXPECT_NE(message.find("stopped"), std::string::npos) << message;
    uint32_t digits = 0;
    EXPECT_EQ(torvane_first_nine(0, &digits), TORVANE_ERROR_ARGUMENT); // another message meanwhile
    EXPECT_EQ(torvane_hit_iterator_next(it, &hit), -TORVANE_STOPPED);
    EXPECT_EQ(torvane_error_message(), message);
    EXPECT_EQ(calls, 3);
    torvane_hit_iterator_close(it);
    EXPECT_LE(ThreadsRunningOnceDownTo(before), before);

    torvane_hit_iterator_close(nullptr);
    EXPECT_EQ(torvane_hit_iterator_open(1, 10, nullptr), nullptr);
    EXPECT_NE(std::string(torvane_error_message()).find("NULL"), std::string::npos);
    torvane_options_init(&options);
    options.threads = torvane::max_threads + 1;
    EXPECT_EQ(torvane_hit_iterator_open(1, 10, &options), nullptr);
    EXPECT_NE(std::string(torvane_error_message()).find("threads"), std::string::npos) << torvane_error_message();
    EXPECT_EQ(torvane_hit_iterator_next(nullptr, &hit), -TORVANE_ERROR_ARGUMENT);
}

// Options a program did not fill with torvane_options_init are refused,
// not misread; the batches' reached K through torvane_for_each_batch.
TEST(CInterface, OptionsBySizeAndBatchesWithTheirReach)
{
    torvane_options options;
    torvane_options_init(&options);
    EXPECT_EQ(options.struct_size, sizeof options);
    uint64_t count = 0;
    options.struct_size = 0;
    EXPECT_EQ(torvane_count_hits_with(1, 1000, &options, &count), TORVANE_ERROR_ARGUMENT);
    EXPECT_NE(std::string(torvane_error_message()).find("struct_size"), std::string::npos) << torvane_error_message();
    options.struct_size = offsetof(torvane_options, ends);
    EXPECT_EQ(torvane_count_hits_with(1, 1000, &options, &count), TORVANE_ERROR_ARGUMENT);
    options.struct_size = sizeof options + 64; // a newer header's: its known part is read
    ASSERT_EQ(torvane_count_hits_with(1, 999999999, &options, &count), TORVANE_OK);
    EXPECT_EQ(count, 135u);

    torvane_options_init(&options);
    options.threads = 2;
    Reached collected;
    ASSERT_EQ(torvane_for_each_batch(1, 40 * T + 5, &options, CollectReached, &collected), TORVANE_OK);
    EXPECT_EQ(collected.hits, torvane::hits(1, 40 * T + 5));
    ASSERT_FALSE(collected.reached.empty());
    EXPECT_EQ(collected.reached.back(), 40 * T + 5);
    EXPECT_TRUE(std::is_sorted(collected.reached.begin(), collected.reached.end()));
    EXPECT_EQ(torvane_for_each_batch(1, 10, &options, nullptr, nullptr), TORVANE_ERROR_ARGUMENT);
    int calls = 0;
    options.poll = PollUntil;
    options.poll_context = &calls;
    EXPECT_EQ(torvane_for_each_batch(1, 20000 * T, &options, CollectReached, &collected), TORVANE_STOPPED);
}

} // namespace
