// A listing's hits collected, each batch checked on the way: every hit at
// or past the K the batch before reached and below its own reached, which
// never goes back and ends at the range's end.
#pragma once

#include "torvane/hit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

// list(deliver) runs the listing of [from, below) and says whether it went
// through; deliver(hits, reached) as the engine's listings take it.
inline std::vector<torvane::Hit> CollectListing(
    uint64_t from, uint64_t below,
    const std::function<bool(const std::function<bool(std::span<const torvane::Hit>, uint64_t)>&)>& list)
{
    std::vector<torvane::Hit> hits;
    uint64_t reached = from;
    const bool whole = list([&](std::span<const torvane::Hit> found, uint64_t at) {
        EXPECT_GE(at, reached);
        for (const torvane::Hit& h : found)
            EXPECT_TRUE(h.k >= reached && h.k < at) << "K=" << h.k << " in a batch of [" << reached << ", " << at << ")";
        reached = at;
        hits.insert(hits.end(), found.begin(), found.end());
        return true;
    });
    EXPECT_TRUE(whole);
    EXPECT_EQ(reached, from < below ? below : reached);
    return hits;
}

// The K of hits begin with the terms `listed` (the OEIS's listed terms of a
// sequence): every one of them, the first and last few among them.
inline void ExpectTerms(const std::vector<torvane::Hit>& hits, std::initializer_list<uint64_t> listed)
{
    ASSERT_GE(hits.size(), listed.size());
    size_t i = 0;
    for (const uint64_t k : listed) {
        EXPECT_EQ(hits[i].k, k) << "term " << i + 1;
        ++i;
    }
}
