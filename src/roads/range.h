// Counting and listing any range of 64-bit K: the lattice for the whole
// period blocks where it is the faster road, the block walk for the rest
// (the partial blocks at both ends, and ranges too short for the lattice's
// fixed cost). Both give the same hits; the choice is by measured cost.
#pragma once

#include "block_walk.h"
#include "torvane/torvane.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace torvane::detail {

using torvane::Ends;
using torvane::Road;

// The road the whole blocks of [from, below) take on `threads` threads
// (never Auto).
Road CountRoad(uint64_t from, uint64_t below, unsigned threads);
Road ListRoad(uint64_t from, uint64_t below, unsigned threads);

// The number of hits with from <= K < below, from <= below. poll(share
// done) is called every 50 ms or so; nothing when it returns false, the
// count stopped.
// road: the road for the whole blocks, Auto for the faster. hitEnds: the
// hits of both ends, or of one alone (those go to src/ends/ends.h).
std::optional<uint64_t> CountRange(uint64_t from, uint64_t below, unsigned threads,
                                   const std::function<bool(double share)>& poll = {}, Road road = Road::Auto,
                                   Ends hitEnds = Ends::Both);

// Hands every hit with from <= K < below to deliver, in increasing K, a
// batch at a time; reached is the K below which every hit has been handed
// on. poll() is called at least every 50 ms while the calling thread waits.
// Either returning false stops the walk; returns true when the whole range
// was walked. Memory stays bounded whatever the range.
bool ListRange(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
               const std::function<bool()>& poll = {}, Road road = Road::Auto, Ends hitEnds = Ends::Both);

} // namespace torvane::detail
