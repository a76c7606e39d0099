// One shard of --merge (merge.h): what its record says, and its file held
// to that. Before anything is written, the file's size and its first and
// last lines (ReadShardEnds): a record that names the file of another range
// (records whose hits, sizes, digests and names were swapped), or a file
// with lines when it says none, is refused then, by reading a few lines of
// each file rather than all of them. While it is copied, every byte
// (CopyShard): its size, its SHA-256 and its lines, as its record says.
#pragma once

#include "identity.h"
#include "listing_format.h"
#include "numbers.h"
#include "record.h"
#include "sha256.h"

#include "torvane/torvane.hpp"

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace torvane::range {

struct Shard {
    std::string recordPath;
    Record record;
    KNumber from = 0, below = 0, hits = 0;
    uint64_t bytes = 0;
    std::string sha256, file;
    double seconds = 0;
    JobUnits units; // a count by units' (count_job.h); none for any other shard
    // Found by ReadShardEnds: the '#' lines at the file's head (a b-file's),
    // and the file itself, which CopyShard must find again.
    KNumber comments = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// What the whole holds before a shard: whether the shard comes first in
// it (nothing before it has any bytes: only there may a b-file's '#' lines
// be), and the hits before it from K = 1 (a b-file's lines number on from
// them).
struct ShardPlace {
    bool atHead = false;
    KNumber hitsBefore = 0;
};

// The file of shard in format, before anything is written: a regular file
// of the record's size, whose first and last hit's lines are inside the
// shard's range, in order, and certified hits (by engine), numbered from
// place.hitsBefore + 1 in a b-file, and whose lines are hits' if and only
// if the record counts some; '#' lines only at the head of the whole.
// Sets shard->comments and the file's identity. false with *error naming
// the file and its record.
bool ReadShardEnds(Shard* shard, const ListingFormat& format, ShardPlace place, const torvane::Options& engine,
                   std::string* error);

// The shard's file (of a count, countFormat) copied to descriptor (unless it
// is < 0) and into whole, held on the way against its record: the file
// ReadShardEnds read, its size, SHA-256 and lines (those of a listing:
// format non-null). false with *error set, at once when stop is set.
bool CopyShard(const Shard& shard, const ListingFormat* format, bool countFormat, int descriptor, Sha256* whole,
               const volatile std::sig_atomic_t& stop, std::string* error);

} // namespace torvane::range
