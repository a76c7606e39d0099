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

#include "channel.h"
#include "listing_format.h"
#include "numbers.h"
#include "sha256.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace torvane::range {

struct LineFault {
    KNumber line = 0;  // counted from 1; 0 for the whole file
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
    bool Next(ListedLine* line, KNumber* number)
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
    KNumber Lines() const { return lines_; }
    uint64_t Bytes() const { return bytes_; }
    std::string Digest() const { return digest_.HexDigest(); }

private:
    struct Numbered {
        ListedLine line;
        KNumber number;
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
    void End(KNumber line, const char* kind, const std::string& text);

    // The reader's.
    int descriptor_;
    const ListingFormat& format_;
    KRange range_;
    bool keepDigest_;
    Sha256 digest_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;
    bool atEnd_ = false;
    KNumber lines_ = 0;
    uint64_t bytes_ = 0;
    LineFault ended_;

    // Between the reader and the caller: the blocks read, in order, a few
    // ahead at most (closed after the last); those the caller is done
    // with, to be filled again.
    Channel<Block> full_;
    Channel<Block> spare_;

    // The caller's.
    Block current_;
    size_t next_ = 0;

    std::jthread thread_;
};

} // namespace torvane::range
