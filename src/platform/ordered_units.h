// Units of work made on several threads and handed on in order: the block
// walk and the one-ended listings' short roads cut their range into units
// of a few milliseconds each. A crew of workers (crew.h), started once for
// the call, takes the next unit from a shared count and makes it in its
// slot; once every unit before it is made, so that the number of results
// before it is known, a worker shapes it (the caller's work on it, a
// listing's lines); the calling thread hands the units on in order as each
// is shaped. A worker does not start a unit more than the slots past the
// one being handed on, so that what waits to be handed on stays a few
// units' worth.
#pragma once

#include "crew.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace torvane::detail {

// make(unit, result) fills a cleared Result (one with clear(), a vector:
// its room is kept from unit to unit) for unit < units, on `threads`
// workers (at least one), in one of `slots` slots (at least one), at most
// that many units ahead of the one being handed on; countOf(result) is how
// many results it holds. Once every unit before it is made, shape(unit,
// slot, result, index) on a worker, index the results of the units before
// it.
// On the calling thread, in unit order: take(unit, slot, result), and
// poll() after each and at least every 50 ms while waiting. Either
// returning false stops the work (the workers finish their units first);
// what make, shape, take or poll throw reaches the caller once every worker
// is joined. Returns true when every unit was handed on.
template <typename Result>
bool RunOrderedUnits(uint64_t units, unsigned threads, size_t slots,
                     const std::function<void(uint64_t unit, Result& result)>& make,
                     const std::function<uint64_t(const Result& result)>& countOf,
                     const std::function<void(uint64_t unit, size_t slot, Result& result, uint64_t index)>& shape,
                     const std::function<bool(uint64_t unit, size_t slot, Result& result)>& take,
                     const std::function<bool()>& poll)
{
    if (units == 0)
        return true;
    threads = static_cast<unsigned>(std::min<uint64_t>(std::max(1u, threads), units));
    Crew crew(threads, slots);
    // Each slot's result on cache lines of its own: a worker filling one
    // would bounce its neighbour's between the cores at every item (as
    // measured: three fifths more work on five threads).
    std::vector<OwnLines<Result>> slotted(crew.Slots());
    const auto results = [&](size_t slot) -> Result& { return slotted[slot].value; };
    // The units made and shaped: every unit below `made` is made (so the
    // results before each are known: index[slot]), every one below
    // `shaping` is taken by a worker to shape, `next` is the next to make.
    std::mutex mutex;
    uint64_t next = 0, made = 0, shaping = 0, before = 0;
    std::vector<char> done(crew.Slots(), 0);
    std::vector<uint64_t> index(crew.Slots(), 0);
    const auto slotOf = [&](uint64_t unit) { return static_cast<size_t>(unit % crew.Slots()); };
    crew.Start([&](unsigned) {
        for (;;) {
            uint64_t unit = 0;
            bool toShape = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (shaping < made) {
                    unit = shaping++;
                    toShape = true;
                } else if (next < units) {
                    unit = next++;
                } else {
                    return; // the units left are being made, and their makers shape them
                }
            }
            const size_t slot = slotOf(unit);
            if (toShape) {
                if (crew.Stopping())
                    return;
                if (shape)
                    shape(unit, slot, results(slot), index[slot]);
                crew.Ready(unit);
                continue;
            }
            if (!crew.Claim(unit))
                return;
            results(slot).clear();
            make(unit, results(slot));
            std::lock_guard<std::mutex> lock(mutex);
            done[slot] = 1;
            // The units made from the first not yet made on have their
            // index now.
            while (made < next && done[slotOf(made)]) {
                done[slotOf(made)] = 0;
                index[slotOf(made)] = before;
                before += countOf(results(slotOf(made)));
                ++made;
            }
        }
    });
    return crew.HandOn(
        units, [&](size_t slot, uint64_t unit) { return take(unit, slot, results(slot)); }, poll);
}

} // namespace torvane::detail
