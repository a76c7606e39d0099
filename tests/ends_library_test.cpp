// The ends through the public interface, as a program links libtorvane:
// Options::ends on every call, nth_hit and its edges, the C interface's
// ends, torvane_nth_hit and their statuses.
#include "torvane/torvane.h"
#include "torvane/torvane.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// Ranges are half-open, so with Top as below the last K tried is 2^64 - 2.
constexpr uint64_t Top = std::numeric_limits<uint64_t>::max();

torvane::Options EndsOf(torvane::Ends ends, unsigned threads = 2)
{
    torvane::Options options;
    options.ends = ends;
    options.threads = threads;
    return options;
}

TEST(LibraryEnds, EveryCallTakesTheEnds)
{
    // Below 10^5: 47 K have their first nine digits an arrangement, 35 their
    // last nine, none both.
    const struct {
        torvane::Ends ends;
        uint64_t count;
        uint64_t firstK;
    } cases[] = {{torvane::Ends::First, 47, 2749}, {torvane::Ends::Last, 35, 541}, {torvane::Ends::Both, 0, 0}};
    // Each case asks the same range in four ways: the count, the whole vector, the pulled range
    // and the batches. The vector from hits is the reference the other listings must equal, order
    // included.
    for (const auto& c : cases) {
        const torvane::Options options = EndsOf(c.ends);
        EXPECT_EQ(torvane::count_hits(1, 100000, options), c.count);
        const std::vector<torvane::Hit> hits = torvane::hits(1, 100000, options);
        ASSERT_EQ(hits.size(), c.count);
        std::vector<torvane::Hit> pulled;
        for (const torvane::Hit& h : torvane::hit_range(1, 100000, options))
            pulled.push_back(h);
        EXPECT_EQ(pulled, hits);
        std::vector<torvane::Hit> batched;
        // The callback returns true to ask for more. The call's own true then says the range was
        // delivered to its end.
        EXPECT_TRUE(torvane::for_each_hit(
            1, 100000,
            [&](const torvane::Batch& b) {
                batched.insert(batched.end(), b.begin(), b.end());
                return true;
            },
            options));
        EXPECT_EQ(batched, hits);
        // Both has no hit below 10^5, so front() and back() on the empty vector would be
        // undefined, and nth_hit with n = 0 throws.
        if (c.count == 0)
            continue;
        EXPECT_EQ(hits.front().k, c.firstK);
        EXPECT_EQ(hits.front().first9, torvane::first_nine(c.firstK));
        EXPECT_EQ(hits.front().last9, torvane::last_nine(c.firstK));
        // n counts from 1, so n = count is the last hit: for First, n = 47 gives hits.back() and n
        // = 48 gives an empty optional.
        const std::optional<torvane::Hit> nth = torvane::nth_hit(c.count, 1, 100000, options);
        ASSERT_TRUE(nth);
        EXPECT_EQ(*nth, hits.back());
        EXPECT_FALSE(torvane::nth_hit(c.count + 1, 1, 100000, options));
    }
    EXPECT_EQ(torvane::count_hits(1, Top, EndsOf(torvane::Ends::Last)), torvane::count_candidates(1, Top));
    // The header's example: A112516's 34th term.
    EXPECT_EQ(torvane::nth_hit(34, 1, Top, EndsOf(torvane::Ends::First))->k, 75873u);
}

TEST(LibraryEnds, BadArgumentsAreInvalidArguments)
{
    torvane::Options bad;
    bad.ends = static_cast<torvane::Ends>(7);
    EXPECT_THROW(torvane::count_hits(1, 1000, bad), torvane::invalid_argument);
    EXPECT_THROW(torvane::hits(1, 1000, bad), torvane::invalid_argument);
    // The constructor itself must throw, before any hit is pulled.
    EXPECT_THROW(torvane::HitRange(1, 1000, bad), torvane::invalid_argument);
    EXPECT_THROW(torvane::nth_hit(1, 1, 1000, bad), torvane::invalid_argument);
    // The options are the defaults here, so n = 0 alone causes the throw.
    EXPECT_THROW(torvane::nth_hit(0, 1, 1000), torvane::invalid_argument);
    // An empty range is no error: from = below gives an empty optional.
    EXPECT_FALSE(torvane::nth_hit(1, 10, 10));
}

TEST(LibraryEnds, APollStopsNthHit)
{
    torvane::Options options = EndsOf(torvane::Ends::First);
    int polls = 0;
    // The first poll returns true (1 < 2) and the second false (2 < 2), so the search must poll at
    // least twice for the stop to happen.
    options.poll = [&](double) { return ++polls < 2; };
    // The range holds about 3.87e-4 of 2^64, some 7 * 10^15 hits, so this n exists and only the
    // poll can end the call early.
    EXPECT_THROW(torvane::nth_hit(3000000000000000, 1, Top, options), torvane::stopped);
}

TEST(LibraryEnds, TheCInterface)
{
    torvane_options options;
    // Filled with junk first, so that a field the init leaves unset does not pass by being zero by
    // chance.
    std::memset(&options, 0x5A, sizeof options);
    torvane_options_init(&options);
    EXPECT_EQ(options.ends, TORVANE_ENDS_BOTH);
    options.ends = TORVANE_ENDS_FIRST;
    uint64_t count = 0;
    ASSERT_EQ(torvane_count_hits_with(1, 100000, &options, &count), TORVANE_OK);
    EXPECT_EQ(count, 47u);
    torvane_hit hit;
    ASSERT_EQ(torvane_nth_hit(34, 1, 100000, &options, &hit), TORVANE_OK);
    EXPECT_EQ(hit.k, 75873u);
    EXPECT_EQ(hit.first9, torvane::first_nine(75873));
    EXPECT_EQ(torvane_nth_hit(48, 1, 100000, &options, &hit), TORVANE_NOT_FOUND);
    EXPECT_STREQ(torvane_error_message(), "torvane_nth_hit: the range holds fewer hits");
    EXPECT_EQ(torvane_nth_hit(0, 1, 100000, &options, &hit), TORVANE_ERROR_ARGUMENT);
    // Unlike the C++ call, where the options may be left out, a null options pointer is an
    // argument error here.
    EXPECT_EQ(torvane_nth_hit(1, 1, 100000, nullptr, &hit), TORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(torvane_nth_hit(1, 1, 100000, &options, nullptr), TORVANE_ERROR_ARGUMENT);
    options.ends = TORVANE_ENDS_LAST;
    ASSERT_EQ(torvane_nth_hit(1, 1, 100000, &options, &hit), TORVANE_OK);
    EXPECT_EQ(hit.k, 541u);
    options.ends = static_cast<torvane_ends>(3); // no ends: as a C program may store
    EXPECT_EQ(torvane_count_hits_with(1, 100000, &options, &count), TORVANE_ERROR_ARGUMENT);
    // Only a fragment of the message is matched, so the words around it may change.
    EXPECT_NE(std::strstr(torvane_error_message(), "not an ends"), nullptr);
}

} // namespace
