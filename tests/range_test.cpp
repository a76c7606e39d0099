// torvane-range in process: its command line, its numbers and names, the
// certification of first nine digits against the MPFR oracle, and its hits
// against an independent oracle over every candidate of ranges beyond the
// program's, cut at block edges and at the top of the 64-bit range, on one
// thread and on several.
#include "candidates.h"
#include "certify.h"
#include "fibonacci_mod.h"
#include "hit_fixture.h"
#include "hits.h"
#include "mpfr_oracle.h"
#include "options.h"
#include "lines.h"
#include "block_walk.h"
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace torvane::detail;
using namespace torvane::range;

namespace {
using torvane::Hit;

// The period of the last nine digits, by which the ranges below are placed: their edges are
// multiples of it, or lie a known distance from one.
constexpr uint64_t Block = LastNinePeriod;

struct Parsed {
    bool ok;
    RangeOptions options;
    std::string error;
};

// Puts a program name in front, as in a real argument vector, and hands over the arguments without
// a closing null pointer: the count alone tells ParseOptions where they end. On a refusal `error`
// holds the message the tests compare.
Parsed Parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "torvane-range");
    Parsed parsed{};
    parsed.ok = ParseOptions(static_cast<int>(args.size()), args.data(), &parsed.options, &parsed.error);
    return parsed;
}

// KNumber from its two 64-bit words, for the tables below.
constexpr KNumber Words(uint64_t high, uint64_t low)
{
    // The high word weighs 2^64: Words(1, 0) is 2^64, and Words(5, 0x6BC75E2D63100000) is 10^20.
    return torvane::make_uint128(high, low);
}

// The form held here is one term (digits, digits e digits, or digits ^ digits), then at most one +
// or - with plain digits after it. What does not have that form is NotANumber; what has it but
// does not fit in 128 bits, or falls below zero, is OutOfRange.
TEST(ParseNumber, DecimalPowersAndDifferences)
{
    constexpr Number Ok = Number::Ok, Nan = Number::NotANumber, Out = Number::OutOfRange;
    // The values past 2^64 from Python's own integers: 3**80, 10**30,
    // 7**45, 34 * 10**37.
    const KNumber threeTo80 = Words(0x6F32F1EF8B18A2BCu, 0x3CEA59789C79D441u);
    const KNumber tenTo30 = Words(0x0000000C9F2C9CD0u, 0x4674EDEA40000000u);
    const KNumber sevenTo45 = Words(0x5080C7B7D0E31BA7u, 0x5911A67DDD3D35E7u);
    const KNumber e37times34 = Words(0xFFC99E3C66FD68D2u, 0x206F414000000000u);
    // The range is judged on the result where a difference is taken: 2^128-1 is accepted though
    // 2^128 alone is not, and 2^128-0 is still refused. Huge exponents are no error by themselves:
    // 1^N is 1 and 0eN is 0 however long N is, while 2^N is out of range.
    struct {
        const char* text;
        Number result;
        KNumber value;
    } const cases[] = {
        {"1", Ok, 1},
        {"999999999", Ok, 999999999},
        {"1e12", Ok, 1000000000000},
        {"25e9", Ok, 25000000000},
        {"1E3", Ok, 1000},
        {"0", Ok, 0},
        {"0e99999999999999999999", Ok, 0},
        {"18446744073709551615", Ok, UINT64_MAX},
        {"18446744073709551616", Ok, Words(1, 0)},
        {"18e18", Ok, 18000000000000000000u},
        {"1e20", Ok, Words(5, 0x6BC75E2D63100000u)},
        {"340282366920938463463374607431768211455", Ok, KNumberMax},
        {"000340282366920938463463374607431768211455", Ok, KNumberMax},
        {"340282366920938463463374607431768211456", Out, 0},
        {"999999999999999999999999999999999999999999", Out, 0},
        {"1e38", Ok, Words(0x4B3B4CA85A86C47Au, 0x098A224000000000u)},
        {"34e37", Ok, e37times34},
        {"35e37", Out, 0},
        {"1e39", Out, 0},
        {"1e99999999999999999999", Out, 0},
        {"1e999999999999999999999999999999999999999999", Out, 0},
        {"2^64", Ok, Words(1, 0)},
        {"2^64-1", Ok, UINT64_MAX},
        {"2^127", Ok, Words(0x8000000000000000u, 0)},
        {"2^128-1", Ok, KNumberMax},
        {"2^128", Out, 0},
        {"2^128-0", Out, 0},
        {"2^129-340282366920938463463374607431768211455", Out, 0},
        {"2^128-340282366920938463463374607431768211456", Ok, 0},
        {"340282366920938463463374607431768211456-1", Ok, KNumberMax},
        {"10^30", Ok, tenTo30},
        {"1e30", Ok, tenTo30},
        {"3^80", Ok, threeTo80},
        {"3^81", Out, 0},
        {"7^45", Ok, sevenTo45},
        {"18446744073709551616^1", Ok, Words(1, 0)},
        {"18446744073709551616^2", Out, 0},
        {"18446744073709551615^2", Ok, Words(0xFFFFFFFFFFFFFFFEu, 1)},
        {"4294967296^3", Ok, Words(0x100000000u, 0)},
        {"4294967296^4", Out, 0},
        {"4294967296^4-1", Ok, KNumberMax},
        {"0^0", Ok, 1},
        {"5^0", Ok, 1},
        {"0^7", Ok, 0},
        {"1^99999999999999999999999999999999999999999999", Ok, 1},
        {"0^99999999999999999999999999999999999999999999", Ok, 0},
        {"2^99999999999999999999999999999999999999999999", Out, 0},
        {"1e9-1", Ok, 999999999},
        {"2^100+10000000", Ok, Words(0x1000000000u, 10000000)},
        {"1e19+1e19", Nan, 0},
        {"18446744073709551615+1", Ok, Words(1, 0)},
        {"2^128-2+1", Nan, 0},
        {"2^127+170141183460469231731687303715884105727", Ok, KNumberMax},
        {"2^127+170141183460469231731687303715884105728", Out, 0},
        {"340282366920938463463374607431768211455+0", Ok, KNumberMax},
        {"2^128+0", Out, 0},
        {"0+0", Ok, 0},
        {"2^64+-1", Nan, 0},
        {"2^64-+1", Nan, 0},
        {"10-10", Ok, 0},
        {"1-2", Out, 0},
        {"2^3-9", Out, 0},
        {"", Nan, 0},
        {"x", Nan, 0},
        {"-1", Nan, 0},
        {"1.5e9", Nan, 0},
        {"1e", Nan, 0},
        {"e9", Nan, 0},
        {"2^", Nan, 0},
        {"^2", Nan, 0},
        {"2^-1", Nan, 0},
        {"2^64-1-1", Nan, 0},
        {"2^64-", Nan, 0},
        {"2^64-2^3", Nan, 0},
        {"2^64-1e3", Nan, 0},
        {"1e3^2", Nan, 0},
        {"2^3^2", Nan, 0},
        {"2 ^ 3", Nan, 0},
        {"2^64 - 1", Nan, 0},
        {" 1", Nan, 0},
        {"+1", Nan, 0},
        {"0x10", Nan, 0},
        {"99999999999999999999x", Nan, 0},
    };
    for (const auto& c : cases) {
        // Any value no successful case expects would do: it shows whether a refused text wrote to
        // the output.
        KNumber value = 7;
        EXPECT_EQ(ParseNumber(c.text, &value), c.result) << "'" << c.text << "'";
        if (c.result == Ok) {
            EXPECT_EQ(KText(value), KText(c.value)) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(KText(value), "7") << "'" << c.text << "': a number refused leaves the value as it was";
        }
    }
    // Every power of two and of ten that fits, and each less one, against
    // the value made by doubling or by ten times.
    KNumber power = 1;
    // The power doubles along with e, and the shift after e = 127 drops its one bit, when the loop
    // is over. At e = 0 the text 2^0-1 is 0, a good number here: that K starts at 1 is a rule of
    // the options, not of ParseNumber.
    for (int e = 0; e < 128; ++e, power <<= 1) {
        KNumber value = 0;
        const std::string text = "2^" + std::to_string(e);
        ASSERT_EQ(ParseNumber(text, &value), Ok) << text;
        EXPECT_EQ(KText(value), KText(power)) << text;
        ASSERT_EQ(ParseNumber(text + "-1", &value), Ok) << text << "-1";
        EXPECT_EQ(KText(value), KText(power - 1)) << text << "-1";
    }
    // 10^38 is the last power of ten below 2^128, about 3.4 * 10^38. The multiplication after it
    // wraps, but its result is never used.
    power = 1;
    for (int e = 0; e <= 38; ++e, power *= 10) {
        for (const std::string& text : {"10^" + std::to_string(e), "1e" + std::to_string(e)}) {
            KNumber value = 0;
            ASSERT_EQ(ParseNumber(text, &value), Ok) << text;
            EXPECT_EQ(KText(value), KText(power)) << text;
        }
    }
}

// A value may follow its option as the next argument or after an equals sign, and both spellings
// are mixed here. The options that are not given must keep their defaults, which the empty command
// line shows.
TEST(ParseOptions, GoodCommandLines)
{
    Parsed p = Parse({});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.from, 1u);
    EXPECT_EQ(p.options.below, SearchLimit);
    // 0 stands for no --threads at all: given as a value, 0 is refused, so the two cannot be
    // confused. --nth keeps the same rule.
    EXPECT_EQ(p.options.threads, 0u);
    EXPECT_EQ(p.options.format, OutputFormat::Tsv);
    EXPECT_FALSE(p.options.quiet);

    p = Parse({"--from", "1e12", "--below=25e11", "--threads", "3", "--format=report", "--quiet"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.from, 1000000000000u);
    EXPECT_EQ(p.options.below, 2500000000000u);
    EXPECT_EQ(p.options.threads, 3u);
    EXPECT_EQ(p.options.format, OutputFormat::Report);
    EXPECT_TRUE(p.options.quiet);

    p = Parse({"--output", "hits.tsv", "--record=run.json", "--shard", "7/1000", "--count", "--method=walk"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.output, "hits.tsv");
    EXPECT_EQ(p.options.record, "run.json");
    EXPECT_EQ(p.options.shard, 7u);
    EXPECT_EQ(p.options.shards, 1000u);
    EXPECT_TRUE(p.options.count);
    EXPECT_EQ(p.options.road, torvane::Road::Walk);

    // Each Parse starts from fresh options, so nothing of the command line above carries over to
    // these.
    EXPECT_EQ(Parse({}).options.ends, torvane::Ends::Both);
    EXPECT_EQ(Parse({}).options.nth, 0u);
    p = Parse({"--ends", "first", "--nth=25", "--format", "bfile"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.ends, torvane::Ends::First);
    EXPECT_EQ(p.options.nth, 25u);
    EXPECT_EQ(p.options.format, OutputFormat::Bfile);
    EXPECT_EQ(Parse({"--ends=last"}).options.ends, torvane::Ends::Last);
    // An option given twice is no error: the later one holds.
    EXPECT_EQ(Parse({"--ends", "first", "--ends", "both"}).options.ends, torvane::Ends::Both);
    // --nth goes with --record, though not with --output or --count, which the error table below
    // refuses.
    EXPECT_EQ(Parse({"--nth", "1e18", "--record", "r.json"}).options.nth, 1000000000000000000u);

    // `below` is itself outside the range, so the largest 64-bit value as --below leaves that K
    // out.
    p = Parse({"--from", "18446744073709000000", "--below", "18446744073709551615"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.below, UINT64_MAX);
    p = Parse({"--from", "2^64-1", "--below=2^128-1", "--nth", "1e30"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.from, UINT64_MAX);
    EXPECT_EQ(p.options.below, KNumberMax);
    EXPECT_EQ(KText(p.options.nth), "1000000000000000000000000000000");
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_TRUE(Parse({"--version"}).options.version);
}

// The messages are compared whole, so a change of wording anywhere in them must be made here too.
TEST(ParseOptions, EveryUsageErrorNamesItsArgument)
{
    // A refused value is quoted as it was typed: '2^0-1', not the 0 it comes to. The empty-range
    // message gives the numbers as evaluated instead, so 2e9 appears as 2000000000, beside the
    // default upper end when --below is absent. --nth with --count gives one message in either
    // order.
    struct {
        std::vector<const char*> args;
        const char* error;
    } const cases[] = {
        {{"--frm", "5"}, "unknown option: '--frm'"},
        {{"5"}, "unknown option: '5'"},
        {{"-h"}, "unknown option: '-h'"},
        {{"--below"}, "--below: missing value"},
        {{"--from", "1", "--threads"}, "--threads: missing value"},
        {{"--below", "x"}, "--below: not a number: 'x'"},
        {{"--from", "-3"}, "--from: not a number: '-3'"},
        {{"--from", "1.5e9"}, "--from: not a number: '1.5e9'"},
        {{"--below", "340282366920938463463374607431768211456"},
         "--below: out of range: '340282366920938463463374607431768211456'"},
        {{"--below", "1e39"}, "--below: out of range: '1e39'"},
        {{"--below", "2^128"}, "--below: out of range: '2^128'"},
        {{"--from", "2^64-2^3"}, "--from: not a number: '2^64-2^3'"},
        {{"--from", "1-2"}, "--from: out of range: '1-2'"},
        {{"--from", "2^0-1"}, "--from: out of range (at least 1): '2^0-1'"},
        {{"--from", "0"}, "--from: out of range (at least 1): '0'"},
        {{"--threads", "0"}, "--threads: out of range (1 to 1024): '0'"},
        {{"--threads", "1025"}, "--threads: out of range (1 to 1024): '1025'"},
        {{"--format", "csv"}, "--format: not a format (tsv, report or bfile): 'csv'"},
        {{"--quiet=yes"}, "--quiet: takes no value"},
        {{"--bogus=5"}, "unknown option: '--bogus=5'"},
        {{"--thr=2"}, "unknown option: '--thr=2'"},
        {{"--shard", "3/2"}, "--shard: out of range (1 <= I <= N): '3/2'"},
        {{"--shard", "0/4"}, "--shard: out of range (1 <= I <= N): '0/4'"},
        {{"--shard", "2"}, "--shard: not I/N: '2'"},
        {{"--shard=1/x"}, "--shard: not I/N: '1/x'"},
        {{"--output="}, "--output: an empty file name"},
        {{"--method", "fast"}, "--method: not a method (auto, walk or lattice): 'fast'"},
        {{"--ends", "middle"}, "--ends: not an ends (both, first or last): 'middle'"},
        {{"--ends="}, "--ends: not an ends (both, first or last): ''"},
        {{"--ends"}, "--ends: missing value"},
        {{"--nth", "0"}, "--nth: out of range (at least 1): '0'"},
        {{"--nth", "x"}, "--nth: not a number: 'x'"},
        {{"--nth", "1e39"}, "--nth: out of range: '1e39'"},
        {{"--nth", "2^128"}, "--nth: out of range: '2^128'"},
        {{"--nth", "5", "--count"}, "--nth: not with --count (it prints the N-th hit's line, not a number)"},
        {{"--count", "--nth", "5"}, "--nth: not with --count (it prints the N-th hit's line, not a number)"},
        {{"--nth", "5", "--output", "x.tsv"}, "--nth: not with --output (its one line goes to standard output)"},
        {{"--from", "10", "--below", "10"}, "the range is empty: --from 10 is not below --below 10"},
        {{"--from", "2e9"}, "the range is empty: --from 2000000000 is not below --below 999999999"},
        {{"--from", "2^64", "--below", "2^64"},
         "the range is empty: --from 18446744073709551616 is not below --below 18446744073709551616"},
        {{"--count", "--from", "2^64", "--below", "2^65", "--shard", "1/18446744073709551616"},
         "--shard: N at most 18446744073709551615 for a --count past 2^64 (its parts are of the count's units): "
         "'1/18446744073709551616'"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

// The decimal digits of a KNumber a digit at a time, by division by ten: an
// oracle for KText, which writes 19 digits at a time.
std::string DigitByDigit(KNumber value)
{
    // The remainders come lowest digit first, so each goes in front: 120 gives 0, then 20, then
    // 120. The loop tests after its body, so that zero is written as one digit and not as an empty
    // text.
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return text;
}

// K and counts as text and back: KText against printf's %llu below 2^64
// and against the digits one at a time everywhere, ParsePlainNumber taking
// back exactly what KText writes and nothing else a reader might take,
// ReadNumberAt stopping at the first byte that is not a digit.
TEST(Numbers, WrittenAsPrintfDoesAndReadBackOnlyInThatForm)
{
    std::vector<KNumber> values = {0, 1, 9, 10, 99, 100, 999999999, 1000000000, K64Max - 1, K64Max, K64Max + 1,
                                   KNumberMax / 10, KNumberMax - 1, KNumberMax};
    // The bound is a tenth of the largest value, so that multiplying by ten never wraps; the last
    // power taken is 10^37. Each power brings its two neighbours, since the number of digits
    // changes between 10^n - 1 and 10^n, as do the 19-digit groups KText writes.
    for (KNumber power = 1; power <= KNumberMax / 10; power *= 10) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power + 1);
    }
    // Ends when the shift pushes the only set bit out of 128 bits and leaves zero.
    for (KNumber power = 1; power != 0; power <<= 1) {
        values.push_back(power - 1);
        values.push_back(power);
    }
    // Pseudorandom values from a recurrence modulo 2^128, the same on every run. The right shift
    // by 0 to 127 places spreads them over every length, down to a single bit. `i` is a KNumber
    // too, declared with x, hence the cast for the shift count.
    for (KNumber x = 0x9E3779B97F4A7C15u, i = 0; i < 2000; ++i, x = x * 6364136223846793005u + 1442695040888963407u)
        values.push_back((x * x + (x << 64)) >> static_cast<int>(i % 128));
    for (const KNumber value : values) {
        const std::string oracle = DigitByDigit(value);
        ASSERT_EQ(KText(value), oracle);
        // printf has no conversion for 128 bits, so it can serve as the second oracle only this
        // far.
        if (value <= K64Max) {
            char printed[32];
            std::snprintf(printed, sizeof printed, "%llu", static_cast<unsigned long long>(value));
            ASSERT_EQ(KText(value), printed);
        }
        char line[torvane::report::MaxLineLength];
        // The same digits written into a line's buffer; the return value tells the string where
        // they end.
        ASSERT_EQ(std::string(line, torvane::report::WriteWideDecimal(line, value)), oracle);
        // Every bit differs from the value's, so a parse that reported success without storing
        // anything would be caught by the comparison.
        KNumber read = ~value;
        ASSERT_TRUE(ParsePlainNumber(KText(value), &read)) << oracle;
        ASSERT_EQ(read, value) << oracle;
        // Spelt any other way, the same value is no plain number.
        for (const char* before : {"0", "+", " ", "-", ""})
            for (const char* after : {"", " ", "x", "\n"}) {
                // Five beginnings by four endings make 20 spellings. The one with both empty is
                // the plain form itself, which the test below leaves out; for 5 the others include
                // "05", "+5" and "5x".
                std::string other(before);
                other.append(oracle).append(after);
                if (other != oracle) {
                    EXPECT_FALSE(ParsePlainNumber(other, &read)) << "'" << other << "'";
                }
            }
    }
    KNumber value = 7;
    // 1e3 and 2^3 are numbers to ParseNumber but not here: a plain number has one spelling only,
    // so no shorthand is accepted.
    for (const char* bad : {"", "340282366920938463463374607431768211456", "999999999999999999999999999999999999999",
                            "1e3", "2^3", "0x10", "1.0"})
        EXPECT_FALSE(ParsePlainNumber(std::string(bad), &value)) << "'" << bad << "'";
    EXPECT_EQ(value, 7u) << "a text that is refused leaves the value as it was";

    // On success the position moves just past the last digit: from 2 in "K=123, x" it goes to 5.
    // On failure it stays where it was, even for 2^128, where 39 digits stand before it is known
    // not to fit. Leading zeros are taken here, unlike in ParsePlainNumber: 0042 is 42.
    const struct {
        const char* text;
        size_t from;
        bool ok;
        KNumber value;
        size_t after;
    } reads[] = {
        {"K=123, x", 2, true, 123, 5},     {"0042\"", 0, true, 42, 4},
        {"12", 2, false, 0, 2},            {"x12", 0, false, 0, 0},
        {"18446744073709551615 ", 0, true, K64Max, 20},
        {"18446744073709551616\t", 0, true, K64Max + 1, 20},
        {"340282366920938463463374607431768211455", 0, true, KNumberMax, 39},
        {"340282366920938463463374607431768211456", 0, false, 0, 0},
    };
    for (const auto& r : reads) {
        size_t at = r.from;
        KNumber got = 0;
        EXPECT_EQ(ReadNumberAt(r.text, &at, &got), r.ok) << r.text;
        EXPECT_EQ(at, r.after) << r.text;
        if (r.ok) {
            EXPECT_EQ(got, r.value) << r.text;
        }
    }
    // The bracket and the parenthesis say which end belongs to the range: the first K does, the
    // last number does not. RangeOptionsText writes the same two ends as a command line takes
    // them.
    EXPECT_EQ(RangeText({5, K64Max}), "[5, 18446744073709551615)");
    EXPECT_EQ(RangeText({K64Max, KNumberMax}), "[18446744073709551615, 340282366920938463463374607431768211455)");
    EXPECT_EQ(RangeOptionsText({5, 7}), "--from 5 --below 7");
}

// Each enum's table names every value once, reads each name back to its
// value and nothing else back at all; --format takes the listings' names,
// not count; and --help, written by hand, offers each name the tables hold.
TEST(Names, EveryValueHasOneNameThatReadsBackAndHelpOffersIt)
{
    // Generic, as each table holds another enum. `none` must be a value that no entry has, for it
    // is what each lookup starts from: a FromName that returned true without storing would leave
    // it there and fail the comparison.
    const auto check = [](const auto& table, const char* option, auto none) {
        std::vector<std::string> seen;
        for (const auto& entry : table) {
            auto value = none;
            EXPECT_STREQ(NameOf(entry.value), entry.name);
            ASSERT_TRUE(FromName(entry.name, &value)) << entry.name;
            EXPECT_EQ(value, entry.value) << entry.name;
            EXPECT_EQ(std::find(seen.begin(), seen.end(), entry.name), seen.end()) << entry.name << " twice";
            seen.push_back(entry.name);
            const std::string name = entry.name;
            // Near misses of each name, so that a lookup by prefix or one that trims its text
            // would fail: for "first" they are "irst", "firs", "firsts", and "first" with a space
            // or a newline after it.
            for (const std::string& other : {name.substr(1), name.substr(0, name.size() - 1), name + "s",
                                             name + " ", name + "\n"}) {
                auto untouched = none;
                EXPECT_FALSE(FromName(other, &untouched)) << "'" << other << "'";
            }
            // "count" is in the table of formats but is no choice of --format, so the help is not
            // searched for it.
            if (std::string(entry.name) != "count") {
                EXPECT_NE(std::string(HelpText).find(std::string(option) + " " + entry.name), std::string::npos)
                    << option << " " << entry.name;
            }
        }
    };
    check(FormatNames, "--format", static_cast<OutputFormat>(99));
    check(EndsNames, "--ends", static_cast<torvane::Ends>(99));
    OutputFormat format = OutputFormat::Tsv;
    // FromName accepts this name from the same table, as checked above; FromListingName is the one
    // that keeps it from --format.
    EXPECT_FALSE(FromListingName("count", &format));
    EXPECT_TRUE(FromListingName("bfile", &format));
    EXPECT_EQ(format, OutputFormat::Bfile);
    for (const auto& road : RoadNames) {
        torvane::Road value = static_cast<torvane::Road>(99);
        ASSERT_TRUE(FromName(road.name, &value));
        EXPECT_EQ(value, road.value);
        EXPECT_NE(std::string(HelpText).find(road.name), std::string::npos) << road.name;
    }
    // The error messages for a wrong --format, --ends and --method carry these same lists, so a
    // value added to a table changes both this text and those messages.
    EXPECT_EQ(ListingFormatChoices(), "tsv, report or bfile");
    EXPECT_EQ(EndsChoices(), "both, first or last");
    EXPECT_EQ(RoadChoices(), "auto, walk or lattice");
}

// An independent oracle for a range: its candidates one K at a time, the
// last nine digits by fast doubling, the first nine by MPFR.
std::vector<Hit> OracleHits(uint64_t from, uint64_t below, uint64_t* candidates)
{
    // `from` must be at least 541, where TrueFirstNineOf begins to hold. The number of candidates
    // goes back to the caller, so that it can tell a range without hits from one where nothing was
    // tried.
    std::vector<uint64_t> ks;
    // Only K is kept from the visit. The visitor's other argument is dropped, and the last nine
    // digits are computed anew from K below, so that a wrong candidate shows up instead of being
    // believed.
    VisitCandidatesPlain(from, below, [&](uint64_t k, uint32_t) { ks.push_back(k); });
    *candidates = ks.size();
    std::vector<Hit> hits;
    for (const uint64_t k : ks) {
        const uint32_t last9 = FibonacciModPair(k).at;
        // A visited K whose last nine digits are not pandigital fails the test and is skipped; the
        // loop goes on, so that one run names every such K.
        if (!IsPandigital9(last9)) {
            ADD_FAILURE() << "K=" << k << " is no candidate";
            continue;
        }
        const TrueFirstNine truth = TrueFirstNineOf(k);
        // Closer to an integer than this, even the oracle's 320 bits could not vouch for the
        // digits.
        EXPECT_GT(truth.distance, Undecided) << "K=" << k;
        if (IsPandigital9(truth.first9))
            hits.push_back({k, truth.first9, last9});
    }
    return hits;
}

// Runs WalkBlocks and holds it to its order as well as its hits: each delivery must reach further
// than the one before, and the last must reach `below` exactly. A walk that left out an end
// without hits would therefore still fail.
std::vector<Hit> WalkedHits(uint64_t from, uint64_t below, uint32_t threads)
{
    std::vector<Hit> hits;
    uint64_t lastReached = from;
    const bool finished = WalkBlocks(
        from, below, threads,
        [&](std::span<const Hit> found, uint64_t reached) {
            EXPECT_GT(reached, lastReached);
            lastReached = reached;
            hits.insert(hits.end(), found.begin(), found.end());
            // Both callbacks return true throughout, so nothing here asks the walk to stop early
            // and it must report that it finished.
            return true;
        },
        [] { return true; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(lastReached, below);
    return hits;
}

// The order counts too: hits are compared place by place. The sizes come first with an ASSERT,
// because the loop indexes both lists; it leaves only this function, and the calling test goes on
// to its next case.
void ExpectSameHits(const std::vector<Hit>& got, const std::vector<Hit>& expected, const std::string& what)
{
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].k, expected[i].k) << what << ", hit " << i;
        EXPECT_EQ(got[i].first9, expected[i].first9) << what << ", K=" << got[i].k;
        EXPECT_EQ(got[i].last9, expected[i].last9) << what << ", K=" << got[i].k;
    }
}

// For failure messages only: one range is walked with several thread counts, and the text says
// which of them differed.
std::string RangeName(uint64_t from, uint64_t below, uint32_t threads)
{
    std::ostringstream name;
    name << '[' << from << ", " << below << ") on " << threads << " threads";
    return name.str();
}

// Below the program's limit: torvane's 135 hits, whose First9 are the true
// digits.
TEST(SearchRange, BelowTheProgramsLimitTheFixture)
{
    std::vector<Hit> expected;
    for (const torvane::Hit& h : HitsBelowSearchLimit)
        expected.push_back({h.k, h.first9, h.last9});
    // The walk has no part in making the expected list, so one thread and four are each held to
    // the fixture and not merely to each other.
    for (const uint32_t threads : {1u, 4u})
        ExpectSameHits(WalkedHits(1, SearchLimit, threads), expected, RangeName(1, SearchLimit, threads));
}

// Ranges beyond 10^9, every candidate held to the oracle: within a block,
// across block edges, starting and ending on them, one K wide, and at the
// top of the 64-bit range.
TEST(SearchRange, EveryCandidateAgainstTheOracle)
{
    // As an exclusive end this leaves out K = 2^64 - 1 itself: the ranges that end here have 2^64
    // - 2 as their last K.
    const uint64_t top = UINT64_MAX;
    struct {
        uint64_t from;
        uint64_t below;
    } const cases[] = {
        {1000000000000, 1000000000000 + 60000000},
        {3 * Block - 30000000, 3 * Block + 30000000},
        {5 * Block, 5 * Block + 40000000},
        {7 * Block - 40000000, 7 * Block},
        {18446744073709000000u, top},
        {top - 20000000, top},
    };
    uint64_t hits = 0;
    for (const auto& c : cases) {
        uint64_t candidates = 0;
        // Made once for each range and compared with every thread count, since the oracle's answer
        // does not depend on threads.
        const std::vector<Hit> expected = OracleHits(c.from, c.below, &candidates);
        // Together with the sum of hits checked after the loop, this keeps the comparison from
        // passing on empty lists alone.
        EXPECT_GT(candidates, 0u);
        hits += expected.size();
        for (const uint32_t threads : {1u, 3u})
            ExpectSameHits(WalkedHits(c.from, c.below, threads), expected, RangeName(c.from, c.below, threads));
    }
    EXPECT_GT(hits, 20u);
}

// One K wide: a hit gives itself, its neighbours nothing.
TEST(SearchRange, OneKWide)
{
    uint64_t candidates = 0;
    const std::vector<Hit> some = OracleHits(1000000000000, 1000000000000 + 30000000, &candidates);
    // The range is wide enough to hold a hit by the oracle; without one, front() below would have
    // nothing to refer to.
    ASSERT_FALSE(some.empty());
    const uint64_t k = some.front().k;
    ExpectSameHits(WalkedHits(k, k + 1, 2), {some.front()}, "the hit");
    // This range has the hit's K as its excluded end, and the next one starts just after it, so a
    // mistake of one at either end of a walk would bring the hit back.
    EXPECT_TRUE(WalkedHits(k - 1, k, 2).empty());
    EXPECT_TRUE(WalkedHits(k + 1, k + 2, 2).empty());
}

// Shards joined in order are the whole range, for cut points inside blocks,
// on their edges and one K apart, and several thread counts.
TEST(SearchRange, ShardsJoinedAreTheWhole)
{
    // The range holds three block edges, at 2, 3 and 4 blocks, with part of a block before the
    // first and after the last.
    const uint64_t from = 2 * Block - 100000000;
    const uint64_t below = 4 * Block + 200000000;
    const std::vector<Hit> whole = WalkedHits(from, below, 2);
    // An ASSERT, as the cuts below index the eleventh hit; the count also makes sure that there
    // are many hits to lose or to double.
    ASSERT_GT(whole.size(), 400u);
    // Each list holds inner cut points in rising order. In the third, two cuts one K apart make a
    // shard that is exactly one hit; in the fourth, the first and the last shard are one K wide.
    const std::vector<std::vector<uint64_t>> cuts = {
        {3 * Block},
        {2 * Block, 3 * Block, 4 * Block},
        {whole[10].k, whole[10].k + 1, 3 * Block + 12345},
        {from + 1, below - 1},
    };
    for (const auto& cut : cuts)
        for (const uint32_t threads : {1u, 2u, 5u}) {
            std::vector<Hit> joined;
            uint64_t start = from;
            // One round more than there are cuts, the last one ending at `below`: the single cut 3
            // * Block gives [from, 3 * Block) and [3 * Block, below).
            for (size_t i = 0; i <= cut.size(); ++i) {
                const uint64_t end = i < cut.size() ? cut[i] : below;
                const std::vector<Hit> part = WalkedHits(start, end, threads);
                joined.insert(joined.end(), part.begin(), part.end());
                // The excluded end of one shard is the first K of the next, so no K is walked
                // twice and none is left out.
                start = end;
            }
            ExpectSameHits(joined, whole, "shards on " + std::to_string(threads) + " threads");
        }
}

// The fast path's value lies within its bound of the oracle's, across the
// 64-bit range.
TEST(Certify, FastPathWithinItsBound)
{
    // The multiplication wraps modulo 2^64, which scatters the 20000 values over the whole range
    // while every run tries the same ones.
    uint64_t k = 541;
    for (int i = 0; i < 20000; ++i, k = k * 6364136223846793005ull + 1442695040888963407ull) {
        // Below 541 the oracle does not hold, so such a K is moved up: 540 becomes 1081.
        const uint64_t kk = k < 541 ? k + 541 : k;
        const TrueFirstNine truth = TrueFirstNineOf(kk);
        // Both below 10^9: their difference is exact to 10^-7 of a unit.
        const double error = (FastFirstNineValue(kk) - truth.first9) - truth.fraction;
        // Half the bound is asked for and not the whole: the next test reasons from this margin,
        // and fails to hold its meaning if this is loosened.
        EXPECT_LT(error < 0 ? -error : error, FastPathBound / 2) << "K=" << kk;
        // Holds whichever path decided the digits: the fast one or MPFR.
        EXPECT_EQ(CertifiedFirstNine(kk).first9, truth.first9) << "K=" << kk;
    }
}

// K whose value lies closer to a digit boundary than the fast path can tell
// (found by the oracle among K where the fast value is near a boundary) are
// decided by MPFR, and decided right. The fast value is within half the
// bound of the true one (FastPathWithinItsBound), so a true value within
// half the bound of a boundary has its fast value within the bound of it,
// whatever the rounding of the fast path's last operations (fused
// multiply-adds where the target has them): MPFR must decide those.
TEST(Certify, ValuesCloserToABoundaryThanTheBoundAreDecidedRight)
{
    // Counts only the K that MPFR had to decide. The search has no upper limit and ends at the
    // twelfth, so a much smaller FastPathBound would make it run longer.
    uint32_t close = 0;
    for (uint64_t k = 1000000000000000000ull; close < 12; ++k) {
        const double value = FastFirstNineValue(k);
        // The value is positive and below 10^9, so the cast takes its integer part and loses
        // nothing else.
        const double fraction = value - static_cast<double>(static_cast<uint64_t>(value));
        // A cheap sieve on the fast value: the 320-bit oracle is asked only within ten bounds of
        // an integer, on either side. A fraction of 0.5 is passed over; one just under 1 is kept,
        // where a rounding upward would give first nine digits one too many.
        if (fraction > 10 * FastPathBound && fraction < 1 - 10 * FastPathBound)
            continue;
        const TrueFirstNine truth = TrueFirstNineOf(k);
        const CertifiedDigits certified = CertifiedFirstNine(k);
        // Checked for every K that passes the sieve, and not only for the close ones: between half
        // the bound and ten bounds either path may decide, but the digits must be right.
        EXPECT_EQ(certified.first9, truth.first9) << "K=" << k;
        if (truth.distance < FastPathBound / 2) {
            // A precision of 0 means that the fast path decided by itself; any other value means
            // MPFR was used.
            EXPECT_NE(certified.precision, 0u) << "K=" << k << ": the fast path could not know";
            ++close;
        }
    }
}

} // namespace
