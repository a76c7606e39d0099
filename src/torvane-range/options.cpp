// The command line of torvane-range, in the usual GNU manner: long options,
// with their value after a space or an '='.
#include "options.h"

#include "count_job.h"
#include "shard.h"

#include <string_view>

namespace torvane::range {

const char* const UsageHint = "Try 'torvane-range --help'.\n";

// The defaults and choices are plain text here, not built from the constants: a change to
// DefaultBelow, to a default in RangeOptions or to the names an option accepts must be made in
// this text too.
const char* const HelpText =
    "Usage: torvane-range [OPTION]...\n"
    "  or:  torvane-range --check FILE [OPTION]...\n"
    "  or:  torvane-range --merge RECORD|FOLDER... --output FILE [OPTION]...\n"
    "Print every K with A <= K < B whose Fibonacci number F(K) has first nine and\n"
    "last nine decimal digits that are both an arrangement of 1 to 9, in\n"
    "increasing K, one line each: K, the first nine digits and the last nine,\n"
    "separated by tabs. The first nine digits are certified: a bounded fast\n"
    "path, MPFR where the bound cannot decide.\n"
    "\n"
    "  --from A         first K (default 1)\n"
    "  --below B        end of the range, not included (default 999999999);\n"
    "                   1 <= A < B <= 2^128-1, as numbers (below)\n"
    "  --threads N      threads to search with (default: the CPUs this process\n"
    "                   may run on)\n"
    "  --ends both      K whose F(K) has both ends an arrangement (default)\n"
    "  --ends first     K whose first nine digits alone are (OEIS A112516)\n"
    "  --ends last      K whose last nine digits alone are (OEIS A112371)\n"
    "  --format tsv     K, First9, Last9, tab-separated, one hit a line (default)\n"
    "  --format report  torvane's report lines, with CR LF and Ticks\n"
    "  --format bfile   OEIS b-file lines 'n K', n the hit's index from K = 1\n"
    "  --count          only the number of hits, and a line end; past 2^64 a job\n"
    "                   of units that add up (thousands for both ends over long\n"
    "                   ranges), which --output's state keeps as they are done\n"
    "  --nth N          only the line of the N-th hit of the range (N from 1),\n"
    "                   found from counts; status 1 if the range holds fewer\n"
    "  --output FILE    write to FILE, which appears only when the range is done;\n"
    "                   until then FILE.part and FILE.state hold the work, and\n"
    "                   the same command run again after any stop goes on, once\n"
    "                   it has checked FILE.part against its state; one run at a\n"
    "                   time per FILE (FILE.lock)\n"
    "  --record FILE    once done, write to FILE one line of JSON: the range, the\n"
    "                   ends, format, hits, candidates, the output's SHA-256,\n"
    "                   version and seconds\n"
    "  --shard I/N      only the I-th of N consecutive parts of the range, cut on\n"
    "                   whole period blocks where it can; the N shards' outputs\n"
    "                   in order are the whole range's; a --count past 2^64: the\n"
    "                   I-th of N parts of its units, whose counts add up\n"
    "  --method M       auto (default): the faster road for the range; walk or\n"
    "                   lattice to force one (the output is the same)\n"
    "  --check FILE     prove FILE right and complete for the range and format\n"
    "                   options (those of the run that made it, or with --record R\n"
    "                   R's, and FILE must match R): each line well formed, a\n"
    "                   certified hit, K increasing, none missing; one line says\n"
    "                   so, or the message names the first bad line\n"
    "  --merge SHARD... join the finished shards whose records (or the folders of\n"
    "                   them) are given into --output FILE, with --record: they\n"
    "                   must cover the range exactly once, be of one version and\n"
    "                   format, each file of the size and SHA-256 its record says\n"
    "  --quiet          no progress line on a terminal's standard error\n"
    "  --help           display this help and exit\n"
    "  --version        output version information and exit\n"
    "\n"
    "Numbers (A, B, --nth N, --threads N): a decimal integer D, M e N for M * 10^N\n"
    "(1e12, 25e9, 34e37), or B ^ E for B to the power E (2^64, 10^30), each\n"
    "optionally plus or minus a decimal integer (2^64-1, 2^128-1, 2^100+10000000),\n"
    "worked exactly; no spaces, points or other signs. Every K and count is below\n"
    "2^128 (340282366920938463463374607431768211455); past it, a usage error.\n"
    "\n"
    "Exit status: 0 when the range is done, 1 when the results cannot be written\n"
    "(or memory or a thread cannot be had, or the range holds fewer hits than\n"
    "--nth asks for), 2 for a usage error, a path it will not write (one that is\n"
    "not a regular file, or a file of --output's given to --record), an output\n"
    "another run is writing, or a state file that is not this run's or not what\n"
    "its files hold. SIGINT, SIGTERM and SIGHUP end the run by that signal, every\n"
    "line written whole and, with --output, the state saved. --check and --merge:\n"
    "0 when the listing or the shards hold (and the merge's whole, record and\n"
    "summary are written), 1 when they do not (or cannot be read), with a message\n"
    "naming the line or the shard, and a merge leaves nothing written; 2 also for\n"
    "--format, --count or --ends that are not the records', a file to read that\n"
    "is not a regular file, or a name the merge writes that is a shard's.\n";

std::string VersionText(const std::string& version)
{
    return "torvane-range (Torvane) " + version +
           "\n"
           "Copyright (C) 2026 The Torvane developers.\n"
           "License MIT: <https://opensource.org/license/mit>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

namespace {

// The quotes show where the argument starts and ends, so that an empty value can still be seen in
// a message: '' for "--from=".
std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

} // namespace

// Works in two stages: the loop reads each argument and checks it alone, then the tests after it
// check what the arguments mean together. Fields are set as they are read, so on false *options
// may be partly filled. An option given twice keeps its last value ("--from 1 --from 5" leaves 5),
// while operands add up in the order given.
bool ParseOptions(int argc, const char* const* argv, RangeOptions* options, std::string* error)
{
    // Starts at 1, past the program's name. An option that takes the next argument as its value
    // moves i on itself, so the loop does not read that value as an option.
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        // Only a name that starts with "--" is split, and only at its first '=': "--output=a=b" is
        // --output with "a=b", while an operand such as "run=1/x" stays whole. hasValue, not the
        // value's text, records that an '=' was there, since "--output=" has one and an empty
        // value.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        // A name listed here needs a branch of its own below: one without it would reach the
        // number parsing and end in the last else, which sets --below.
        const bool takesValue = name == "--from" || name == "--below" || name == "--threads" || name == "--format" ||
                                name == "--method" || name == "--output" || name == "--record" || name == "--shard" ||
                                name == "--check" || name == "--ends" || name == "--nth";
        // The same holds for these: a flag with no test of its own below would be taken for
        // --version.
        const bool flag = name == "--quiet" || name == "--count" || name == "--help" || name == "--version" ||
                          name == "--merge";
        // Operands are kept whether or not --merge has been seen, since it may come after them;
        // the test after the loop decides. An empty argument counts as an operand, a lone "-" does
        // not.
        if (!takesValue && !flag && (name.empty() || name[0] != '-')) {
            options->operands.push_back(name);
            continue;
        }
        if (!takesValue && !flag) {
            *error = "unknown option: " + Quoted(argv[i]);
            return false;
        }
        if (flag) {
            // Refuses "--quiet=" as well as "--quiet=yes", because hasValue is set by the '='
            // alone.
            if (hasValue) {
                *error = name + ": takes no value";
                return false;
            }
            if (name == "--quiet")
                options->quiet = true;
            else if (name == "--count")
                options->count = true;
            else if (name == "--merge")
                options->merge = true;
            else if (name == "--help")
                options->help = true;
            else
                options->version = true;
            continue;
        }
        // The next argument is the value whatever it looks like: "--output --quiet" names a file
        // "--quiet". After an '=' nothing more is taken, even if the value is empty.
        if (!hasValue) {
            if (i + 1 >= argc) {
                *error = name + ": missing value";
                return false;
            }
            value = argv[++i];
        }
        if (name == "--format") {
            // Kept apart from the format itself, because "--format tsv" leaves the same value as
            // no --format at all.
            options->formatGiven = true;
            if (!FromListingName(value, &options->format)) {
                *error = name + ": not a format (" + ListingFormatChoices() + "): " + Quoted(value);
                return false;
            }
            continue;
        }
        if (name == "--ends") {
            options->endsGiven = true;
            if (!FromName(value, &options->ends)) {
                *error = name + ": not an ends (" + EndsChoices() + "): " + Quoted(value);
                return false;
            }
            continue;
        }
        if (name == "--output" || name == "--record" || name == "--check") {
            // An empty output stands for "not given" in RangeOptions, so an empty name let through
            // would read as no --output at all.
            if (value.empty()) {
                *error = name + ": an empty file name";
                return false;
            }
            (name == "--output" ? options->output : name == "--record" ? options->record : options->check) = value;
            continue;
        }
        if (name == "--shard") {
            const size_t slash = value.find('/');
            KNumber index = 0, count = 0;
            // The slash is tested first, so that the substr calls run only with a real position.
            // Both parts must be digits alone: "2/8" gives 2 and 8, while "1/2^4", "1/2/3" (whose
            // second part is "2/3") and digits past 2^128 - 1 are all "not I/N".
            if (slash == std::string::npos || ParseDigits(std::string_view(value).substr(0, slash), &index) != Number::Ok ||
                ParseDigits(std::string_view(value).substr(slash + 1), &count) != Number::Ok) {
                *error = name + ": not I/N: " + Quoted(value);
                return false;
            }
            if (count < 1 || index < 1 || index > count) {
                *error = name + ": out of range (1 <= I <= N): " + Quoted(value);
                return false;
            }
            options->shard = index;
            options->shards = count;
            options->rangeGiven = true;
            continue;
        }
        if (name == "--method") {
            if (!FromName(value, &options->road)) {
                *error = name + ": not a method (" + RoadChoices() + "): " + Quoted(value);
                return false;
            }
            continue;
        }
        // Only --threads, --nth, --from and --below get this far; they share one number syntax, so
        // "--threads 2^3" is 8 threads.
        KNumber number = 0;
        const Number parsed = ParseNumber(value, &number);
        if (parsed != Number::Ok) {
            *error = name + (parsed == Number::OutOfRange ? ": out of range: " : ": not a number: ") + Quoted(value);
            return false;
        }
        if (name == "--threads") {
            // Compared as a KNumber, before the cast to 32 bits: cast first, 2^32+1 would become 1
            // thread. 0 is refused because in options->threads it means "not given".
            if (number < 1 || number > max_threads) {
                *error = name + ": out of range (1 to " + std::to_string(max_threads) + "): " + Quoted(value);
                return false;
            }
            options->threads = static_cast<uint32_t>(number);
        } else if (name == "--nth") {
            // 0 is the mark for "no --nth" that the tests below the loop read.
            if (number < 1) {
                *error = name + ": out of range (at least 1): " + Quoted(value);
                return false;
            }
            options->nth = number;
        } else if (name == "--from") {
            if (number < 1) {
                *error = name + ": out of range (at least 1): " + Quoted(value);
                return false;
            }
            options->from = number;
            options->rangeGiven = true;
        } else {
            // No lower bound is tested here: from is at least 1, so a below of 0 or 1 fails the
            // empty range test after the loop.
            options->below = number;
            options->rangeGiven = true;
        }
    }
    // Tested only once every argument is read, so that "a.json --merge" is taken as well as
    // "--merge a.json". The message names the first operand alone.
    if (!options->operands.empty() && !options->merge) {
        // Only --merge takes arguments of its own.
        *error = "unknown option: " + Quoted(options->operands.front());
        return false;
    }
    if (options->nth != 0 && options->count) {
        *error = "--nth: not with --count (it prints the N-th hit's line, not a number)";
        return false;
    }
    if (options->nth != 0 && !options->output.empty()) {
        *error = "--nth: not with --output (its one line goes to standard output)";
        return false;
    }
    // The defaults take part too: "--from 1e12" with no --below is refused, as 1000000000000 is
    // not below 999999999.
    if (options->from >= options->below) {
        *error = "the range is empty: --from " + KText(options->from) + " is not below --below " +
                 KText(options->below);
        return false;
    }
    if (CountsByUnits(*options) && options->shards > K64Max) {
        *error = "--shard: N at most 18446744073709551615 for a --count past 2^64 (its parts are of the count's "
                 "units): '" + KText(options->shard) + "/" + KText(options->shards) + "'";
        return false;
    }
    return ModeOptionsFit(*options, error);
}

// engine is a copy, so the caller's options keep the road that --method forced; threads and ends
// pass through unchanged.
torvane::Options BelowRangeOptions(torvane::Options engine)
{
    engine.road = torvane::Road::Auto;
    return engine;
}

torvane::Options EngineOptions(const RangeOptions& options)
{
    // Starts from the library's defaults and sets three fields; the others stay as the library has
    // them.
    torvane::Options engine;
    engine.threads = options.threads; // 0: the library's default
    engine.road = options.road;
    engine.ends = options.ends;
    return engine;
}

OutputFormat FormatOf(const RangeOptions& options)
{
    // --count outranks --format here, whichever came first on the command line.
    return options.count ? OutputFormat::Count : options.format;
}

KRange RangeOf(const RangeOptions& options)
{
    // A count by units cuts its units, not its K.
    if (CountsByUnits(options))
        return {options.from, options.below};
    // Without --shard this asks for shard 1 of 1, the defaults in RangeOptions.
    return ShardOf({options.from, options.below}, options.shard, options.shards);
}

} // namespace torvane::range
