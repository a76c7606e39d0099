// The library's calls as torvane-range makes them, for a KRange of any K:
// a range wholly below 2^64 (below <= 2^64 - 1) takes the library's 64-bit
// calls, as every run did before K grew past 2^64, so that its answers, its
// bytes and its speed stay what they were; any other takes the calls of
// torvane::wide. The tool's hit is the library's wide one (torvane::wide::Hit:
// K as a KNumber, and the digits).
#pragma once

#include "numbers.h"

#include "torvane/torvane.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace torvane::range {

using KHit = torvane::wide::Hit;

// Whether range lies wholly in the 64-bit calls' K.
inline bool In64(KRange range)
{
    return range.below <= K64Max;
}

KNumber CountHits(KRange range, const torvane::Options& options);
KNumber CountCandidates(KRange range);
std::optional<KHit> NthHit(KNumber n, KRange range, const torvane::Options& options);
// Every hit of a short range (a single K, to ask whether it is a hit).
std::vector<KHit> HitsOf(KRange range, const torvane::Options& options);
// k >= 1.
uint32_t FirstNine(KNumber k);
uint32_t LastNine(KNumber k);

// for_each_hit of the range: take is called with a torvane::Batch or a
// torvane::wide::Batch (a generic lambda takes both: each is a run of hits
// with .k, .first9 and .last9, and reached()).
template <class Take>
bool ForEachHit(KRange range, Take&& take, const torvane::Options& options)
{
    if (In64(range))
        return torvane::for_each_hit(
            low_word(range.from), low_word(range.below), [&](const torvane::Batch& batch) { return take(batch); },
            options);
    return torvane::wide::for_each_hit(
        range.from, range.below, [&](const torvane::wide::Batch& batch) { return take(batch); }, options);
}

} // namespace torvane::range
