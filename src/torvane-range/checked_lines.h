// The lines of a listing for --check, read, parsed and checked by
// themselves on a thread of their own, a block of lines at a time, while
// the library lists the range on its threads and the caller holds the two
// side by side: so the file's reading and parsing cost the check little
// beyond what the listing costs. (14.6 million lines on 4 threads: parsed on
// the thread that takes the listing's batches, the check took 1.33 s
// against 1.05 s for making the listing; parsed here, 1.15 s.)
//
// A line by itself is checked for its form (the very bytes the program
// writes for its values), for being inside the range, and for being above
// the line before it. The first line that fails, or a file that cannot be
// read, ends the lines with a fault, which the caller reports only if it
// finds none earlier.
#pragma once

#include "listing_format.h"
#include "sha256.h"
#include "shard.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvane::range {

struct LineFault {
    uint64_t line = 0; // counted from 1; 0 for the whole file
    std::string kind;  // "malformed", "cut short", "outside the range", "extra line", "out of order", ...
    std::string text;  // what is wrong, after the kind
};

class CheckedLines {
public:
    // Reads descriptor (open for reading, left open) as a listing of range
    // in format, keeping the SHA-256 of its bytes if asked.
    CheckedLines(int descriptor, const ListingFormat& format, KRange range, bool digest);
    // Stops the reader and waits for it.
    ~CheckedLines();
    CheckedLines(const CheckedLines&) = delete;
    CheckedLines& operator=(const CheckedLines&) = delete;

    // The next line that is a hit's, and its number; false when the lines
    // have ended, at the file's end or at a fault (Fault()).
    bool Next(ListedLine* line, uint64_t* number)
    {
        if (next_ == current_.size && !TakeBlock())
            return false;
        *line = current_.lines[next_].line;
        *number = current_.lines[next_].number;
        ++next_;
        return true;
    }

    // Once Next returned false: the fault that ended the lines, or nullptr
    // at the file's end.
    const LineFault* Fault() const { return ended_.kind.empty() ? nullptr : &ended_; }
    // Once Next returned false: the lines read (comments too) and bytes,
    // and with digest and no fault the SHA-256 of the file.
    uint64_t Lines() const { return lines_; }
    uint64_t Bytes() const { return bytes_; }
    std::string Digest() const { return digest_.HexDigest(); }

private:
    struct Numbered {
        ListedLine line;
        uint64_t number;
    };
    struct Block {
        std::vector<Numbered> lines; // of which the first size
        size_t size = 0;
    };
    bool TakeBlock();
    void Read();
    bool Fill();
    // Hands a full block to the caller and gives *block an empty one;
    // false when the caller wants no more.
    bool Push(Block* block);
    void End(uint64_t line, const char* kind, const std::string& text);

    // The reader's.
    int descriptor_;
    const ListingFormat& format_;
    KRange range_;
    bool keepDigest_;
    Sha256 digest_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;
    bool atEnd_ = false;
    uint64_t lines_ = 0, bytes_ = 0;
    LineFault ended_;

    // Between the reader and the caller.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Block> queue_; // full, in order
    std::vector<Block> spare_; // read, to be filled again
    bool done_ = false;     // the reader has pushed its last block
    bool stopping_ = false; // the caller wants no more
    std::thread thread_;

    // The caller's.
    Block current_;
    size_t next_ = 0;
};

} // namespace torvane::range
