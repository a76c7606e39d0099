// A shard's file held to its record: its ends before the merge writes, all
// of it while the merge copies it (merge_shard.h).
#include "merge_shard.h"

#include "engine.h"
#include "files.h"
#include "sha256.h"
#include "writes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace torvane::range {

namespace {

// The shard's file, for messages: "FILE (of RECORD): ".
std::string Is(const Shard& shard)
{
    return shard.file + " (of " + shard.recordPath + "): ";
}

// Up to length bytes of fd at offset into *bytes; false with errno set.
bool ReadAt(int fd, uint64_t offset, size_t length, std::string* bytes)
{
    // Sized to the full request so that pread can fill it in place, then cut at the end to what
    // came. A file that ends early still gives true with fewer bytes, so callers must look at the
    // size.
    bytes->resize(length);
    size_t got = 0;
    while (got < length) {
        // pread may return less than asked, so each turn asks for the remainder at offset + got.
        // It also leaves the descriptor's own position alone, which lets First and Last read in
        // any order.
        const ssize_t n = pread(fd, bytes->data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    return true;
}

// One line of the file, found by ReadShardEnds.
struct FoundLine {
    // Compared between the first and last hit to tell whether both are the same line.
    uint64_t offset = 0; // of its first byte
    ListedLine line;
};

// Reads the two ends of one open file, First from the head and Last from the tail, without the
// lines between. It keeps references to the shard, the format and the error string, so all three
// must outlive it. Last relies on First having found a line.
class EndsReader {
public:
    EndsReader(Shard& shard, const ListingFormat& format, int fd, std::string* error)
        : shard_(shard), format_(format), fd_(fd), error_(*error)
    {
    }

    // The first hit's line after the '#' lines at the head (*found false
    // when the file holds none), counting those; false at a fault.
    bool First(bool commentsAllowed, bool* found, FoundLine* first)
    {
        *found = false;
        uint64_t offset = 0;
        KNumber number = 0;
        std::string bytes;
        // The bound is the record's size, which ReadShardEnds has already matched to the file's.
        // Running off it means that there were only '#' lines, or nothing: no fault here, and
        // *found stays false.
        while (offset < shard_.bytes) {
            ++number;
            // One byte more than the longest line, so a window without a line end has two
            // readings: if it came back full, the line is too long; if short, the file stopped
            // inside the line.
            if (!ReadAt(fd_, offset, LongestListingLine + 1, &bytes))
                return Fail(std::strerror(errno));
            const size_t end = bytes.find('\n');
            if (end == std::string::npos)
                return Fail("line " + KText(number) + ": " +
                            (bytes.size() <= LongestListingLine ? "the file ends inside this line, before its line end"
                                                                : "no line end, longer than any line of a listing") +
                            ": " + ShownLine(bytes));
            // The view keeps the line end and points into bytes, so it holds only until the next
            // ReadAt.
            const std::string_view text(bytes.data(), end + 1);
            const LineIs is = format_.parse(text, &first->line);
            if (is == LineIs::Bad)
                return NotALine(number, text);
            if (is == LineIs::Comment) {
                if (!commentsAllowed)
                    return Fail("line " + KText(number) + ": a comment line " + ShownLine(text) +
                                ", which only the head of the whole may have (this shard's file is not its first)");
                // CopyShard adds this count to the record's hits to get the number of lines it
                // expects.
                ++shard_.comments;
                offset += text.size();
                continue;
            }
            first->offset = offset;
            *found = true;
            return true;
        }
        return true;
    }

    // The file's last line, which must be a hit's; false at a fault.
    bool Last(FoundLine* last)
    {
        // Needs a file of at least one byte, since bytes.back() below has no meaning on an empty
        // string. ReadShardEnds calls this only after First has found a hit's line.
        const uint64_t length = std::min<uint64_t>(shard_.bytes, LongestListingLine + 1);
        std::string bytes;
        if (!ReadAt(fd_, shard_.bytes - length, static_cast<size_t>(length), &bytes))
            return Fail(std::strerror(errno));
        if (bytes.size() != length)
            return Fail("shorter than the " + std::to_string(shard_.bytes) + " bytes it had a moment ago");
        if (bytes.back() != '\n')
            return Fail("the file ends inside its last line, before its line end: " +
                        ShownLine(bytes.substr(bytes.size() > 80 ? bytes.size() - 80 : 0)));
        // Looks for the line end before the final one. For "ab\ncd\n", 6 bytes, the search starts
        // at index 4 and finds 2, so the last line starts at 3. A lone line end is handled apart,
        // because size - 2 would wrap round.
        const size_t before = bytes.size() < 2 ? std::string::npos : bytes.rfind('\n', bytes.size() - 2);
        // Finding none is fine when the window is the whole file: its only line then starts at 0.
        if (before == std::string::npos && length < shard_.bytes)
            return Fail("no line end before its last " + std::to_string(length - 1) +
                        " bytes, longer than any line of a listing");
        const size_t start = before == std::string::npos ? 0 : before + 1;
        const std::string_view text(bytes.data() + start, bytes.size() - start);
        // Turned from a place in the window into one in the file, so that it compares with the
        // offset First sets.
        last->offset = shard_.bytes - text.size();
        const LineIs is = format_.parse(text, &last->line);
        if (is == LineIs::Bad)
            return NotALine(0, text);
        if (is == LineIs::Comment)
            return Fail("its last line is a comment line " + ShownLine(text) +
                        ", after the hits' lines: a b-file's '#' lines come only at its head");
        return true;
    }

    // Returns false so that a caller can report and leave in one statement; ReadShardEnds uses it
    // for its own checks too.
    bool Fail(const std::string& text)
    {
        error_ = Is(shard_) + text;
        return false;
    }

private:
    // Number 0 stands for the last line, whose number is unknown when reading from the tail; First
    // counts from 1, so the two don't clash.
    bool NotALine(KNumber number, std::string_view text)
    {
        return Fail((number != 0 ? "line " + KText(number) : std::string("its last line")) + ": not a " +
                    format_.name + " line as torvane-range writes it (" + format_.shape + "): " + ShownLine(text));
    }

    Shard& shard_;
    const ListingFormat& format_;
    int fd_;
    std::string& error_;
};

} // namespace

bool ReadShardEnds(Shard* shard, const ListingFormat& format, ShardPlace place, const torvane::Options& engine,
                   std::string* error)
{
    const FileDescriptor fd = OpenInput(shard->file);
    if (!fd) {
        *error = shard->file + ": " + (errno == EINVAL ? "not a regular file" : std::strerror(errno)) +
                 " (the file of " + shard->recordPath + ")";
        return false;
    }
    // Made before fstat so that its faults, too, are reported through reader.Fail.
    EndsReader reader(*shard, format, fd.Get(), error);
    struct stat info;
    if (fstat(fd.Get(), &info) != 0)
        return reader.Fail(std::strerror(errno));
    // Kept for CopyShard, which opens the file by name again and compares both.
    shard->device = info.st_dev;
    shard->inode = info.st_ino;
    // First only adds to this, so a second call on the same shard must start from zero.
    shard->comments = 0;
    // Must come before First and Last, which both take shard->bytes as the file's real length.
    if (static_cast<uint64_t>(info.st_size) != shard->bytes)
        return reader.Fail(std::to_string(info.st_size) + " bytes, not the " + std::to_string(shard->bytes) +
                           " its record says");
    bool found = false;
    FoundLine first, last;
    if (!reader.First(format.comments && place.atHead, &found, &first))
        return false;
    // An empty file, or one with only permitted '#' lines, is right for a record of 0 hits, and
    // there is then no last line to check.
    if (!found)
        return shard->hits == 0 ||
               reader.Fail("no hit's line, but its record says " + KText(shard->hits) + " hits");
    if (shard->hits == 0)
        return reader.Fail("a hit's line, K=" + KText(first.line.k) + ", but its record says 0 hits");
    if (!reader.Last(&last))
        return false;
    const std::string range = RangeText({shard->from, shard->below});
    // Each end inside the range, in order, a hit of these ends with its
    // digits, and numbered on from the hits before it.
    for (const auto& [end, line, n] : {std::make_tuple("first", first.line, place.hitsBefore + 1),
                                       std::make_tuple("last", last.line, place.hitsBefore + shard->hits)}) {
        const std::string k = "K=" + KText(line.k);
        // The range is half-open. Checking it first also keeps line.k + 1 below from overflowing,
        // as line.k is then less than another KNumber.
        if (line.k < shard->from || line.k >= shard->below)
            return reader.Fail("its " + std::string(end) + " line, " + k + ", is outside the shard's range " +
                               range + " its record says (the file of another shard?)");
        // Works the one-number range [K, K + 1) out afresh, so the line is held against the
        // engine's result and not just against its own text.
        const std::vector<KHit> hit = HitsOf({line.k, line.k + 1}, engine);
        if (hit.empty())
            return reader.Fail("its " + std::string(end) + " line, " + k + ", is not a hit (for these ends)");
        if (line.digits && (line.first9 != hit.front().first9 || line.last9 != hit.front().last9))
            return reader.Fail("its " + std::string(end) + " line, " + k + ", has wrong digits (the certified are " +
                               std::to_string(hit.front().first9) + " and " + std::to_string(hit.front().last9) +
                               ")");
        // With 10 hits before this shard and 5 in it, the first line must carry 11 and the last
        // 15.
        if (line.indexed && line.index != n)
            return reader.Fail("its " + std::string(end) + " line, " + k + ": n is " + KText(line.index) +
                               ", want " + KText(n) + " (the hits before it from K = 1)");
    }
    // One hit means that both ends are the same line, and more hits mean two different lines. A
    // record of 1 hit whose file has hit lines at offsets 0 and 12 is refused, as is a record of 3
    // whose file has one line. The lines between are left to CopyShard's count and digest.
    if (first.line.k > last.line.k || (first.offset == last.offset) != (shard->hits == 1))
        return reader.Fail("its first line, K=" + KText(first.line.k) + ", and its last, K=" +
                           KText(last.line.k) + ", are not those of " + KText(shard->hits) +
                           " hits in increasing K");
    return true;
}

// Copies and checks in a single pass, so bytes reach descriptor and whole before the shard is
// known to hold. After false, the caller must discard both.
bool CopyShard(const Shard& shard, const ListingFormat* format, bool countFormat, int descriptor, Sha256* whole,
               const volatile std::sig_atomic_t& stop, std::string* error)
{
    const FileDescriptor in = OpenInput(shard.file);
    if (!in) {
        *error = shard.file + ": " + (errno == EINVAL ? "not a regular file" : std::strerror(errno)) +
                 " (the file of " + shard.recordPath + ")";
        return false;
    }
    struct stat info;
    // Skipped for a null format, because device and inode are set by ReadShardEnds, which needs a
    // listing format. Matching them doesn't show that the contents are unchanged; the digest below
    // does that.
    if (format != nullptr && (fstat(in.Get(), &info) != 0 || info.st_dev != shard.device || info.st_ino != shard.inode)) {
        *error = Is(shard) + "not the file that was there a moment ago";
        return false;
    }
    // Covers this shard alone, while whole runs on across the shards and so depends on the order
    // they are copied in.
    Sha256 own;
    uint64_t bytes = 0;
    KNumber lines = 0;
    // Holds at most 127 bytes, 63 and then 64 more. A file too long to be kept entire leaves at
    // least 64 here, which can't equal a count's line.
    std::string text; // a count's line
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        const ssize_t n = read(in.Get(), buffer.data(), buffer.size());
        // An interrupted read is retried only while stop is unset; otherwise it falls through to
        // the exit below.
        if (n < 0 && errno == EINTR && !stop)
            continue;
        // Tested after each read, even a successful one or the one that meets the end of the file,
        // so a stop is noticed within one buffer.
        if (n < 0 || stop) {
            *error = stop ? "stopped by a signal" : shard.file + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        const auto length = static_cast<size_t>(n);
        own.Add(buffer.data(), length);
        bytes += length;
        // Counting single bytes makes it irrelevant where a buffer splits a line.
        lines += static_cast<KNumber>(std::count(buffer.data(), buffer.data() + length, '\n'));
        // A count's line is at most 40 bytes (39 digits and a line end).
        if (countFormat && text.size() < 64)
            text.append(buffer.data(), std::min<size_t>(length, 64));
        // A negative descriptor means check only: whole is then neither updated nor dereferenced.
        if (descriptor >= 0) {
            whole->Add(buffer.data(), length);
            if (!WriteLines(descriptor, {buffer.data(), length}, Unchunked, stop)) {
                *error = std::string("cannot write the whole: ") + std::strerror(errno);
                return false;
            }
        }
    }
    // The first mismatch is the one reported, from size to digest to contents. For a listing, 100
    // hits under 3 '#' lines need exactly 103 line ends.
    if (bytes != shard.bytes)
        *error = Is(shard) + std::to_string(bytes) + " bytes, not the " + std::to_string(shard.bytes) +
                 " its record says";
    else if (own.HexDigest() != shard.sha256)
        *error = Is(shard) + "its SHA-256 is " + own.HexDigest() + ", not the " + shard.sha256 + " its record says";
    else if (format != nullptr && lines != shard.hits + shard.comments)
        *error = Is(shard) + KText(lines) + " lines, but its record says " + KText(shard.hits) +
                 " hits" + (shard.comments != 0 ? " (and the file has " + KText(shard.comments) +
                                                       " '#' lines at its head)"
                                                 : "");
    else if (countFormat && text != KText(shard.hits) + "\n")
        *error = Is(shard) + "not the count's line its record says (" + KText(shard.hits) + ")";
    else
        return true;
    // Reached only by the mismatches above, each of which has set *error.
    return false;
}

} // namespace torvane::range
