// --check on the command line: the range and format from the options (those
// of the run that made the listing) or from the listing's record, the proof
// (check.cpp), the file against its record, and the one line that says it
// holds or the message that names what does not. Also the rules that tie
// --check's and --merge's options together.
#include "check.h"

#include "files.h"
#include "output.h"
#include "record.h"
#include "sha256.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace torvane::range {

namespace {

const char* OutputFormatName(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Tsv:
        return "tsv";
    case OutputFormat::Report:
        return "report";
    case OutputFormat::Bfile:
        return "bfile";
    }
    return "tsv";
}

// The file as a count's output: one decimal number and a line end.
bool ReadCountFile(const std::string& path, uint64_t* count, Sha256* digest, uint64_t* bytes, std::string* why)
{
    // A regular file only: a FIFO is not waited on.
    const int fd = OpenInput(path);
    if (fd < 0) {
        *why = std::string("unreadable: ") + (errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    char text[32];
    size_t n = 0;
    ssize_t got = 0;
    while (n < sizeof text && ((got = read(fd, text + n, sizeof text - n)) > 0 || (got < 0 && errno == EINTR)))
        if (got > 0)
            n += static_cast<size_t>(got);
    const int error = errno;
    close(fd);
    if (got < 0) {
        *why = std::string("unreadable: ") + std::strerror(error);
        return false;
    }
    digest->Add(text, n);
    *bytes = n;
    size_t digits = 0;
    uint64_t value = 0;
    while (digits < n && text[digits] >= '0' && text[digits] <= '9' && digits < 20) {
        const auto digit = static_cast<uint64_t>(text[digits] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            break;
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0 || digits + 1 != n || text[digits] != '\n' || (digits > 1 && text[0] == '0')) {
        *why = "line 1: malformed: not a count's line (a number and a line end)";
        return false;
    }
    *count = value;
    return true;
}

// The file's hits, bytes and digest against what its record says: empty
// when they agree, else what differs.
std::string AgainstRecord(const std::string& path, const Record& record, const std::string& recordPath,
                          KRange range, uint64_t hits, uint64_t bytes, const std::string& sha256)
{
    uint64_t recorded = 0;
    std::string digest;
    if (!record.Number("hits", &recorded) || !record.String("sha256", &digest))
        return recordPath + ": not a record of torvane-range's: no hits or sha256";
    if (recorded != hits)
        return path + ": " + std::to_string(hits) + " hits, but its record " + recordPath + " says " +
               std::to_string(recorded);
    if (record.Number("bytes", &recorded) && recorded != bytes)
        return path + ": " + std::to_string(bytes) + " bytes, but its record " + recordPath + " says " +
               std::to_string(recorded);
    if (digest != sha256)
        return path + ": its SHA-256 is " + sha256 + ", not the " + digest + " its record " + recordPath + " says";
    if (record.Number("candidates", &recorded) && recorded != torvane::count_candidates(range.from, range.below))
        return recordPath + ": candidates " + std::to_string(recorded) + ", not the " +
               std::to_string(torvane::count_candidates(range.from, range.below)) + " of its range " +
               RangeText(range);
    return "";
}

bool Print(const std::string& text)
{
    static const volatile std::sig_atomic_t never = 0;
    return WriteLines(STDOUT_FILENO, text, text.size() + 1, never);
}

} // namespace

int Complain(const std::string& message, int status)
{
    static const volatile std::sig_atomic_t never = 0;
    const std::string text = "torvane-range: " + message + "\n";
    if (!WriteLines(STDERR_FILENO, text, text.size() + 1, never)) {
        // Nothing more can be said: the message channel itself failed.
    }
    return status;
}

int RecordEngine(const Record& record, const RangeOptions& options, torvane::Options* engine, std::string* why)
{
    *engine = EngineOptions(options);
    // The record's ends are the listing's, and a record without them is of
    // both, as every record before the ends were named; ends given besides
    // must be them.
    std::string ends = "both";
    if (record.Find("ends") != nullptr && !record.String("ends", &ends)) {
        *why = "not a record of torvane-range's: its ends are not a string";
        return 1;
    }
    torvane::Ends recorded;
    if (ends == "both")
        recorded = torvane::Ends::Both;
    else if (ends == "first")
        recorded = torvane::Ends::First;
    else if (ends == "last")
        recorded = torvane::Ends::Last;
    else {
        *why = "ends " + ends + ": not ends this torvane-range lists";
        return 1;
    }
    if (options.endsGiven && options.ends != recorded) {
        *why = "a record of --ends " + ends + ", not of the --ends " + EndsName(options.ends) + " given";
        return 2;
    }
    engine->ends = recorded;
    return 0;
}

int RecordFormatFits(const std::string& recorded, const RangeOptions& options, bool countIsAFormat, std::string* why)
{
    const auto named = [](const std::string& format) { return format == "count" ? "--count" : "--format " + format; };
    std::string given;
    if (countIsAFormat && options.count)
        given = "count";
    else if (options.formatGiven)
        given = OutputFormatName(options.format);
    if (given.empty() || given == recorded)
        return 0;
    *why = "a record of " + named(recorded) + ", not of the " + named(given) + " given";
    return 2;
}

bool ModeOptionsFit(const RangeOptions& options, std::string* error)
{
    if (!options.check.empty() && options.merge)
        *error = "--check and --merge: one at a time";
    else if (!options.check.empty() && !options.output.empty())
        *error = "--check: writes nothing, so no --output (with --check, --record names the record to read)";
    else if (options.merge && options.operands.empty())
        *error = "--merge: no records or folders of shards given";
    else if (options.merge && options.output.empty())
        *error = "--merge: no --output FILE for the whole";
    else if (options.merge && options.shards != 1)
        *error = "--merge: joins shards, so no --shard";
    else if ((!options.check.empty() || options.merge) && options.nth != 0)
        *error = "--nth: not with --check or --merge";
    else
        return true;
    return false;
}

int RunCheck(const RangeOptions& options)
{
    // A check writes nothing: a signal ends it at once.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, SIG_DFL);
    const std::string& path = options.check;
    // Regular files only, refused at once: a FIFO would wait for a writer.
    for (const std::string* input : {&options.record, &path}) {
        const std::string kind = input->empty() ? "" : NotRegularInput(*input);
        if (!kind.empty())
            return Complain(*input + ": " + kind + ", not a regular file; torvane-range reads only regular files", 2);
    }
    KRange range = ShardOf({options.from, options.below}, options.shard, options.shards);
    std::string format = options.count ? "count" : OutputFormatName(options.format);
    torvane::Options engine = EngineOptions(options);
    Record record;
    const bool recorded = !options.record.empty();
    if (recorded) {
        std::string why;
        if (!ReadRecord(options.record, &record, &why))
            return Complain(options.record + ": " + why, 1);
        KRange own{0, 0};
        if (!record.Number("from", &own.from) || !record.Number("below", &own.below) ||
            !record.String("format", &format) || own.from < 1 || own.from > own.below)
            return Complain(options.record + ": not a record of torvane-range's: no range or format", 1);
        if (options.rangeGiven && (own.from != range.from || own.below != range.below))
            return Complain(path + ": its record " + options.record + " is of " + RangeText(own) +
                                ", not of the range given, " + RangeText(range),
                            1);
        range = own;
        if (const int status = RecordFormatFits(format, options, true, &why); status != 0)
            return Complain(options.record + ": " + why, status);
        if (const int status = RecordEngine(record, options, &engine, &why); status != 0)
            return Complain(options.record + ": " + why, status);
    }

    std::string summary;
    if (format == "count") {
        uint64_t count = 0, bytes = 0;
        Sha256 digest;
        std::string why;
        if (!ReadCountFile(path, &count, &digest, &bytes, &why))
            return Complain(path + ": " + why, 1);
        const uint64_t total = torvane::count_hits(range.from, range.below, engine);
        if (count != total)
            return Complain(path + ": line 1: wrong count: the range " + RangeText(range) + " has " +
                                std::to_string(total) + " hits, not " + std::to_string(count),
                            1);
        if (recorded) {
            const std::string differs =
                AgainstRecord(path, record, options.record, range, count, bytes, digest.HexDigest());
            if (!differs.empty())
                return Complain(differs, 1);
        }
        summary = path + ": right: the count of " + RangeText(range) + ", " + std::to_string(count) + " hits";
    } else {
        const ListingFormat* listing = FindListingFormat(format);
        if (listing == nullptr)
            return Complain(path + ": format " + format + ": not a listing this torvane-range reads", 1);
        CheckRequest request;
        request.path = path;
        request.range = range;
        request.format = listing;
        request.engine = engine;
        request.digest = recorded;
        const CheckResult result = CheckListing(request);
        if (!result.ok)
            return Complain(path + ": " + result.message, 1);
        if (recorded) {
            const std::string differs =
                AgainstRecord(path, record, options.record, range, result.hits, result.bytes, result.sha256);
            if (!differs.empty())
                return Complain(differs, 1);
        }
        summary = path + ": right and complete: " + std::to_string(result.hits) + " hits of " + RangeText(range) +
                  ", " + listing->name +
                  ", each line a certified hit, K increasing, none missing, as many as the count";
    }
    if (recorded)
        summary += "; as its record " + options.record + " says";
    if (!Print(summary + "\n"))
        return Complain(std::string("cannot write the result: ") + std::strerror(errno), 1);
    return 0;
}

} // namespace torvane::range
