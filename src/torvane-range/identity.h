// Which run a file is of, and how far it got: the identity that a state
// must match to be taken up and that a record names (the range, what the
// output holds, the ends, the version), and the counts of what the run
// wrote. Typed, not spelt: the spelling is names.h's and numbers.h's.
#pragma once

#include "names.h"
#include "numbers.h"
#include "sha256.h"

#include <cstdint>
#include <string>

namespace torvane::range {

// The units of a count by units (count_job.h: a count whose range reaches
// past 2^64): the job's road and number of units, as the library cuts the
// count of the whole range, and the units [from, below) that this run
// counts (all of them, or those of its --shard). No units: any other run.
struct JobUnits {
    std::string road;
    uint64_t units = 0; // 0: the run is no count by units
    uint64_t from = 0;
    uint64_t below = 0;

    bool Any() const { return units != 0; }
    bool operator==(const JobUnits&) const = default;
};

struct RunIdentity {
    KNumber from = 0;
    KNumber below = 0;
    OutputFormat format = OutputFormat::Tsv;
    std::string version;
    Ends ends = Ends::Both;
    JobUnits job = {}; // the units of a count by units; none for any other run

    KRange Range() const { return {from, below}; }
    bool operator==(const RunIdentity&) const = default;
};

// The counts a run keeps of what it wrote.
struct Written {
    KNumber reached = 0; // every hit below this K is written
    uint64_t bytes = 0;
    KNumber hits = 0;
    double seconds = 0; // of work, over every run that took part
    Sha256 digest;      // of the bytes
    // A count by units: every unit of [job.from, unitReached) counted, and
    // their hits.
    uint64_t unitReached = 0;
    KNumber counted = 0;
};

// "--from A --below B --ends E, FORMAT, version V" (and for a count by
// units ", units F to B of U by R"), for messages.
std::string Describe(const RunIdentity& identity);

} // namespace torvane::range
