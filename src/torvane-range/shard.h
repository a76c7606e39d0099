// Shards: the I-th of N consecutive parts of a range, cut on multiples of
// the period (1.5 * 10^9) wherever the range has enough of them, so that
// each shard but the first and last is whole blocks; else in equal parts.
// The shards in order are the range: their outputs joined are its output.
#pragma once

#include <cstdint>
#include <string>

namespace torvane::range {

struct KRange {
    uint64_t from;
    uint64_t below;
};

// 1 <= index <= count. A shard may be empty when the range has fewer K than
// shards.
KRange ShardOf(KRange range, uint64_t index, uint64_t count);

// "[from, below)", as messages show a range.
std::string RangeText(KRange range);

} // namespace torvane::range
