// --check FILE: a proof that a listing is right and complete for its range.
//
// The listing's lines are read beside the library's own listing of the
// range, in one pass: each line must be well formed (the very bytes the
// program writes for its values), inside the range, above the line before,
// and equal to the next certified hit, K and digits; a line that is past
// the next hit is either a K that is no hit or the end of a run of missing
// hits, told apart by asking the library about that one K and counting the
// hits skipped. The file's end must come with the range's last hit. Apart
// from that, the count of the range (the lattice's, an independent road
// for long ranges) must equal the lines. So the check costs one listing of
// the range without its formatting, the reading of the file and one count,
// which runs beside them: it is no slower than making the listing.
//
// Checking each line's digits by themselves (first_nine, last_nine) would
// need no listing, but last_nine alone costs 0.68 us a call, about five
// times what the listing costs a hit on one thread (2.1 s for 14.6 million
// hits at 10^18).
#pragma once

#include "listing_format.h"
#include "numbers.h"
#include "options.h"

#include "torvane/torvane.hpp"

#include <cstdint>
#include <string>

namespace torvane::range {

struct CheckRequest {
    std::string path;
    KRange range{1, 2};
    const ListingFormat* format = nullptr;
    torvane::Options engine;
    bool digest = false; // keep the SHA-256 of the file (to compare with a record)
};

struct CheckResult {
    bool ok = false;
    KNumber line = 0;    // the first bad line (counted from 1), or 0 for a fault of the whole
    std::string fault;   // its kind: "malformed", "cut short", "outside the range", "extra line",
                         // "out of order", "wrong digits", "wrong n", "not a hit", "missing hits", "unreadable",
                         // "count"
    std::string message; // what is wrong, naming the line and its K ("line 7: not a hit: ...")
    KNumber lines = 0;   // lines read
    KNumber hits = 0;    // hits matched
    uint64_t bytes = 0;
    std::string sha256;  // with digest, of the whole file, once it is read to its end
};

// The proof for one file; throws what the library throws.
CheckResult CheckListing(const CheckRequest& request);

// --check with the rest of the command line; the exit status.
int RunCheck(const RangeOptions& options);

class Record;

// The library's options for listing what a record describes: the
// command line's threads and road, and the record's ends ("both" when it
// names none). 0, or a status with *why set: 1 when this build cannot list
// them, 2 (a usage error) when --ends was given and is not the record's.
int RecordEngine(const Record& record, const RangeOptions& options, torvane::Options* engine, std::string* why);

// A record's format (its name: "tsv", ..., "count", or any other text a
// record holds) against the command line's:
// --format, and with countIsAFormat (--check) --count, when given, must be
// it. 0, or 2 (a usage error) with *why set.
int RecordFormatFits(const std::string& recorded, const RangeOptions& options, bool countIsAFormat, std::string* why);

} // namespace torvane::range
