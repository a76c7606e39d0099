// The block walk: the engine's period blocks on several threads, their hits
// with certified first nine digits, handed on in increasing K. Its cost is
// the range's candidates, a few nanoseconds each.
#pragma once

#include "delivery.h"
#include "origin.h"

#include <cstdint>

namespace torvane::detail {

// Walks from <= K < below on `threads` workers (at least one), in units of
// up to 16 period blocks, at most 2 threads + 2 units ahead of the one being
// handed on, so that memory stays bounded whatever the range. On the calling
// thread, in increasing K: deliver for each block, and poll() at least every
// 50 ms while waiting. Either returning false stops the walk (the workers
// finish their blocks first). Returns true when the whole range was walked.
// With an origin the K walked are origin.base + k for from <= k < below,
// handed on as k (their digits those of origin.base + k).
bool WalkBlocks(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver, const ListPoll& poll,
                const Origin& origin = ZeroOrigin());

} // namespace torvane::detail
