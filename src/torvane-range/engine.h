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

// for_each_part of the range: open(slots) first, then prepare(slot, batch,
// index) on the library's threads and take(slot, batch) on this one, batch
// a torvane::Batch or a torvane::wide::Batch and index a KNumber (generic
// lambdas take both).
template <class Open, class Prepare, class Take>
bool ForEachPart(KRange range, Open&& open, Prepare&& prepare, Take&& take, const torvane::Options& options)
{
    if (In64(range)) {
        torvane::Parts parts;
        parts.open = [&](size_t slots) { open(slots); };
        parts.prepare = [&](size_t slot, const torvane::Batch& batch, uint64_t index) {
            prepare(slot, batch, KNumber{index});
        };
        parts.take = [&](size_t slot, const torvane::Batch& batch) { return take(slot, batch); };
        return torvane::for_each_part(low_word(range.from), low_word(range.below), parts, options);
    }
    torvane::wide::Parts parts;
    parts.open = [&](size_t slots) { open(slots); };
    parts.prepare = [&](size_t slot, const torvane::wide::Batch& batch, KNumber index) { prepare(slot, batch, index); };
    parts.take = [&](size_t slot, const torvane::wide::Batch& batch) { return take(slot, batch); };
    return torvane::wide::for_each_part(range.from, range.below, parts, options);
}

} // namespace torvane::range
