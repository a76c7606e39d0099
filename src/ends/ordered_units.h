// Units of a listing made on several threads and handed on in order: the
// one-ended listings' short roads (the scan of every K, the period's
// offsets) cut their range into units of a few milliseconds each.
#pragma once

#include "torvane/hit.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace torvane::detail {

// make(unit, hits) fills hits with unit's hits (it is handed an empty
// vector); on `threads` workers, at most 2 threads + 2 units ahead of the
// one being handed on. On the calling thread, in unit order: deliver(unit,
// hits), and poll() at least every 50 ms while waiting (on one thread,
// between units). Either returning false stops the listing (the workers
// finish their units first); what make throws reaches the caller once every
// worker is joined. Returns true when every unit was handed on.
bool RunOrderedUnits(uint64_t units, unsigned threads,
                     const std::function<void(uint64_t unit, std::vector<Hit>& hits)>& make,
                     const std::function<bool(uint64_t unit, const std::vector<Hit>& hits)>& deliver,
                     const std::function<bool()>& poll);

} // namespace torvane::detail
