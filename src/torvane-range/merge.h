// --merge RECORD|FOLDER... --output FILE: the finished shards of a range,
// each known by its record (--record's line of JSON, which names its file
// beside it), joined into the whole range's listing, or its count with
// --count, and a record for the whole.
//
// Nothing is trusted that can be checked first: the records must cover the
// range exactly once (no gap, no overlap, none outside it), be of one
// version, format and ends (those given on the command line, if any: else a
// usage error), each with the candidates of its own range, and their hits
// must add up to the count of the range; no name the merge writes may be
// one of the shards' (their records, their files and the files of the runs
// that made them); each file must be a regular file of the size its record
// says, whose first and last lines are hits inside its record's range.
// Then, holding FILE.lock as a run does, each file is copied, in order,
// into FILE.merging while its size, its SHA-256 and its lines are held
// against its record. Only when every shard holds does FILE.merging take
// FILE's name (never over an existing FILE), and the record follow, and
// the summary be printed. Any fault names its shard, and leaves nothing
// written: a failure after the whole is in place (the record, the summary)
// takes the whole and the record away again, so that the status and the
// files always agree.
#pragma once

#include "options.h"

#include <functional>
#include <string>

namespace torvane::range {

// The merge the options ask for. 0 when the whole and its record are in
// place and announce (given the summary line) has printed it; else the exit
// status, with *error naming the shard, or the file, and what is wrong, and
// nothing written: 1 when the shards do not hold or a file cannot be read
// or written, 2 for a usage error (--format or --ends not the records', a
// name that is one of a shard's, a file that is not a regular file, an
// output another run is writing). Throws what the library throws.
int MergeShards(const RangeOptions& options, const std::function<bool(const std::string& summary)>& announce,
                std::string* error);

// --merge with the rest of the command line; the exit status.
int RunMerge(const RangeOptions& options);

} // namespace torvane::range
