// Counting and listing a range for one end alone (Ends::First, Ends::Last):
// the roads of range.h hand these ranges here. Both ends stay with the
// block walk and the lattice.
#pragma once

#include "block_walk.h"
#include "torvane/torvane.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace torvane::detail {

using torvane::Ends;
using torvane::Road;

// First: Walk is the scan of every K, Lattice the floor sums (a count) or
// the return times (a listing), Auto the faster for the range. Last: the
// period's offsets on every road, a count of them by arithmetic.
std::optional<uint64_t> CountOneEnd(Ends ends, uint64_t from, uint64_t below, unsigned threads,
                                    const std::function<bool(double share)>& poll, Road road);
bool ListOneEnd(Ends ends, uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
                const std::function<bool()>& poll, Road road);

// The road a first-nine count or listing of [from, below) takes on Auto.
Road FirstCountRoad(uint64_t from, uint64_t below, unsigned threads);
Road FirstListRoad(uint64_t from, uint64_t below, unsigned threads);

} // namespace torvane::detail
