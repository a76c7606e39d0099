// Listing lines read back (listing_format.h). The report parser reads a
// line's values, then writes the line again with the program's own writer
// (src/report/lines.h) and accepts it only if the two are the same bytes:
// that one comparison rules out every other spelling (leading zeros, a
// missing or extra separator, LF for CR LF) without a grammar to keep in
// step with the writer. The tsv lines, those of nearly every listing, are
// read by hand in their one exact shape, for speed; a test holds that
// reader to the writer and to a reader of its own.
#include "listing_format.h"

#include "lines.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace torvane::range {

namespace {

using namespace torvane::report;

// Decimal digits at text[*at...] up to the first non-digit, into *value:
// false for none, or for more than fit below limit (limit 0: no limit but
// the KNumber's). The line is written again and compared after, so that
// leading zeros need no rule here.
bool ReadDigits(std::string_view text, size_t* at, KNumber limit, KNumber* value)
{
    return ReadNumberAt(text, at, value) && (limit == 0 || *value < limit);
}

bool Expect(std::string_view text, size_t* at, std::string_view what)
{
    if (text.substr(*at, what.size()) != what)
        return false;
    *at += what.size();
    return true;
}

bool SameAs(std::string_view line, const char* written, size_t length)
{
    return line.size() == length && std::memcmp(line.data(), written, length) == 0;
}

// Eight decimal digits at text into *value, eight bytes at once: the bytes
// gathered into a word (the first lowest, whatever the host's byte order),
// tested all together to be digits, then joined in pairs, fours and the
// eight. Read one after the other, a line's digits are a chain of
// multiplications: reading 14.6 million lines took 0.65 s a digit at a
// time, 0.43 s eight at a time.
inline bool EightDigits(const char* text, uint32_t* value)
{
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    // Each byte 0x30 to 0x39: its high half 3, and 6 more does not carry into it.
    constexpr uint64_t High = 0xF0F0F0F0F0F0F0F0u, Zeros = 0x3030303030303030u, Sixes = 0x0606060606060606u;
    if ((word & High) != Zeros || ((word + Sixes) & High) != Zeros)
        return false;
    uint64_t d = word - Zeros;
    d = d * 10 + (d >> 8);                   // every other byte: 10 d(i) + d(i + 1)
    d = (d & 0x00FF00FF00FF00FFu);
    d = d * 100 + (d >> 16);                 // every other 16 bits: four digits
    d = (d & 0x0000FFFF0000FFFFu);
    *value = static_cast<uint32_t>(d * 10000 + (d >> 32)); // the low 32 bits: all eight
    return true;
}

// Nine decimal digits at text, into *value.
inline bool NineDigits(const char* text, uint32_t* value)
{
    const uint32_t first = static_cast<uint32_t>(static_cast<unsigned char>(text[0])) - '0';
    uint32_t rest = 0;
    if (first > 9 || !EightDigits(text + 1, &rest))
        return false;
    *value = first * 100000000 + rest;
    return true;
}

// The K of a tsv line, digits decimal digits at text (no leading zero: the
// caller looked), into *k: false for a byte that is no digit or a value
// past 2^128 - 1. Every K below 2^64 in a 64-bit word (twenty digits are
// compared with 2^64 - 1 first); any other in 128 bits.
inline bool TsvK(const char* text, size_t digits, KNumber* k)
{
    const auto eights = [&](size_t at, size_t end, auto value) -> std::optional<decltype(value)> {
        for (; at < end; at += 8) {
            uint32_t eight = 0;
            if (!EightDigits(text + at, &eight))
                return std::nullopt;
            value = value * 100000000u + eight;
        }
        return value;
    };
    // The digits before the first whole group of eight, one at a time.
    uint64_t head = 0;
    size_t at = 0;
    for (; at < digits % 8; ++at) {
        const uint64_t digit = static_cast<uint64_t>(static_cast<unsigned char>(text[at])) - '0';
        if (digit > 9)
            return false;
        head = head * 10 + digit;
    }
    if (digits < 20 || (digits == 20 && std::string_view(text, 20) <= "18446744073709551615")) {
        const std::optional<uint64_t> value = eights(at, digits, head);
        if (!value)
            return false;
        *k = *value;
        return true;
    }
    if (digits == MaxKDigits && std::string_view(text, MaxKDigits) > "340282366920938463463374607431768211455")
        return false;
    const std::optional<KNumber> value = eights(at, digits, KNumber{head});
    if (!value)
        return false;
    *k = *value;
    return true;
}

// K<TAB>First9<TAB>Last9<LF>: K in decimal without leading zeros, the digit
// groups of nine digits each, as WriteTsvLine writes them. Read by hand
// rather than written again and compared: the listing's whole cost is its
// lines, and so is the check's (a test holds the two ways equal).
LineIs ParseTsv(std::string_view line, ListedLine* out)
{
    // From one digit of K to 39, two tabs, eighteen digits, the line end.
    const size_t size = line.size();
    if (size < 22 || size > MaxKDigits + 21 || line[size - 1] != '\n' || line[size - 11] != '\t' ||
        line[size - 21] != '\t' || line[0] == '0')
        return LineIs::Bad;
    KNumber k = 0;
    if (!TsvK(line.data(), size - 21, &k))
        return LineIs::Bad;
    uint32_t first9 = 0, last9 = 0;
    if (!NineDigits(line.data() + size - 20, &first9) || !NineDigits(line.data() + size - 10, &last9))
        return LineIs::Bad;
    *out = ListedLine{k, first9, last9, true, 0, false};
    return LineIs::Hit;
}

bool LooksTsv(std::string_view line)
{
    return !line.empty() && line[0] >= '1' && line[0] <= '9' && line.find('\t') != std::string_view::npos;
}

constexpr std::string_view ReportStart = "Fk Found! K=";

// torvane's report line: Fk Found! K=%u, First9="%u", Last9="%u", Ticks=%u CR LF.
LineIs ParseReport(std::string_view line, ListedLine* out)
{
    size_t at = 0;
    KNumber k = 0, first9 = 0, last9 = 0, ticks = 0;
    if (line.size() > MaxLineLength || !Expect(line, &at, ReportStart) || !ReadDigits(line, &at, 0, &k) || k == 0 ||
        !Expect(line, &at, ", First9=\"") || !ReadDigits(line, &at, 1000000000, &first9) ||
        !Expect(line, &at, "\", Last9=\"") || !ReadDigits(line, &at, 1000000000, &last9) ||
        !Expect(line, &at, "\", Ticks=") || !ReadDigits(line, &at, KNumber{1} << 32, &ticks))
        return LineIs::Bad;
    char written[MaxLineLength];
    const size_t length = WriteReportLine(written, k, static_cast<uint32_t>(first9), static_cast<uint32_t>(last9),
                                          static_cast<uint32_t>(ticks));
    if (!SameAs(line, written, length))
        return LineIs::Bad;
    *out = ListedLine{k, static_cast<uint32_t>(first9), static_cast<uint32_t>(last9), true, 0, false};
    return LineIs::Hit;
}

bool LooksReport(std::string_view line)
{
    return line.substr(0, 10) == ReportStart.substr(0, 10);
}

// A comment line: '#', then printable ASCII (no control bytes, none past
// 0x7E), then LF.
bool IsComment(std::string_view line)
{
    if (line.size() < 2 || line[0] != '#' || line.back() != '\n')
        return false;
    for (size_t i = 1; i + 1 < line.size(); ++i)
        if (const auto c = static_cast<unsigned char>(line[i]); c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// An OEIS b-file line: n SPACE K LF, n the hit's number from K = 1, both in
// decimal without leading zeros, as WriteBfileLine writes it. A line of '#'
// and printable ASCII is a comment (tools/bfile heads its files with some;
// the reader allows them only before the first hit's line); torvane-range
// itself writes none.
LineIs ParseBfile(std::string_view line, ListedLine* out)
{
    if (!line.empty() && line[0] == '#')
        return IsComment(line) ? LineIs::Comment : LineIs::Bad;
    size_t at = 0;
    KNumber n = 0, k = 0;
    if (line.size() > MaxLineLength || !ReadDigits(line, &at, 0, &n) || n == 0 || !Expect(line, &at, " ") ||
        !ReadDigits(line, &at, 0, &k) || k == 0)
        return LineIs::Bad;
    char written[MaxLineLength];
    if (!SameAs(line, written, WriteBfileLine(written, n, k)))
        return LineIs::Bad;
    *out = ListedLine{k, 0, 0, false, n, true};
    return LineIs::Hit;
}

bool LooksBfile(std::string_view line)
{
    const size_t space = line.find(' ');
    return !line.empty() && ((line[0] >= '1' && line[0] <= '9' && space != std::string_view::npos &&
                              line.find('\t') == std::string_view::npos) ||
                             line[0] == '#');
}

constexpr ListingFormat Formats[] = {
    {OutputFormat::Tsv, NameOf(OutputFormat::Tsv), "K, First9 and Last9, tab-separated", ParseTsv, LooksTsv, true,
     false, false},
    {OutputFormat::Report, NameOf(OutputFormat::Report), "torvane's report line, with CR LF", ParseReport,
     LooksReport, true, false, false},
    {OutputFormat::Bfile, NameOf(OutputFormat::Bfile), "an OEIS b-file line: the hit's number from K = 1, a space, K",
     ParseBfile, LooksBfile, false, true, true},
};

} // namespace

std::string ShownLine(std::string_view line)
{
    std::string text = "\"";
    for (size_t i = 0; i < line.size() && i < 80; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == '\t')
            text += "\\t";
        else if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '"' || c == '\\')
            text += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else
            text += static_cast<char>(c);
    }
    return text + (line.size() > 80 ? "\"..." : "\"");
}

const ListingFormat* ListingFormatOf(OutputFormat format)
{
    for (const ListingFormat& listing : Formats)
        if (listing.format == format)
            return &listing;
    return nullptr;
}

const ListingFormat* FindListingFormat(std::string_view name)
{
    OutputFormat format;
    return FromName(name, &format) ? ListingFormatOf(format) : nullptr;
}

const ListingFormat* FormatThatLooksLike(std::string_view line)
{
    for (const ListingFormat& format : Formats)
        if (format.looksLike(line))
            return &format;
    return nullptr;
}

} // namespace torvane::range
