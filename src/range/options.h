// The command line of torvane-range.
#pragma once

#include "search.h"

#include <cstdint>
#include <string>

namespace torvane::range {

enum class OutputFormat { Tsv, Report };

// The road for the whole blocks: the faster, or one forced (for comparisons).
enum class RangeMethod { Auto, Walk, Lattice };

struct RangeOptions {
    uint64_t from = 1;
    uint64_t below = detail::SearchLimit; // torvane's
    uint32_t threads = 0; // 0: not given; the caller picks the hardware's count
    OutputFormat format = OutputFormat::Tsv;
    RangeMethod method = RangeMethod::Auto;
    bool count = false; // the number of hits instead of their lines
    std::string output; // --output FILE: the lines to FILE, resumably
    std::string record; // --record FILE: a line of JSON once the range is done
    uint64_t shard = 1, shards = 1; // --shard I/N
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// The most threads --threads accepts.
constexpr uint32_t MaxThreads = 1024;

// A decimal integer, or M e N for M * 10^N (1e12, 25e9), below 2^64, into
// *value: NotANumber for anything else, OutOfRange for a well-formed number
// that does not fit in 64 bits.
enum class Number { Ok, NotANumber, OutOfRange };
Number ParseCount(const std::string& text, uint64_t* value);

// Reads the arguments into *options. On a usage error returns false and
// sets *error to the message, naming the argument (without the program's
// name or a line end), e.g. "--below: not a number: 'x'".
bool ParseOptions(int argc, const char* const* argv, RangeOptions* options, std::string* error);

// What follows a usage error's message, and the text of --help and of
// --version (each ends with a line end).
extern const char* const UsageHint;
extern const char* const HelpText;
std::string VersionText(const std::string& version);

} // namespace torvane::range
