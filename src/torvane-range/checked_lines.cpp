// A listing's lines read and checked by themselves on a thread of their own
// (checked_lines.h).
#include "checked_lines.h"

#include "stops.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace torvane::range {

namespace {

constexpr size_t LongestLine = LongestListingLine;
constexpr size_t ReadSize = size_t{1} << 20;
constexpr size_t LinesABlock = 16384;
// With blocks of 16384 lines, at most 4 x 16384 = 65536 lines wait for the caller before the
// reader has to pause.
constexpr size_t BlocksAhead = 4;

} // namespace

// The thread is started in the body, when the buffer and both channels exist, because Read uses
// them at once. format is kept by reference and has to outlive this object.
CheckedLines::CheckedLines(int descriptor, const ListingFormat& format, KRange range, bool digest)
    : descriptor_(descriptor), format_(format), range_(range), keepDigest_(digest), buffer_(ReadSize + LongestLine),
      full_(BlocksAhead), spare_(BlocksAhead + 1)
{
    // The signals that end a check are the main thread's to take.
    thread_ = StartThread([this] { Read(); });
}

// Cancel has to come before join: a reader waiting for room in full_ would otherwise never return.
// A read in progress is not interrupted, and join waits for it.
CheckedLines::~CheckedLines()
{
    full_.Cancel();
    thread_.join();
}

// Runs on the caller's thread. Pop fails once the reader has closed the channel and its blocks are
// used up. The reader closes it after its last change to the fault, line and byte counts, which is
// why those may be read only then.
bool CheckedLines::TakeBlock()
{
    Block next;
    if (!full_.Pop(&next))
        return false;
    // The block read goes back to the reader, to be filled again (or goes,
    // if the reader has enough).
    spare_.TryPush(current_);
    current_ = std::move(next);
    next_ = 0;
    return true;
}

bool CheckedLines::Push(Block* block)
{
    if (!full_.Push(std::move(*block)))
        return false;
    // A block to fill next: one the caller is done with, or a new one.
    if (!spare_.TryPop(block))
        *block = Block{};
    block->size = 0;
    // A spare block keeps its full-length vector, so only a new one is allocated here. size alone
    // says how many entries count, and old ones are overwritten.
    if (block->lines.size() < LinesABlock)
        block->lines.resize(LinesABlock);
    return true;
}

// Only notes the fault; the loop in Read has to break after it. kind must not be empty, since
// Fault() takes an empty one for a normal end.
void CheckedLines::End(KNumber line, const char* kind, const std::string& text)
{
    ended_ = LineFault{line, kind, text};
}

bool CheckedLines::Fill()
{
    // Moves the unfinished line to the front to make room. Read calls this with at most
    // LongestLine bytes left over, so at least ReadSize bytes are free and read is not asked for
    // zero bytes, whose result would look like the file's end.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    for (;;) {
        const ssize_t n = read(descriptor_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // The end is still a success: Read goes round once more to see whether an unfinished line
        // is left in the buffer.
        if (n == 0)
            atEnd_ = true;
        if (keepDigest_)
            digest_.Add(buffer_.data() + end_, static_cast<size_t>(n));
        bytes_ += static_cast<uint64_t>(n);
        end_ += static_cast<size_t>(n);
        return true;
    }
}

void CheckedLines::Read()
{
    Block block;
    block.lines.resize(LinesABlock);
    bool havePrevious = false;
    KNumber previousK = 0, previousLine = 0;
    // The partly filled block is pushed before the channel closes, so the caller sees every good
    // line ahead of a fault before Next returns false.
    const auto finish = [&] {
        if (block.size != 0)
            Push(&block);
        full_.Close();
    };
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        std::string_view text;
        // The length counts the line end. A newline at offset LongestLine - 1 gives the longest
        // line allowed, and one at offset LongestLine is too far.
        if (newline != nullptr && newline - start < static_cast<ptrdiff_t>(LongestLine)) {
            text = {start, static_cast<size_t>(newline - start) + 1};
        } else if (newline != nullptr || end_ - begin_ > LongestLine) {
            End(lines_ + 1, "malformed",
                "no line end in the first " + std::to_string(LongestLine) +
                    " bytes, longer than any line of a listing: " + ShownLine({start, LongestLine}));
            ++lines_;
            break;
        } else if (atEnd_) {
            // Nothing left over means a proper end without a fault, which also holds for an empty
            // file.
            if (begin_ != end_) {
                ++lines_;
                End(lines_, "cut short",
                    "the file ends inside this line, before its line end: " + ShownLine({start, end_ - begin_}));
            }
            break;
        } else {
            if (!Fill()) {
                End(lines_ + 1, "unreadable", std::strerror(errno));
                break;
            }
            continue;
        }
        // text still points into the buffer. Its bytes stay put until the next Fill, which cannot
        // come before this line is dealt with.
        begin_ += text.size();
        const KNumber number = ++lines_;
        // The line is parsed straight into the block's next free entry. It becomes part of the
        // block only when size grows below, so a comment or a faulty line leaves the entry to be
        // used again.
        ListedLine& line = block.lines[block.size].line;
        const LineIs is = format_.parse(text, &line);
        if (is == LineIs::Comment && !havePrevious)
            continue;
        // This looks at the '#' itself and not at the parse result, so a comment after the hits
        // gets this message even if its bytes are bad as well.
        if (format_.comments && text[0] == '#' && havePrevious) {
            End(number, "malformed",
                "a comment line after the hits' lines began (K=" + KText(previousK) + " on line " +
                    KText(previousLine) + "); a " + format_.name +
                    "'s '#' lines come only at its head: " + ShownLine(text));
            break;
        }
        if (is == LineIs::Bad && format_.comments && text[0] == '#') {
            End(number, "malformed",
                "a comment line with bytes that are not printable ASCII (a " + std::string(format_.name) +
                    "'s '#' lines hold only those): " + ShownLine(text));
            break;
        }
        if (is == LineIs::Bad) {
            const ListingFormat* other = FormatThatLooksLike(text);
            const std::string hint = other != nullptr && other != &format_
                                         ? " (it looks like a " + std::string(other->name) + " line)"
                                         : "";
            End(number, "malformed",
                "not a " + std::string(format_.name) + " line as torvane-range writes it (" + format_.shape +
                    "): " + ShownLine(text) + hint);
            break;
        }
        const auto k = [&] { return "K=" + KText(line.k); };
        if (line.k < range_.from) {
            End(number, "outside the range",
                k() + " is below the range's start, " + RangeText(range_) + " (a line of another range?)");
            break;
        }
        if (line.k >= range_.below) {
            End(number, "extra line", k() + " is past the range's end, " + RangeText(range_));
            break;
        }
        // K has to rise strictly. After K=7, another 7 is reported as a repeat and a 5 as below
        // the line before.
        if (havePrevious && line.k <= previousK) {
            End(number, "out of order",
                line.k == previousK ? k() + " again, as on line " + KText(previousLine)
                                    : k() + " is below K=" + KText(previousK) + " of line " +
                                          KText(previousLine));
            break;
        }
        havePrevious = true;
        previousK = line.k;
        previousLine = number;
        block.lines[block.size++].number = number;
        // Pushing as soon as the block is full keeps size below LinesABlock at the top of the
        // loop, so the entry used there exists.
        if (block.size == LinesABlock && !Push(&block))
            break; // the caller wants no more
    }
    finish();
}

} // namespace torvane::range
