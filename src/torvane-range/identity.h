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

struct RunIdentity {
    KNumber from = 0;
    KNumber below = 0;
    OutputFormat format = OutputFormat::Tsv;
    std::string version;
    Ends ends = Ends::Both;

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
};

// "--from A --below B --ends E, FORMAT, version V", for messages.
std::string Describe(const RunIdentity& identity);

} // namespace torvane::range
