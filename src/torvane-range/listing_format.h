// The lines of torvane-range's listings read back, one format at a time, for
// --check: a line is accepted only when it is byte for byte what the program
// writes for its values, so that any change to a listing shows as a line
// that is malformed or whose values are wrong.
//
// A format is one entry of a table: its OutputFormat (whose name --format
// and records say, names.h), a test of whether a line looks like one of its lines (for a hint when
// the lines are of another format), and the parser. A new format adds its
// parser and an entry; a format whose lines carry no digits, or carry the
// hit's number, says so in the line it fills (ListedLine), and --check
// checks whatever the line carries.
#pragma once

#include "names.h"
#include "numbers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane::range {

// What one line of a listing says.
struct ListedLine {
    KNumber k = 0;
    uint32_t first9 = 0;
    uint32_t last9 = 0;
    bool digits = false;  // the line carries First9 and Last9
    KNumber index = 0;    // the hit's number among all hits from K = 1 (1 for the first)
    bool indexed = false; // the line carries that number
};

enum class LineIs {
    Hit,     // a line for a hit, into the ListedLine
    Comment, // a line the format allows besides its hits, to be passed over
    Bad,     // not a line of this format as the program writes it
};

struct ListingFormat {
    OutputFormat format;
    const char* name; // NameOf(format)
    // How its lines look, for messages.
    const char* shape;
    // A line, its line end included, into *out.
    LineIs (*parse)(std::string_view line, ListedLine* out);
    // Whether a line looks like one of this format's, though it may be
    // wrong in its details.
    bool (*looksLike)(std::string_view line);
    // Every line is one hit (no comments, no header): a file's hits are its
    // line ends.
    bool lineAHit;
    // Its lines carry the hit's number (ListedLine::index), which --check
    // then checks too.
    bool indexed;
    // It may begin with comment lines ('#' and printable ASCII), before its
    // first hit's line and nowhere else.
    bool comments;
};

// Longer than any line the program writes, by far: a "line" that runs on
// past this without a line end is garbage, not a line.
constexpr size_t LongestListingLine = 1024;

// A line as a message can show it: in quotes, printable (escapes for the
// rest), and cut after 80 bytes.
std::string ShownLine(std::string_view line);

// The listing format, or nullptr (a count is no listing).
const ListingFormat* ListingFormatOf(OutputFormat format);

// The listing format of that name, or nullptr.
const ListingFormat* FindListingFormat(std::string_view name);

// The format a line looks like, or nullptr.
const ListingFormat* FormatThatLooksLike(std::string_view line);

} // namespace torvane::range
