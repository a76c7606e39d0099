// torvane-range's --check in process: the listing lines read back against
// the program's own writers (and an independent reader), records read and
// written again, and the proof of a listing against every kind of fault,
// one at a time by a table and a thousand random single edits, each refused
// at the line it touched.
#include "check.h"
#include "identity.h"
#include "lines.h"
#include "listing_format.h"
#include "record.h"
#include "shard.h"

#include "torvane/torvane.hpp"
#include "sanitized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace torvane::range;
using namespace torvane::report;

namespace {

// Width unit for the test ranges: two blocks from K = 1 hold more than 100 hits, which the fault
// table asserts before it edits lines by index.
constexpr uint64_t Block = torvane::last_nine_period;

// The writer returns the number of bytes it put into the buffer, and the string is built from that
// count, so the buffer needs no terminating zero. MaxLineLength has to cover the widest K,
// KNumberMax.
std::string TsvLine(KNumber k, uint32_t first9, uint32_t last9)
{
    char line[MaxLineLength];
    return std::string(line, WriteTsvLine(line, k, first9, last9));
}

// Works as TsvLine does, with the run's ticks as an extra value that the tsv line has no place
// for.
std::string ReportLine(KNumber k, uint32_t first9, uint32_t last9, uint32_t ticks)
{
    char line[MaxLineLength];
    return std::string(line, WriteReportLine(line, k, first9, last9, ticks));
}

// The listing torvane-range writes for a range, as it writes it.
std::string Listing(uint64_t from, uint64_t below, const char* format = "tsv")
{
    std::string text;
    // Grows by 17 before each report line, so no two neighbouring lines share a value and the
    // first line shows 17. The Ticks edit at the end of the fault test overwrites exactly two
    // characters and so relies on that first value having two digits.
    uint32_t ticks = 0;
    for (const torvane::Hit& hit : torvane::hits(from, below, 1))
        text += std::string(format) == "tsv" ? TsvLine(hit.k, hit.first9, hit.last9)
                                             : ReportLine(hit.k, hit.first9, hit.last9, ticks += 17);
    return text;
}

// A field of decimal digits, a digit at a time, as a KNumber: false for
// none, a byte that is no digit, or a value past 2^128 - 1 (told by the
// division that would undo the step).
bool DigitsOf(const std::string& field, KNumber* value)
{
    // The emptiness test is needed on its own, because a search for a non-digit finds nothing in
    // an empty field and would let it through as 0.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
        return false;
    KNumber v = 0;
    for (const char c : field) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before the multiplication, since unsigned arithmetic would wrap silently. For the
        // largest value, which ends in 455, the last step has v ending in 45 and digit 5: (max -
        // 5) / 10 equals v, so it passes. With digit 6 the quotient is one less than v and the
        // field is refused.
        if (v > (KNumberMax - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// A reader of tsv lines of its own: the fields split at the tabs, read a
// digit at a time, and the line accepted only if the program's writer
// gives it back byte for byte.
bool ReferenceTsv(const std::string& line, ListedLine* out)
{
    // When there is no first tab, tab1 + 1 wraps to 0 and the second search finds none either, so
    // the test below covers both. The emptiness test must stay ahead of line.back(), which needs
    // at least one character.
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos || line.empty() || line.back() != '\n')
        return false;
    // The third field leaves out the closing line end, hence size - tab2 - 2. A third tab would
    // stay inside this field and be refused as a non-digit.
    const std::string fields[] = {line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                                  line.substr(tab2 + 1, line.size() - tab2 - 2)};
    KNumber values[3];
    for (int i = 0; i < 3; ++i)
        if (!DigitsOf(fields[i], &values[i]))
            return false;
    // The bound on the last two values also makes their casts to 32 bits lossless. K counts from
    // 1, so 0 is refused even though it is a number.
    if (values[0] == 0 || values[1] >= 1000000000 || values[2] >= 1000000000)
        return false;
    // Catches what the values alone can't show: a leading zero in K or a field with fewer than
    // nine digits reads as a fine number, but the writer gives back a different line.
    if (TsvLine(values[0], static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2])) != line)
        return false;
    *out = ListedLine{values[0], static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2]), true, 0, false};
    return true;
}

TEST(ListingFormat, TsvLinesReadBackAsWritten)
{
    const ListingFormat& tsv = *FindListingFormat("tsv");
    // A fixed seed, so that a failing edit comes up again on the next run.
    std::mt19937_64 random(104);
    // The place where K grows from 38 to 39 digits; the list holds both neighbours, just as it
    // holds 10^19 - 1 and 10^19, and the last 64-bit value with the one after it.
    const KNumber tenTo38 = torvane::make_uint128(0x4B3B4CA85A86C47Au, 0x098A224000000000u);
    std::vector<std::string> lines = {TsvLine(1, 0, 0), TsvLine(1, 123456789, 987654321),
                                      TsvLine(UINT64_MAX, 999999999, 1), TsvLine(10000000000000000000u, 5, 100000000),
                                      TsvLine(9999999999999999999u, 12, 999999999),
                                      TsvLine(KNumber{UINT64_MAX} + 1, 1, 2), TsvLine(KNumberMax, 999999999, 1),
                                      TsvLine(KNumberMax - 1, 3, 4), TsvLine(tenTo38, 5, 6), TsvLine(tenTo38 - 1, 7, 8)};
    for (int i = 0; i < 2000; ++i) {
        // K of every width, from one digit to 39.
        const KNumber wide = torvane::make_uint128(random(), random()) >> (random() % 128);
        lines.push_back(TsvLine(wide != 0 ? wide : 1, static_cast<uint32_t>(random() % 1000000000),
                                static_cast<uint32_t>(random() % 1000000000)));
    }
    // The 10 fixed and 2000 random lines get 10 edits each, 20100 verdicts in all, which the two
    // lower bounds after the loop are measured against.
    uint64_t accepted = 0, refused = 0;
    for (const std::string& line : lines) {
        ListedLine read;
        ASSERT_EQ(tsv.parse(line, &read), LineIs::Hit) << line;
        EXPECT_EQ(TsvLine(read.k, read.first9, read.last9), line);
        EXPECT_TRUE(read.digits);
        // Every single edit of the line: the parser and the reference agree
        // on whether it is a line, and on its values.
        for (int edit = 0; edit < 10; ++edit) {
            std::string edited = line;
            const size_t at = random() % edited.size();
            // The list has exactly 15 characters, so the modulus never picks the string's
            // terminating zero. Ten of them are digits, which keeps many edited lines valid; the
            // others hit separators and line ends.
            const char byte = "0123456789\t\n\r x"[random() % 15];
            // A replacement may put back the same byte, and a changed digit often gives another
            // valid line. That is why the test asks for agreement with the reference and not for a
            // refusal.
            switch (random() % 3) {
            case 0: edited[at] = byte; break;
            case 1: edited.erase(at, 1); break;
            default: edited.insert(at, 1, byte); break;
            }
            ListedLine got, expected;
            const bool reference = ReferenceTsv(edited, &expected);
            const LineIs is = tsv.parse(edited, &got);
            ASSERT_EQ(is == LineIs::Hit, reference) << '"' << edited << '"';
            // The values are compared only when both readers accept; after a refusal the contents
            // of the two results mean nothing here.
            if (reference) {
                EXPECT_EQ(got.k, expected.k);
                EXPECT_EQ(got.first9, expected.first9);
                EXPECT_EQ(got.last9, expected.last9);
                ++accepted;
            } else {
                ++refused;
            }
        }
    }
    // Both verdicts were tried many times.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(refused, 10000u);
    // The long numbers sit around the 128-bit limit: the one ending in 456 is 2^128, one past
    // KNumberMax, the next two are larger still, and the last is KNumberMax itself, wrong only by
    // its leading zero. The short ones each break one rule, such as a field of eight digits, a
    // sign, a CR or a second line end.
    for (const char* bad : {"", "\n", "01\t123456789\t123456789\n", "0\t123456789\t123456789\n",
                            "1\t12345678\t123456789\n",
                            "1\t123456789\t123456789\r\n", "1\t123456789\t123456789", "1 \t123456789\t123456789\n",
                            "1\t123456789\t123456789\n\n", "+1\t123456789\t123456789\n",
                            "340282366920938463463374607431768211456\t123456789\t123456789\n",
                            "999999999999999999999999999999999999999\t123456789\t123456789\n",
                            "1000000000000000000000000000000000000000\t123456789\t123456789\n",
                            "0340282366920938463463374607431768211455\t123456789\t123456789\n"}) {
        ListedLine read;
        EXPECT_EQ(tsv.parse(bad, &read), LineIs::Bad) << '"' << bad << '"';
    }
}

TEST(ListingFormat, ReportLinesReadBackAsWrittenWhateverTheirTicks)
{
    const ListingFormat& report = *FindListingFormat("report");
    // Ticks run from 0 to the largest 32-bit value and K up to the largest 128-bit one, so both
    // the shortest and the longest lines are read back.
    const struct {
        KNumber k;
        uint32_t first9, last9, ticks;
    } values[] = {{329468, 245681739, 352786941, 0},
                  {UINT64_MAX, 999999999, 100000000, UINT32_MAX},
                  {1, 0, 7, 12},
                  {KNumber{UINT64_MAX} + 1, 123456789, 987654321, 5},
                  {KNumberMax, 999999999, 999999999, UINT32_MAX}};
    for (const auto& v : values) {
        const std::string line = ReportLine(v.k, v.first9, v.last9, v.ticks);
        ListedLine read;
        ASSERT_EQ(report.parse(line, &read), LineIs::Hit) << line;
        EXPECT_EQ(read.k, v.k);
        EXPECT_EQ(read.first9, v.first9);
        EXPECT_EQ(read.last9, v.last9);
        // looksLike has to tell the formats apart, because the check uses such a guess in its
        // message when a listing of one format is checked as another.
        EXPECT_TRUE(report.looksLike(line));
        EXPECT_FALSE(FindListingFormat("tsv")->looksLike(line));
        // As tsv: no line of that format.
        EXPECT_EQ(FindListingFormat("tsv")->parse(line, &read), LineIs::Bad);
    }
    const std::string good = ReportLine(329468, 245681739, 352786941, 5);
    // Each entry breaks one thing in a good line that ends in CR LF: the CR dropped, the LF
    // dropped, a leading zero in K, a byte after the end, Ticks of 2^32 (one past 32 bits), and
    // ten digits in First9. The prefix up to K= is 12 characters and K has 6 digits, so substr(18)
    // starts right after K; likewise 17 is the 8 characters of the First9 label plus its nine
    // digits.
    for (const std::string& bad : {good.substr(0, good.size() - 2) + "\n", good.substr(0, good.size() - 1),
                                   "Fk Found! K=0329468" + good.substr(18), good + "x",
                                   good.substr(0, good.find("Ticks=") + 6) + "4294967296\r\n",
                                   good.substr(0, good.find("First9=\"") + 8) + "0245681739" +
                                       good.substr(good.find("First9=\"") + 17)}) {
        ListedLine read;
        EXPECT_EQ(report.parse(bad, &read), LineIs::Bad) << bad;
    }
    // An unknown name gives a null pointer and no default format, so callers that take a name from
    // outside must test for it.
    EXPECT_EQ(FindListingFormat("csv"), nullptr);
}

TEST(Record, TheProgramsRecordReadBackFieldByField)
{
    const std::string line = "{\"from\":1,\"below\":999999999,\"format\":\"tsv\",\"hits\":135,\"candidates\":378210,"
                             "\"sha256\":\"ab\",\"version\":\"0.4.0\",\"seconds\":0.031,\"bytes\":4655,"
                             "\"output\":\"hits \\\"1\\\"\\\\x.tsv\"}\n";
    Record record;
    std::string why;
    ASSERT_TRUE(record.Parse(line, &why)) << why;
    // Text must give the record back byte for byte, including the field order, the spelling of
    // 0.031 and the escapes in the output name.
    EXPECT_EQ(record.Text(), line);
    uint64_t value = 0;
    std::string text;
    ASSERT_TRUE(record.Number("below", &value));
    EXPECT_EQ(value, 999999999u);
    ASSERT_TRUE(record.String("output", &text));
    EXPECT_EQ(text, "hits \"1\"\\x.tsv");
    EXPECT_FALSE(record.Number("seconds", &value)) << "not a whole number";
    EXPECT_FALSE(record.Number("format", &value)) << "a string";
    EXPECT_FALSE(record.String("hits", &text)) << "a number";
    EXPECT_FALSE(record.Number("ends", &value)) << "none";
    // Setting a name that exists replaces its value where it stands, while a new name goes to the
    // end. The number is the largest 64-bit value, which must survive being written and read
    // without losing digits.
    record.SetNumber("hits", 18446744073709551615u);
    record.SetString("ends", "both");
    ASSERT_TRUE(record.Number("hits", &value));
    EXPECT_EQ(value, UINT64_MAX);
    EXPECT_EQ(record.Fields().back().first, "ends");
    EXPECT_EQ(record.Fields()[3].first, "hits") << "set in its place";

    // Names of every byte, through JsonString and back.
    std::string name;
    // Every byte from 1 to 255 in a row, so the name holds quotes, backslashes and control
    // characters that need escapes, and high bytes that do not form valid UTF-8. All of them must
    // come back unchanged.
    for (int c = 1; c < 256; ++c)
        name += static_cast<char>(c);
    Record named;
    ASSERT_TRUE(named.Parse("{\"output\":" + JsonString(name) + "}", &why)) << why;
    ASSERT_TRUE(named.String("output", &text));
    EXPECT_EQ(text, name);
    ASSERT_TRUE(named.Parse("{\"a\":\"\\u00e9\\ud83d\\ude00\\/\"}", &why)) << why;
    ASSERT_TRUE(named.String("a", &text));
    EXPECT_EQ(text, "\xc3\xa9\xf0\x9f\x98\x80/");

    // Beyond broken syntax, this refuses a name given twice, half a surrogate pair, and values
    // that are valid JSON but have no place in a record, which holds only strings and numbers:
    // true and a nested object.
    for (const char* bad : {"", "{", "[1]", "{\"a\":1,\"a\":2}", "{\"a\":true}", "{\"a\":1} x", "{\"a\":01}",
                            "{\"a\":1,}", "{a:1}", "{\"a\":\"\\q\"}", "{\"a\":\"\\ud83d\"}", "{\"a\":\"x}",
                            "{\"a\":-}", "{\"a\":1.}", "{\"a\":{}}"}) {
        Record r;
        EXPECT_FALSE(r.Parse(bad, &why)) << bad;
    }
    Record numbers;
    // All five are valid JSON numbers, so parsing succeeds; it is Number that refuses a to d. 1e3
    // is refused although its value is whole, since only plain digits count, and d is 2^64, one
    // past what the 64-bit result can hold.
    ASSERT_TRUE(numbers.Parse("{\"a\":-1,\"b\":1.5,\"c\":1e3,\"d\":18446744073709551616,\"e\":0}", &why)) << why;
    for (const char* key : {"a", "b", "c", "d"})
        EXPECT_FALSE(numbers.Number(key, &value)) << key;
    ASSERT_TRUE(numbers.Number("e", &value));
    EXPECT_EQ(value, 0u);
}

// A run's record read back: every field the run knows, in the order the
// records of every earlier version have them (--merge and tools read them
// by name, people and diffs by their order), "nth" only with --nth and
// "output" only with --output, without its folder.
TEST(Record, ARunsRecordHoldsItsRunInTheRecordsOrder)
{
    // The upper end is the largest 64-bit value, which a record passing its numbers through a
    // double would round.
    RunIdentity run{1000, 18446744073709551615u, OutputFormat::Bfile, "0.4.0", torvane::Ends::First};
    Written written;
    written.hits = 5;
    written.bytes = 60;
    written.seconds = 2.5;
    // The digest of these three bytes is the standard SHA-256 example value, so the sha256
    // expected below does not come from the code under test.
    written.digest.Add("abc", 3);
    for (const bool nth : {false, true})
        for (const char* output : {"", "folder/sub/hits.b", "hits.b"}) {
            // An nth of 0 and an empty output stand for options that were not given; their fields
            // must then be absent, not written as 0 or as an empty string.
            const Record record = RunRecord(run, written, output, nth ? 7 : 0, 123);
            Record read;
            std::string why;
            ASSERT_TRUE(read.Parse(record.Text(), &why)) << why;
            EXPECT_EQ(read.Text(), record.Text());
            std::vector<std::string> keys;
            for (const auto& field : read.Fields())
                keys.push_back(field.first);
            // Built in the order the fields must have, with the two optional names pushed at their
            // places, so a field that moves fails the comparison just as a missing one does.
            std::vector<std::string> expected = {"from", "below", "ends", "format"};
            if (nth)
                expected.push_back("nth");
            for (const char* key : {"hits", "candidates", "sha256", "version", "seconds", "bytes"})
                expected.push_back(key);
            if (*output != '\0')
                expected.push_back("output");
            EXPECT_EQ(keys, expected);
            // Shared by all the reads below, so each one tests the returned flag together with the
            // value; a failed read can't pass on what an earlier one left behind.
            KNumber value = 0;
            std::string text;
            EXPECT_TRUE(read.Number("from", &value) && value == 1000);
            EXPECT_TRUE(read.Number("below", &value) && value == UINT64_MAX);
            EXPECT_TRUE(read.String("ends", &text) && text == "first");
            EXPECT_TRUE(read.String("format", &text) && text == "bfile");
            // Compared with nth itself: without the option the read fails, both sides are false,
            // and the absence is checked by the same line.
            EXPECT_EQ(read.Number("nth", &value) && value == 7, nth);
            EXPECT_TRUE(read.Number("hits", &value) && value == 5);
            EXPECT_TRUE(read.Number("candidates", &value) && value == 123);
            EXPECT_TRUE(read.String("sha256", &text) &&
                        text == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
            EXPECT_TRUE(read.String("version", &text) && text == "0.4.0");
            // Seconds are no whole number, so Number would refuse them; the stored text is
            // compared instead, which also fixes the three decimals: 2.5 is written as 2.500.
            EXPECT_EQ(read.Find("seconds")->value, "2.500");
            EXPECT_TRUE(read.Number("bytes", &value) && value == 60);
            EXPECT_EQ(read.String("output", &text), *output != '\0');
            if (*output != '\0') {
                EXPECT_EQ(text, "hits.b");
            }
        }
}

// Owns a fresh temporary directory for one test and removes it with everything in it at the end of
// the scope. Pass it by reference: a copy's destructor would delete the directory while the
// original still uses it.
class Folder {
public:
    Folder()
    {
        // A writable array and not a literal, because mkdtemp replaces the X's in place with the
        // name it chose.
        char name[] = "/tmp/torvane-check-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf " + path_).c_str()); }
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string path = path_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the path is returned. Binary mode keeps CR and LF as given, and an existing
        // file of that name is replaced, which lets Check reuse one name for each listing.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    std::string path_;
};

// Writes the text to a file and runs the real check on it, so the tests cover reading the file as
// well as judging its lines. Each call overwrites the listing of the one before.
CheckResult Check(const Folder& folder, const std::string& text, uint64_t from, uint64_t below,
                  const char* format = "tsv")
{
    CheckRequest request;
    request.path = folder.Write("listing", text);
    request.range = {from, below};
    request.format = FindListingFormat(format);
    request.engine.threads = 1;
    // Asks for the file's SHA-256 too; the accepting test looks for its 64 hex digits in the
    // result.
    request.digest = true;
    return CheckListing(request);
}

// Splits a text into lines that keep their line ends, so that Joined gives the same bytes back.
// The text must be empty or end in a line end: without one, end + 1 would wrap to 0 and the walk
// would start over.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

TEST(Check, AcceptsEveryListingTheProgramWrites)
{
    Folder folder;
    // K = 329468 is a hit, so [1, 329468) stops just short of it and [329469, 329470) is the
    // single K after it. The others lie at the start, in the middle and at the upper end of the
    // 64-bit numbers.
    const struct {
        uint64_t from, below;
    } ranges[] = {{1, 2 * Block}, {1000000000000000000u, 1000000000000000000u + 2 * Block},
                  {UINT64_MAX - 2 * Block, UINT64_MAX}, {1, 329468}, {329469, 329470}};
    for (const auto& r : ranges) {
        for (const char* format : {"tsv", "report"}) {
            const std::string text = Listing(r.from, r.below, format);
            const CheckResult result = Check(folder, text, r.from, r.below, format);
            EXPECT_TRUE(result.ok) << format << " [" << r.from << ", " << r.below << "): " << result.message;
            EXPECT_EQ(result.hits, torvane::count_hits(r.from, r.below, 1));
            EXPECT_EQ(result.bytes, text.size());
            // Holds because tsv and report listings have nothing but hit lines, no heading and no
            // comments.
            EXPECT_EQ(result.lines, result.hits);
            EXPECT_EQ(result.sha256.size(), 64u);
        }
        // Shards, each by itself and joined, in any number.
        for (const uint64_t n : {2u, 7u}) {
            // Shards are numbered from 1 and follow one another without gap or overlap, so their
            // listings joined in order must pass as the listing of the whole range. Splitting a
            // range of one K by 7 leaves at least six shards without any K, and each must accept
            // an empty file.
            std::string joined;
            for (uint64_t i = 1; i <= n; ++i) {
                const KRange shard = ShardOf({r.from, r.below}, i, n);
                // Shard bounds are 128 bits wide; the low words lose nothing here, as each range
                // ends at or below the largest 64-bit value.
                const uint64_t from = torvane::low_word(shard.from), below = torvane::low_word(shard.below);
                const std::string text = Listing(from, below);
                joined += text;
                const CheckResult result = Check(folder, text, from, below);
                EXPECT_TRUE(result.ok) << "shard " << i << "/" << n << ": " << result.message;
            }
            const CheckResult result = Check(folder, joined, r.from, r.below);
            EXPECT_TRUE(result.ok) << n << " shards joined: " << result.message;
        }
    }
    // Hits exist: a range without any has the empty file as its listing,
    // and no other.
    EXPECT_FALSE(Check(folder, "", 1, 329469).ok);
}

// One row of the fault table: a faulty text and what the check must say of it. An empty kind
// leaves the kind of fault open, and an empty says is found in any message, so such a row fixes
// little more than the line.
struct Fault {
    const char* what;
    std::string text;
    uint64_t line;
    const char* kind;
    const char* says; // a part of the message
};

TEST(Check, RefusesEachKindOfFaultAtItsLine)
{
    Folder folder;
    const uint64_t from = 1, below = 2 * Block;
    const std::string text = Listing(from, below);
    const std::vector<std::string> lines = Lines(text);
    const uint64_t n = lines.size();
    ASSERT_GT(n, 100u);
    // Edits a copy of the good lines, so each row of the table starts from the correct listing and
    // holds a single fault.
    const auto with = [&](const std::function<void(std::vector<std::string>&)>& edit) {
        std::vector<std::string> edited = lines;
        edit(edited);
        return Joined(edited);
    };
    // Always changes the digit and never makes it 0: 4 becomes 5 and 9 becomes 1. Changing the
    // first digit of K therefore can't produce a leading zero, which would be a malformed line and
    // not a wrong K.
    const auto digit = [](std::string line, size_t at) {
        line[at] = line[at] == '9' ? '1' : static_cast<char>(line[at] + 1);
        return line;
    };
    // Offsets are counted from the tab after K in the fifth line: tab - 1 is K's last digit, tab +
    // 1 to tab + 9 are First9, and tab + 11 to tab + 19 are Last9.
    const size_t tab = lines[4].find('\t');
    const std::string beyond = Lines(Listing(below, below + Block)).front();
    const Fault faults[] = {
        {"a digit of First9", with([&](auto& l) { l[4] = digit(l[4], tab + 3); }), 5, "wrong digits", "First9"},
        {"a digit of Last9", with([&](auto& l) { l[4] = digit(l[4], tab + 14); }), 5, "wrong digits", "Last9"},
        {"the last digit of K", with([&](auto& l) { l[4] = digit(l[4], tab - 1); }), 5, "not a hit", "F(K) begins"},
        {"the first digit of K", with([&](auto& l) { l[4] = digit(l[4], 0); }), 5, "", ""},
        {"a line deleted", with([&](auto& l) { l.erase(l.begin() + 4); }), 5, "missing hits", "1 hit between"},
        {"the first line deleted", with([&](auto& l) { l.erase(l.begin()); }), 1, "missing hits", "range's start"},
        {"the last line deleted", with([&](auto& l) { l.pop_back(); }), n, "missing hits", "1 more hit follows"},
        {"a line twice", with([&](auto& l) { l.insert(l.begin() + 4, l[4]); }), 6, "out of order", "again"},
        {"two lines swapped", with([&](auto& l) { std::swap(l[4], l[5]); }), 5, "missing hits", "1 hit between"},
        {"a line of the next range", with([&](auto& l) { l.push_back(beyond); }), n + 1, "extra line", "past"},
        {"a line of another range in the middle", with([&](auto& l) { l.insert(l.begin() + 9, beyond); }), 10,
         "extra line", "past"},
        {"the last line cut", text.substr(0, text.size() - 1), n, "cut short", "before its line end"},
        {"the last line cut in K", text.substr(0, text.size() - lines.back().size() + 3), n, "cut short", ""},
        {"an empty file", "", 1, "missing hits", "the file has no hits"},
        {"garbage bytes", with([&](auto& l) { l[6] = std::string("\x00\xff garbage\n", 11); }), 7, "malformed",
         "\\x00\\xff"},
        {"garbage without a line end", with([&](auto& l) { l[6] = std::string(2000, 'x'); }), 7, "malformed",
         "no line end"},
        {"an empty line", with([&](auto& l) { l.insert(l.begin() + 2, "\n"); }), 3, "malformed", ""},
        {"CR LF", with([&](auto& l) { l[2] = l[2].substr(0, l[2].size() - 1) + "\r\n"; }), 3, "malformed", ""},
        {"a report listing", Listing(from, below, "report"), 1, "malformed", "looks like a report line"},
    };
    for (const Fault& fault : faults) {
        const CheckResult result = Check(folder, fault.text, from, below);
        EXPECT_FALSE(result.ok) << fault.what;
        EXPECT_EQ(result.line, fault.line) << fault.what << ": " << result.message;
        if (*fault.kind != '\0') {
            EXPECT_EQ(result.fault, fault.kind) << fault.what << ": " << result.message;
        }
        EXPECT_NE(result.message.find(fault.says), std::string::npos) << fault.what << ": " << result.message;
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // each message opens with its line number and kind of fault.
        EXPECT_EQ(result.message.rfind("line " + std::to_string(fault.line) + ": " + result.fault + ": ", 0), 0u)
            << result.message;
    }
    // The listing of a range checked as that of a range starting after its
    // first hit: that line is below the start.
    const CheckResult result = Check(folder, text, torvane::hits(from, below, 1).front().k + 1, below);
    EXPECT_EQ(result.fault, "outside the range") << result.message;
    EXPECT_EQ(result.line, 1u);
    // What is not a fault: a report listing's Ticks are its own.
    std::string report = Listing(from, below, "report");
    // Turns the first line's 17 into 99, the same length, so nothing but the value changes. The
    // check can't recompute Ticks and must not refuse them.
    report.replace(report.find("Ticks=") + 6, 2, "99");
    EXPECT_TRUE(Check(folder, report, from, below, "report").ok);
}

// b-files number their hits from K = 1, whatever the range: a listing of
// a range that starts later is right only with the hits below it counted
// in (here by listing them where that is cheap, else by the lattice's
// count), and is judged so from its first line (the check knows that
// count before it reads any); its '#' lines come only at its head and hold
// only printable ASCII.
TEST(Check, BfilesAreRightOnlyNumberedFromKOneAndCommentedOnlyAtTheirHead)
{
    Folder folder;
    const struct {
        torvane::Ends ends;
        uint64_t from, below;
    } ranges[] = {{torvane::Ends::Both, 1, 2 * Block},
                  {torvane::Ends::First, 1, 1000000},
                  {torvane::Ends::First, 5000, 1000000},
                  {torvane::Ends::Both, 329469, 3 * Block},
                  {torvane::Ends::Both, 1000000000000000000u, 1000000000000000000u + 2 * Block},
                  {torvane::Ends::First, 1000000000000000000u, 1000000000000000000u + 1000000},
                  {torvane::Ends::Last, UINT64_MAX - 20000000, UINT64_MAX}};
    for (const auto& r : ranges) {
        torvane::Options engine;
        engine.threads = 2;
        engine.ends = r.ends;
        // The number of hits below the range, which the first line's n must continue: for both
        // ends from 329469 on, the one hit below is K = 329468, so a right listing starts at n =
        // 2.
        const uint64_t before = r.from <= 1000000 ? torvane::hits(1, r.from, engine).size()
                                                  : torvane::count_hits(1, r.from, engine);
        const std::vector<torvane::Hit> hits = torvane::hits(r.from, r.below, engine);
        ASSERT_GT(hits.size(), 2u);
        // Numbers the hits from base + 1. With base equal to before the listing is right, before +
        // 1 is off by one, and 0 numbers from 1 as if the range started at K = 1.
        const auto bfile = [&](uint64_t base) {
            std::string text;
            for (size_t i = 0; i < hits.size(); ++i)
                text += std::to_string(base + i + 1) + " " + std::to_string(hits[i].k) + "\n";
            return text;
        };
        const auto check = [&](const std::string& text) {
            CheckRequest request;
            request.path = folder.Write("listing", text);
            request.range = {r.from, r.below};
            request.format = FindListingFormat("bfile");
            // The same engine options that found the hits, so the check looks for hits of the same
            // ends; with other ends, right listings would be refused.
            request.engine = engine;
            return CheckListing(request);
        };
        const std::string name = "[" + std::to_string(r.from) + ", " + std::to_string(r.below) + ")";
        const std::string right = bfile(before);
        const CheckResult result = check(right);
        EXPECT_TRUE(result.ok) << name << ": " << result.message;
        EXPECT_EQ(result.hits, hits.size()) << name;
        EXPECT_TRUE(check("# A112516\n#\n" + right).ok) << name;
        const size_t second = right.find('\n') + 1;
        // The second row gets an empty text when no hit lies below the range, because the listing
        // is then the right one and the loop skips it. The last row gives its length, 4, since its
        // second byte is zero.
        const struct {
            std::string text;
            uint64_t line;
            std::string says;
        } faults[] = {
            {bfile(before + 1), 1, "wrong n: K=" + std::to_string(hits[0].k) + ": n is " + std::to_string(before + 2) +
                                       ", want " + std::to_string(before + 1)},
            {bfile(0), 1, r.from == 1 || before == 0 ? "" : "wrong n"},
            {right.substr(0, second) + "# a comment\n" + right.substr(second), 2, "after the hits' lines began"},
            {std::string("# \x1b[2J\r\n") + right, 1, "not printable ASCII"},
            {std::string("#\x00\xff\n", 4) + right, 1, "not printable ASCII"},
        };
        for (const auto& fault : faults) {
            if (fault.says.empty())
                continue; // numbered from 1 is right from K = 1
            const CheckResult wrong = check(fault.text);
            EXPECT_FALSE(wrong.ok) << name << ": " << fault.says;
            EXPECT_EQ(wrong.line, fault.line) << name << ": " << wrong.message;
            EXPECT_NE(wrong.message.find(fault.says), std::string::npos) << name << ": " << wrong.message;
        }
    }
}

// The lines (counted from 1) each byte is on, and where each line starts.
std::vector<size_t> LineStarts(const std::string& text)
{
    std::vector<size_t> starts;
    // Steps to just past each line end, so the text must end in one; otherwise the search fails
    // and at wraps back to 0.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        starts.push_back(at);
    return starts;
}

uint64_t LineOf(const std::vector<size_t>& starts, size_t offset)
{
    // Counts the starts at or before the offset, which is the line number from 1. With starts 0,
    // 30 and 60, offset 29 (the first line's own line end) gives 1 and offset 30 gives 2.
    return static_cast<uint64_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
}

// Any single edit of a listing is refused, and the check names the line
// the edit touched: a byte changed, deleted or added, a line deleted,
// repeated or swapped with another, the file cut anywhere.
TEST(Check, AThousandRandomSingleEditsAreEachRefusedAtTheLineTheyTouch)
{
    Folder folder;
    const uint64_t from = 1, below = 2 * Block;
    const std::string text = Listing(from, below);
    const std::vector<size_t> starts = LineStarts(text);
    const std::vector<std::string> lines = Lines(text);
    const uint64_t n = lines.size();
    std::mt19937_64 random(22);
    // One draw in four is any byte at all; the rest come from the 16 listed ones, which are
    // likelier to make a line that still looks right. The modulus of 16 leaves out the array's
    // terminating zero.
    const auto byte = [&] {
        const char bytes[] = "0123456789\t\n\r x\xff";
        return random() % 4 == 0 ? static_cast<char>(random() % 256) : bytes[random() % 16];
    };
    int kinds[7] = {};
    // Sanitized builds run much slower, so they make fewer edits; the smaller bound at the end
    // matches.
    const int edits = torvane::test::Sanitized ? 150 : 1000;
    for (int i = 0; i < edits; ++i) {
        std::string edited = text;
        uint64_t line = 0;
        const int kind = static_cast<int>(random() % 7);
        const size_t at = random() % text.size();
        const uint64_t a = random() % n, b = random() % n;
        std::string what;
        switch (kind) {
        case 0: {
            // Draws again until the byte differs, as writing the same byte would leave a correct
            // listing that the check rightly accepts.
            char c = byte();
            while (c == edited[at])
                c = byte();
            edited[at] = c;
            line = LineOf(starts, at);
            what = "byte " + std::to_string(at) + " changed";
            break;
        }
        case 1:
            edited.erase(at, 1);
            // The starts are those of the unedited text, which still hold, since a line's start
            // lies at or before the edited byte. Deleting a line end joins the next line to this
            // one, and the fault is still on this line.
            line = LineOf(starts, at);
            what = "byte " + std::to_string(at) + " deleted";
            break;
        case 2: {
            // One more position than there are bytes, so the new byte can also come after the last
            // line end, where it begins a line n + 1.
            const size_t where = random() % (text.size() + 1);
            const char c = byte();
            edited.insert(where, 1, c);
            line = where == text.size() ? n + 1 : LineOf(starts, where);
            // A line end just before another ends that line as it was:
            // what follows is an empty line.
            if (c == '\n' && where < text.size() && text[where] == '\n')
                ++line;
            what = "a byte added at " + std::to_string(where);
            break;
        }
        case 3:
            edited.erase(starts[a], lines[a].size());
            // The line after the deleted one moves into its place and shows the gap there; if it
            // was the last, the file ends where line a + 1 should be.
            line = a + 1;
            what = "line " + std::to_string(a + 1) + " deleted";
            break;
        case 4:
            edited.insert(starts[a], lines[a]);
            // The copy goes in before the original, at line a + 1, where it is correct; the second
            // of the pair is the one out of order.
            line = a + 2;
            what = "line " + std::to_string(a + 1) + " repeated";
            break;
        case 5: {
            // Swapping a line with itself is no edit. The round is skipped before it is counted,
            // so the totals hold only real edits.
            if (a == b)
                continue;
            std::vector<std::string> swapped = lines;
            std::swap(swapped[a], swapped[b]);
            edited = Joined(swapped);
            // The earlier of the two places now holds a hit from further on, so the hits between
            // are missing there, before the check reaches the later place.
            line = std::min(a, b) + 1;
            what = "lines " + std::to_string(a + 1) + " and " + std::to_string(b + 1) + " swapped";
            break;
        }
        default:
            // Always cuts at least one byte, because at is less than the size. A cut exactly at a
            // line's start leaves whole lines only, and the fault is then that the line which
            // began there is missing.
            edited.resize(at);
            line = LineOf(starts, at);
            what = "cut after " + std::to_string(at) + " bytes";
            break;
        }
        ++kinds[kind];
        const CheckResult result = Check(folder, edited, from, below);
        ASSERT_FALSE(result.ok) << what;
        EXPECT_EQ(result.line, line) << what << ": " << result.message;
    }
    // Guards against a test that seldom tries some kind of edit: 1000 draws over seven kinds give
    // about 142 each, and 150 give about 21.
    for (const int count : kinds)
        EXPECT_GT(count, torvane::test::Sanitized ? 10 : 100);
}

} // namespace
