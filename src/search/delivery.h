// How the engine's roads hand their hits on and ask whether to go on: the
// one vocabulary of the block walk, the lattice and the one-ended roads,
// which the dispatch above them (src/dispatch/) speaks to each.
#pragma once

#include "torvane/hit.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace torvane::detail {

// Hands hits on in increasing K: deliver(hits, reached), reached being the K
// below which every hit of the range has been handed on; returning false
// stops the road.
using HitDelivery = std::function<bool(std::span<const Hit> hits, uint64_t reached)>;

// A listing's question between its steps: false stops it. Empty: never.
using ListPoll = std::function<bool()>;

// A count's question, told the share of the work done (0 to 1, an
// estimate): false stops it. Empty: never.
using CountPoll = std::function<bool(double share)>;

} // namespace torvane::detail
