// torvane-range's search: the engine's blocks on several threads, their
// hits with certified first nine digits, handed on in increasing K.
#pragma once

#include "torvane/torvane.hpp"

#include <cstdint>
#include <functional>
#include <vector>


namespace torvane::detail {

struct BlockResult {
    std::vector<Hit> hits;
    uint64_t survivors = 0;      // candidates whose first nine digits were certified
    uint64_t mpfrDecisions = 0;  // of them, those MPFR decided
};

// The hits with from <= K < below, from < below, all within one period
// block of the engine (LastNinePeriod K), in increasing K.
BlockResult BlockHits(uint64_t from, uint64_t below);

// Walks from <= K < below on `threads` workers, in units of up to 16 period
// blocks, at most 2 threads + 2 units ahead of the one being handed on, so
// that memory stays bounded whatever the range. On the calling thread, in increasing K:
// deliver(result, reached) for each block, reached being the K up to which
// the range is done; and poll() at least every 50 ms while waiting. Either
// returning false stops the walk (the workers finish their blocks first).
// Returns true when the whole range was walked.
bool SearchRange(uint64_t from, uint64_t below, uint32_t threads,
                 const std::function<bool(const BlockResult& result, uint64_t reached)>& deliver,
                 const std::function<bool()>& poll);

} // namespace torvane::detail
