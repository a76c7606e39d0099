// One typed request to the engine: what is asked (a count, a listing, the
// n-th hit) of which range, for which ends, by which road, on how many
// threads, with which poll. The public interface (src/api/) makes one at
// each of its doors, once its arguments are checked, and the dispatch
// (dispatch.h) carries it down to the roads; the n-th hit's counts and
// listings are queries of their own, made from it.
#pragma once

#include "delivery.h"
#include "torvane/torvane.hpp"
#include "uint128_ops.h"

#include <cstdint>
#include <functional>
#include <span>

namespace torvane::detail {

class LatticeShare; // lattice.h

using torvane::Ends;
using torvane::Road;

enum class Asked { Count, Listing, Nth };

// The hit of any K, and its delivery: deliver(hits, reached) as
// HitDelivery's (delivery.h).
using WideHit = torvane::wide::Hit;
using WideHitDelivery = std::function<bool(std::span<const WideHit> hits, uint128 reached)>;

struct Query {
    Asked asked = Asked::Count;
    uint128 from = 0; // the range [from, below); empty when from >= below
    uint128 below = 0;
    Ends ends = Ends::Both;
    Road road = Road::Auto; // Auto: the faster for the range and threads
    unsigned threads = 1;   // at least 1
    // Told the share of the range done (0 to 1; a count's is an estimate)
    // between the steps of the work and while the calling thread waits;
    // false stops it. Empty: never stops.
    CountPoll poll;
    uint128 n = 0; // Nth: which hit, n >= 1, counted from `from`
    // Listing: every hit in increasing K, a batch at a time, to one of the
    // two: deliver (64-bit hits) for a range below 2^64 - 1, whose roads
    // then hand their batches on as they are, else deliverWide.
    HitDelivery deliver;
    WideHitDelivery deliverWide;
    // A count's: what the lattice's counts of a run may share (nth.cpp's);
    // none: each count makes its own.
    LatticeShare* share = nullptr;
};

// How a query ended: the whole range done (for Nth: the hit found), stopped
// by the poll or by deliver returning false, or (Nth) fewer than n hits in
// the range.
enum class Outcome { Done, Stopped, Fewer };

struct Answer {
    Outcome outcome = Outcome::Done;
    uint128 count = 0; // Count, when Done
    WideHit hit{};     // Nth, when Done
};

} // namespace torvane::detail
