// Counts by units: a --count whose range reaches past 2^64 - 1 is counted as
// the library cuts it, a torvane::wide::CountJob of units whose counts add
// up to the whole (for both ends over a range past some 10^24 K wide, the
// period's 567,168 residue classes, tens of core-hours in all). So such a
// count, stopped anywhere, goes on from the units it had done (--output
// keeps them in its state), and --shard I/N counts the I-th of N parts of
// the units (CountJob::part) rather than of the K, for a job array whose
// shards' records --merge adds up. Every other run (every listing and n-th
// hit, and every count below 2^64) keeps its K range and K shards, as
// before.
#pragma once

#include "identity.h"
#include "options.h"

#include "torvane/torvane.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace torvane::range {

class Record;

// Whether the options' count is a count by units: --count over --from and
// --below (the whole range, not a shard of it) that reach past 2^64 - 1.
bool CountsByUnits(const RangeOptions& options);

// The units of part `shard` of `shards` (1 <= shard <= shards <= 2^64 - 1)
// of job, with its road and number of units.
JobUnits UnitsOf(const torvane::wide::CountJob& job, KNumber shard, KNumber shards);

// Empty when recorded's road and number of units are the job's (so that its
// units count what they counted when it was made), else what differs: the
// library that cut the job then cuts it otherwise now.
std::string UnitsDiffer(const torvane::wide::CountJob& job, const JobUnits& recorded);

// A record's units into *units (none: units->Any() false, for the record
// of any other run); false with *why set when they are there but not whole
// or not of sense.
bool RecordUnits(const Record& record, JobUnits* units, std::string* why);

// Which units a count has in hand now, for its poll: the share of the run
// that is done, from the share of the step done that the library tells.
struct UnitSteps {
    uint64_t from = 0, below = 0;         // the run's units
    uint64_t stepFrom = 0, stepBelow = 0; // the step's

    double Done(double stepShare) const;
};

// Counts the units [done->reached, below) of job a step at a time, steps
// of units sized to take a few seconds each (from one unit for each of the
// job's threads, doubled while a step takes under a second), after each
// calling saved, which returns false to end the count there; *steps says
// the step in hand. Returns true at below, false when saved said so; throws
// what CountJob::count throws (stopped, by the job's poll), *done then
// holding every unit done.
bool CountInSteps(const torvane::wide::CountJob& job, torvane::wide::CountJob::Progress* done, uint64_t below,
                  unsigned threads, UnitSteps* steps,
                  const std::function<bool(const torvane::wide::CountJob::Progress&)>& saved);

} // namespace torvane::range
