// The command line of torvane-range.
#pragma once

#include "names.h"
#include "numbers.h"

#include "torvane/torvane.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace torvane::range {

// torvane's own limit, the default end of the range.
constexpr KNumber DefaultBelow = 999999999;

struct RangeOptions {
    KNumber from = 1;
    KNumber below = DefaultBelow;
    uint32_t threads = 0; // 0: not given; the library takes the CPUs the process may run on
    OutputFormat format = OutputFormat::Tsv; // a listing's (--count: the count)
    bool formatGiven = false; // --format was on the command line (--check, --merge: it must be the records')
    Road road = Road::Auto; // --method: the road for the whole blocks
    Ends ends = Ends::Both; // --ends: which ends of F(K) are an arrangement
    bool endsGiven = false; // --ends was on the command line (--check, --merge: it must be the record's)
    bool count = false; // the number of hits instead of their lines
    KNumber nth = 0;    // --nth N: the N-th hit's line alone (0: not given)
    std::string output; // --output FILE: the lines to FILE, resumably
    std::string record; // --record FILE: a line of JSON once the range is done
    KNumber shard = 1, shards = 1; // --shard I/N
    bool rangeGiven = false; // --from, --below or --shard given (a record may give the range instead)
    std::string check; // --check FILE: prove FILE right and complete (check.h)
    bool merge = false; // --merge RECORD|FOLDER...: join finished shards by their records (merge.h)
    std::vector<std::string> operands; // the arguments that are not options: --merge's records and folders
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Reads the arguments into *options. On a usage error returns false and
// sets *error to the message, naming the argument (without the program's
// name or a line end), e.g. "--below: not a number: 'x'".
bool ParseOptions(int argc, const char* const* argv, RangeOptions* options, std::string* error);

// Whether the options of --check and --merge fit together (and operands
// come only with --merge); false with *error set if not. In check.cpp.
bool ModeOptionsFit(const RangeOptions& options, std::string* error);

// The library's options for a run with these: its threads, road and ends.
torvane::Options EngineOptions(const RangeOptions& options);

// The library's options for the count of the hits below a range, from
// K = 1, which a b-file's n counts on from: the faster road whatever
// --method says (the count is the same on every road, and by the walk it
// would walk every K below the range: years near 2^64).
torvane::Options BelowRangeOptions(torvane::Options engine);

// What the run writes: the count with --count, else the listing's format.
OutputFormat FormatOf(const RangeOptions& options);

// The range the run covers: --from and --below, or with --shard I/N its
// I-th shard of them (shard.h); a count by units (count_job.h) covers the
// whole range, its shard being one of units.
KRange RangeOf(const RangeOptions& options);

// What follows a usage error's message, and the text of --help and of
// --version (each ends with a line end).
extern const char* const UsageHint;
extern const char* const HelpText;
std::string VersionText(const std::string& version);

} // namespace torvane::range
