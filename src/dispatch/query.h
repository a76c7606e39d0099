// One typed request to the engine: what is asked (a count, a listing, the
// n-th hit) of which range, for which ends, by which road, on how many
// threads, with which poll. The public interface (src/api/) makes one at
// each of its doors, once its arguments are checked, and the dispatch
// (dispatch.h) carries it down to the roads; the n-th hit's counts and
// listings are queries of their own, made from it.
#pragma once

#include "delivery.h"
#include "torvane/torvane.hpp"

#include <cstdint>

namespace torvane::detail {

using torvane::Ends;
using torvane::Road;

enum class Asked { Count, Listing, Nth };

struct Query {
    Asked asked = Asked::Count;
    uint64_t from = 0;  // the range [from, below); empty when from >= below
    uint64_t below = 0;
    Ends ends = Ends::Both;
    Road road = Road::Auto; // Auto: the faster for the range and threads
    unsigned threads = 1;   // at least 1
    // Told the share of the range done (0 to 1; a count's is an estimate)
    // between the steps of the work and while the calling thread waits;
    // false stops it. Empty: never stops.
    CountPoll poll;
    uint64_t n = 0;      // Nth: which hit, n >= 1, counted from `from`
    HitDelivery deliver; // Listing: every hit in increasing K, a batch at a time
};

// How a query ended: the whole range done (for Nth: the hit found), stopped
// by the poll or by deliver returning false, or (Nth) fewer than n hits in
// the range.
enum class Outcome { Done, Stopped, Fewer };

struct Answer {
    Outcome outcome = Outcome::Done;
    uint64_t count = 0; // Count, when Done
    Hit hit{};          // Nth, when Done
};

} // namespace torvane::detail
