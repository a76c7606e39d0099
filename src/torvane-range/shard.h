// Shards: the I-th of N consecutive parts of a range, cut on multiples of
// the period (1.5 * 10^9) wherever the range has enough of them, so that
// each shard but the first and last is whole blocks; else in equal parts.
// The shards in order are the range: their outputs joined are its output.
#pragma once

#include "numbers.h"

namespace torvane::range {

// 1 <= index <= count. A shard may be empty when the range has fewer K than
// shards.
KRange ShardOf(KRange range, KNumber index, KNumber count);

} // namespace torvane::range
