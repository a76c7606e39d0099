// --merge RECORD|FOLDER... --output FILE: the finished shards of a range,
// each known by its record (--record's line of JSON, which names its file
// beside it), joined into the whole range's listing, or its count with
// --count, and a record for the whole.
//
// Nothing is trusted that can be checked first: the records must cover the
// range exactly once (no gap, no overlap, none outside it), be of one
// version, format and ends, each with the candidates of its own range, and
// their hits must add up to the count of the range; then each file is
// copied, in order, into a new file beside FILE while its size, its SHA-256
// and its lines are held against its record. Only when every shard holds
// does the new file take FILE's name (never over an existing FILE), and the
// record follow. Any fault names its shard, and leaves nothing written.
#pragma once

#include "options.h"

#include <string>

namespace torvane::range {

// The merge the options ask for. On success true, with *summary the line
// to print; else false with *error naming the shard and what is wrong.
// Throws what the library throws.
bool MergeShards(const RangeOptions& options, std::string* summary, std::string* error);

// --merge with the rest of the command line; the exit status.
int RunMerge(const RangeOptions& options);

} // namespace torvane::range
