// How the engine's roads hand their hits on and ask whether to go on: the
// one vocabulary of the block walk, the lattice and the one-ended roads,
// which the dispatch above them (src/dispatch/) speaks to each.
//
// A listing goes in parts: each road cuts its hits into parts of some
// thousands, in increasing K, made on its own workers, several at once. A
// part is made in one of the road's slots; on the worker that made it, the
// part's hits are shaped there by the caller (into text, or a batch of its
// own), so that no hit passes through one thread one at a time; then the
// calling thread takes the parts in order.
#pragma once

#include "torvane/hit.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace torvane::detail {

// Hands hits on in increasing K: deliver(hits, reached), reached being the K
// below which every hit of the range has been handed on; returning false
// stops the road.
using HitDelivery = std::function<bool(std::span<const Hit> hits, uint64_t reached)>;

// The parts of a listing: shape(slot, hits, index, reached) on a worker as
// each part is made (not at all when empty), index the number of hits the
// road handed on before the part's first, reached the K below which every
// hit of the range is handed on with the part; then take(slot, hits,
// reached) on the calling thread, in increasing K: returning false stops
// the road. A
// slot is shaped again only once taken, so what shape makes of a part may
// be kept by slot until take. Slots number below PartSlots(threads) for a
// road on `threads` threads.
struct PartDelivery {
    std::function<void(size_t slot, std::span<const Hit> hits, uint64_t index, uint64_t reached)> shape;
    std::function<bool(size_t slot, std::span<const Hit> hits, uint64_t reached)> take;
};

// The slots of a road's parts: two a worker and a few more, so that the
// workers run ahead of the calling thread by that much at most, and never
// more than 36 (a listing's memory stays bounded however many threads).
inline size_t PartSlots(unsigned threads)
{
    return 2 * static_cast<size_t>(threads < 4 ? (threads < 1 ? 1 : threads) : 4) + 4;
}

// A delivery of batches as parts: each part's hits handed to deliver as
// they are taken.
inline PartDelivery PartsOf(const HitDelivery& deliver)
{
    return {{}, [deliver](size_t, std::span<const Hit> hits, uint64_t reached) { return deliver(hits, reached); }};
}

// A listing's question between its steps: false stops it. Empty: never.
using ListPoll = std::function<bool()>;

// A count's question, told the share of the work done (0 to 1, an
// estimate): false stops it. Empty: never.
using CountPoll = std::function<bool(double share)>;

} // namespace torvane::detail
