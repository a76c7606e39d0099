// A count by listing: the hits a listing hands on, counted, its poll told
// the share of the range done. The first nine's scan of every K counts so.
#pragma once

#include "block_walk.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace torvane::detail {

// list(deliver, poll) lists [from, below), from < below; nothing when it was
// stopped.
inline std::optional<uint64_t> CountListed(uint64_t from, uint64_t below, const std::function<bool(double share)>& poll,
                                           const std::function<bool(const HitDelivery&, const std::function<bool()>&)>& list)
{
    uint64_t count = 0, reached = from;
    const bool whole = list(
        [&](std::span<const Hit> hits, uint64_t at) {
            count += hits.size();
            reached = at;
            return true;
        },
        [&] { return !poll || poll(static_cast<double>(reached - from) / static_cast<double>(below - from)); });
    return whole ? std::optional<uint64_t>(count) : std::nullopt;
}

} // namespace torvane::detail
