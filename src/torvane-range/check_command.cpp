// --check on the command line: the range and format from the options (those
// of the run that made the listing) or from the listing's record, the proof
// (check.cpp), the file against its record, and the one line that says it
// holds or the message that names what does not. Also the rules that tie
// --check's and --merge's options together.
#include "check.h"

#include "count_job.h"
#include "engine.h"
#include "files.h"
#include "names.h"
#include "record.h"
#include "sha256.h"
#include "writes.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace torvane::range {

namespace {

// The file as a count's output: one decimal number and a line end.
// A file longer than any count's line is read only so far.
bool ReadCountFile(const std::string& path, KNumber* count, Sha256* digest, uint64_t* bytes, std::string* why)
{
    // A regular file only: a FIFO is not waited on.
    const FileDescriptor fd = OpenInput(path);
    // EINVAL is read here as OpenInput's answer for a path that is no regular file, so it gets
    // words of its own in place of the system's text for a bad argument.
    if (!fd) {
        *why = std::string("unreadable: ") + (errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    std::string text;
    // The limit is the digits of the largest KNumber plus one byte for the line end, so the widest
    // possible count still fits.
    if (!ReadWhole(fd.Get(), KText(KNumberMax).size() + 1, &text)) {
        *why = std::string("unreadable: ") + std::strerror(errno);
        return false;
    }
    // Digest and length are taken from the raw bytes before they are parsed, because AgainstRecord
    // compares the file as it stands and not the number read from it.
    digest->Add(text.data(), text.size());
    *bytes = text.size();
    // The length test comes first so that back() is not called on an empty string. "5\n" is read
    // as 5, while an empty file, a lone line end and "55" without a line end are all refused.
    if (text.size() < 2 || text.back() != '\n' ||
        !ParsePlainNumber(std::string_view(text).substr(0, text.size() - 1), count)) {
        *why = "line 1: malformed: not a count's line (a number and a line end)";
        return false;
    }
    return true;
}

// The file's hits, bytes and digest against what its record says: empty
// when they agree, else what differs.
std::string AgainstRecord(const std::string& path, const Record& record, const std::string& recordPath,
                          KRange range, KNumber hits, uint64_t bytes, const std::string& sha256)
{
    KNumber recorded = 0, candidates = 0;
    uint64_t recordedBytes = 0;
    std::string digest;
    // Only hits and sha256 are required of a record. Its bytes and candidates are compared when
    // they can be read and passed over otherwise.
    if (!record.Number("hits", &recorded) || !record.String("sha256", &digest))
        return recordPath + ": not a record of torvane-range's: no hits or sha256";
    // The digest is compared after the hits and the bytes, since a file with other hits nearly
    // always has another digest too, and the count says more about what went wrong.
    if (recorded != hits)
        return path + ": " + KText(hits) + " hits, but its record " + recordPath + " says " + KText(recorded);
    if (record.Number("bytes", &recordedBytes) && recordedBytes != bytes)
        return path + ": " + std::to_string(bytes) + " bytes, but its record " + recordPath + " says " +
               std::to_string(recordedBytes);
    if (digest != sha256)
        return path + ": its SHA-256 is " + sha256 + ", not the " + digest + " its record " + recordPath + " says";
    // This compares the record with itself: the candidates it claims against those of the range it
    // names. The listing plays no part, so the message blames the record's path and not the
    // file's.
    const KNumber own = CountCandidates(range);
    if (record.Number("candidates", &candidates) && candidates != own)
        return recordPath + ": candidates " + KText(candidates) + ", not the " + KText(own) + " of its range " +
               RangeText(range);
    return "";
}

} // namespace

// Takes the engine's settings from the options and then lets the record decide the ends. Returns 0
// when they fit, 1 when the record's ends cannot be used, and 2 when the command line contradicts
// them. *engine is overwritten even when the result is not 0, so a caller must look at the status
// first.
int RecordEngine(const Record& record, const RangeOptions& options, torvane::Options* engine, std::string* why)
{
    *engine = EngineOptions(options);
    // The record's ends are the listing's, and a record without them is of
    // both, as every record before the ends were named; ends given besides
    // must be them.
    std::string ends = NameOf(torvane::Ends::Both);
    // Find separates a record without ends, which keeps the default set above, from one whose ends
    // are there but are no string, which is refused.
    if (record.Find("ends") != nullptr && !record.String("ends", &ends)) {
        *why = "not a record of torvane-range's: its ends are not a string";
        return 1;
    }
    torvane::Ends recorded;
    if (!FromName(ends, &recorded)) {
        *why = "ends " + ends + ": not ends this torvane-range lists";
        return 1;
    }
    // Ends count as a contradiction only when they were given on the command line; otherwise the
    // options' default would reject records of other ends. A record that names none is compared as
    // one of both.
    if (options.endsGiven && options.ends != recorded) {
        *why = "a record of --ends " + ends + ", not of the --ends " + NameOf(options.ends) + " given";
        return 2;
    }
    engine->ends = recorded;
    return 0;
}

// Returns 0 when the record's format agrees with the one asked for, or when none was asked for,
// and 2 with *why set when they differ. With countIsAFormat false, --count is not weighed and only
// a given --format is compared.
int RecordFormatFits(const std::string& recorded, const RangeOptions& options, bool countIsAFormat, std::string* why)
{
    // Puts a format in the words of the option that asks for it, since a count is asked for by
    // --count and not by --format.
    const auto named = [](const std::string& format) {
        return format == NameOf(OutputFormat::Count) ? "--count" : "--format " + format;
    };
    // Stays empty when the command line names no format, and then any recorded format fits.
    // --count is looked at before --format, so it decides when both are set.
    std::string given;
    if (countIsAFormat && options.count)
        given = NameOf(OutputFormat::Count);
    else if (options.formatGiven)
        given = NameOf(options.format);
    if (given.empty() || given == recorded)
        return 0;
    *why = "a record of " + named(recorded) + ", not of the " + named(given) + " given";
    return 2;
}

// The rules are tried in order and the first one broken supplies the message, so *error names one
// conflict at a time and is left alone when the result is true. Later tests lean on the first:
// past it, --check and --merge are not both set.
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

// Settles range, format and engine first, from the options and then from the record if there is
// one. A count is then counted again and compared, while a listing goes to CheckListing. The
// comparison with the record comes after that proof, and the summary is printed only once
// everything has held.
int RunCheck(const RangeOptions& options)
{
    const std::string& path = options.check;
    // Regular files only, refused at once: a FIFO would wait for a writer.
    for (const std::string* input : {&options.record, &path}) {
        // An empty record path means that no record is used, so it is not tested.
        const std::string kind = input->empty() ? "" : NotRegularInput(*input);
        if (!kind.empty())
            return Complain(*input + ": " + kind + ", not a regular file; torvane-range reads only regular files", 2);
    }
    // These three start from the command line and are replaced by the record's values below. Until
    // then, range is what a range given by the user is compared with.
    KRange range = RangeOf(options);
    std::string format = NameOf(FormatOf(options)); // the record's name, if it gives one
    torvane::Options engine = EngineOptions(options);
    Record record;
    const bool recorded = !options.record.empty();
    if (recorded) {
        std::string why;
        if (!ReadRecord(options.record, &record, &why))
            return Complain(options.record + ": " + why, 1);
        // A range has to start at 1 or later and must not end before it starts. from equal to
        // below is an empty range and is accepted.
        KRange own{0, 0};
        if (!record.Number("from", &own.from) || !record.Number("below", &own.below) ||
            !record.String("format", &format) || own.from < 1 || own.from > own.below)
            return Complain(options.record + ": not a record of torvane-range's: no range or format", 1);
        if (options.rangeGiven && (own.from != range.from || own.below != range.below))
            return Complain(path + ": its record " + options.record + " is of " + RangeText(own) +
                                ", not of the range given, " + RangeText(range),
                            1);
        // From here on the record's range is the one proved, also when the user gave none.
        range = own;
        // Passing true makes --count compete with the recorded format, so --count with the record
        // of a listing is refused. The helper's status, 1 or 2, is passed on as it is, here and
        // for the engine.
        if (const int status = RecordFormatFits(format, options, true, &why); status != 0)
            return Complain(options.record + ": " + why, status);
        if (const int status = RecordEngine(record, options, &engine, &why); status != 0)
            return Complain(options.record + ": " + why, status);
    }

    OutputFormat known = OutputFormat::Tsv;
    // listing is null both for a name that is not known and for a count. The next test lets only
    // the count through, so below it a null listing means a count.
    const ListingFormat* listing = FromName(format, &known) ? ListingFormatOf(known) : nullptr;
    if (listing == nullptr && known != OutputFormat::Count)
        return Complain(path + ": format " + format + ": not a listing this torvane-range reads", 1);
    std::string summary;
    if (listing == nullptr) {
        KNumber count = 0;
        uint64_t bytes = 0;
        Sha256 digest;
        std::string why;
        if (!ReadCountFile(path, &count, &digest, &bytes, &why))
            return Complain(path + ": " + why, 1);
        // A count by units: those of the record, or of the command line's
        // --shard, counted again.
        JobUnits units;
        // A record without units passes this with units left empty, which Any() then tells apart
        // from a count by units.
        if (recorded && !RecordUnits(record, &units, &why))
            return Complain(options.record + ": " + why, 1);
        // With a record, its own units decide how to count again. Without one, the range decides:
        // units as soon as it does not fit in 64 bits.
        const bool byUnits = recorded ? units.Any() : !In64(range);
        if (byUnits && In64(range))
            return Complain(options.record + ": units of a count below 2^64, which this torvane-range counts by K", 1);
        KNumber total = 0;
        std::string of = RangeText(range); // what was counted
        const char* have = "has";
        if (byUnits) {
            // The job is cut from the range and engine settled above, so the record's ends have to
            // be in engine before this point.
            const torvane::wide::CountJob job(range.from, range.below, engine);
            const JobUnits given = UnitsOf(job, options.shard, options.shards);
            // Without a record the units are those of the command line's shard, and the two
            // comparisons below then hold by themselves.
            if (!recorded)
                units = given;
            // Unit numbers mean the same thing only if the job is cut the same way, so this comes
            // before any of them are compared or counted.
            if (const std::string differs = UnitsDiffer(job, units); !differs.empty())
                return Complain(options.record + ": " + differs, 1);
            // shards equal to 1 means that no part was asked for, and the record's units are taken
            // as they are. A record of units 10 to 20 can thus be checked without repeating its
            // --shard.
            if (options.shards != 1 && (given.from != units.from || given.below != units.below))
                return Complain(path + ": its record " + options.record + " is of units " +
                                    std::to_string(units.from) + " to " + std::to_string(units.below) +
                                    ", not of the --shard given, units " + std::to_string(given.from) + " to " +
                                    std::to_string(given.below),
                                1);
            total = job.count(units.from, units.below);
            of += "'s units " + std::to_string(units.from) + " to " + std::to_string(units.below) + " of " +
                  std::to_string(units.units);
            have = "have";
        } else {
            total = CountHits(range, engine);
        }
        if (count != total)
            return Complain(path + ": line 1: wrong count: the range " + of + " " + have + " " + KText(total) +
                                " hits, not " + KText(count),
                            1);
        // The count is already proved here, so a difference now points to the record, or to the
        // file's bytes.
        if (recorded) {
            const std::string differs =
                AgainstRecord(path, record, options.record, range, count, bytes, digest.HexDigest());
            if (!differs.empty())
                return Complain(differs, 1);
        }
        summary = path + ": right: the count of " + of + ", " + KText(count) + " hits";
    } else {
        CheckRequest request;
        request.path = path;
        request.range = range;
        request.format = listing;
        request.engine = engine;
        // The SHA-256 is needed only for the comparison with a record, so it is not asked for
        // without one.
        request.digest = recorded;
        const CheckResult result = CheckListing(request);
        if (!result.ok)
            return Complain(path + ": " + result.message, 1);
        // CheckListing proves the hits, while this ties the very bytes to the record. It can catch
        // a change that leaves each hit as it was, such as an altered '#' line at the head.
        if (recorded) {
            const std::string differs =
                AgainstRecord(path, record, options.record, range, result.hits, result.bytes, result.sha256);
            if (!differs.empty())
                return Complain(differs, 1);
        }
        summary = path + ": right and complete: " + KText(result.hits) + " hits of " + RangeText(range) +
                  ", " + listing->name +
                  ", each line a certified hit, K increasing, none missing, as many as the count";
    }
    if (recorded)
        summary += "; as its record " + options.record + " says";
    // A result that could not be written counts as a failure, so that a script does not take a
    // lost answer for a passed check.
    if (!Print(summary + "\n"))
        return Complain(std::string("cannot write the result: ") + std::strerror(errno), 1);
    return 0;
}

} // namespace torvane::range
