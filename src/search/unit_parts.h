// A road's listing in units (ordered_units.h) handed on as parts
// (delivery.h): each unit's hits are a part, shaped on the worker that
// takes it once its index is known, and taken on the calling thread with
// the K the unit reaches.
#pragma once

#include "delivery.h"
#include "ordered_units.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace torvane::detail {

// make(unit, hits) lists unit < units into hits (empty, in increasing K),
// on `threads` workers; reachedOf(unit) is the K below which every hit is
// handed on with that unit.
inline bool ListInUnits(uint64_t units, unsigned threads,
                        const std::function<void(uint64_t unit, std::vector<Hit>& hits)>& make,
                        const std::function<uint64_t(uint64_t unit)>& reachedOf, const PartDelivery& parts,
                        const ListPoll& poll)
{
    using Hits = std::vector<Hit>;
    return RunOrderedUnits<Hits>(
        units, threads, PartSlots(threads), make, [](const Hits& hits) { return uint64_t{hits.size()}; },
        [&](uint64_t unit, size_t slot, Hits& hits, uint64_t index) {
            if (parts.shape && !hits.empty())
                parts.shape(slot, hits, index, reachedOf(unit));
        },
        [&](uint64_t unit, size_t slot, Hits& hits) { return parts.take(slot, hits, reachedOf(unit)); }, poll);
}

} // namespace torvane::detail
