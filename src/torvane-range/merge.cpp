// --merge: shards joined by their records (the design is in merge.h).
#include "merge.h"

#include "check.h"
#include "count_job.h"
#include "engine.h"
#include "files.h"
#include "listing_format.h"
#include "merge_shard.h"
#include "names.h"
#include "numbers.h"
#include "record.h"
#include "sha256.h"
#include "stops.h"
#include "writes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace torvane::range {

namespace {

namespace fs = std::filesystem;

// The fields that differ from shard to shard; every other field (version,
// format, ends, ...) must be the same in all of them.
bool OwnToEachShard(const std::string& key)
{
    for (const char* own :
         {"from", "below", "hits", "candidates", "sha256", "bytes", "seconds", "output", "unit_from", "unit_below"})
        if (key == own)
            return true;
    return false;
}


std::string Joined(const std::string& folder, const std::string& name)
{
    return !name.empty() && name[0] == '/' ? name : folder + "/" + name;
}

// Whether a and b, followed through links, are one existing file.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// The records named, a folder standing for the .json files in it (in the
// order of their names); *unfinished, the .part files beside them.
bool FindRecords(const RangeOptions& options, std::vector<std::string>* records, std::vector<std::string>* unfinished,
                 std::string* error)
{
    for (const std::string& operand : options.operands) {
        struct stat info;
        if (stat(operand.c_str(), &info) != 0) {
            *error = operand + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            records->push_back(operand);
            continue;
        }
        std::error_code failure;
        fs::directory_iterator folder(operand, failure);
        if (failure) {
            *error = operand + ": " + failure.message();
            return false;
        }
        std::vector<std::string> names;
        for (; folder != fs::directory_iterator(); folder.increment(failure)) {
            const std::string name = folder->path().filename().string();
            const auto endsWith = [&](const char* end) {
                const size_t n = std::strlen(end);
                return name.size() > n && name.compare(name.size() - n, n, end) == 0;
            };
            if (endsWith(".json"))
                names.push_back(name);
            else if (endsWith(".part"))
                unfinished->push_back(Joined(operand, name));
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = Joined(operand, name);
            // The merge's own record, left by an earlier merge, is no shard.
            if (!options.record.empty() && SameFile(path, options.record))
                continue;
            records->push_back(path);
        }
    }
    if (records->empty()) {
        *error = "no records of shards found in " + options.operands.front() +
                 (options.operands.size() > 1 ? " and the rest" : "");
        return false;
    }
    return true;
}

bool ReadShard(const std::string& path, Shard* shard, std::string* error)
{
    shard->recordPath = path;
    std::string why;
    if (!ReadRecord(path, &shard->record, &why)) {
        *error = path + ": " + why;
        return false;
    }
    const Record& r = shard->record;
    std::string version, format;
    if (!r.Number("from", &shard->from) || !r.Number("below", &shard->below) || !r.Number("hits", &shard->hits) ||
        !r.String("sha256", &shard->sha256) || !r.String("format", &format) || !r.String("version", &version) ||
        shard->from < 1 || shard->from > shard->below) {
        *error = path + ": not a record of torvane-range's (its range, hits, format, version or sha256)";
        return false;
    }
    if (!r.Number("bytes", &shard->bytes) || !r.String("output", &shard->file) || shard->file.empty()) {
        *error = path + ": names no file and its size: the record of a run without --output, or of an older "
                        "torvane-range";
        return false;
    }
    OutputFormat known;
    if (!FromName(format, &known) || (known != OutputFormat::Count && ListingFormatOf(known) == nullptr)) {
        *error = path + ": format " + format + ": not one this torvane-range merges";
        return false;
    }
    if (!RecordUnits(r, &shard->units, &why)) {
        *error = path + ": " + why;
        return false;
    }
    if (shard->units.Any() && known != OutputFormat::Count) {
        *error = path + ": units of a count, but format " + format;
        return false;
    }
    if (const RecordValue* seconds = r.Find("seconds"); seconds != nullptr && !seconds->text)
        shard->seconds = std::strtod(seconds->value.c_str(), nullptr);
    shard->file = Joined(FolderOf(path), shard->file);
    return true;
}

// The first field in which b's shard is not of a's run, or empty.
std::string OtherRun(const Shard& a, const Shard& b)
{
    // Walks the fields of x only, so it is called both ways round: the first pass finds fields of
    // a that b lacks or holds differently, the second finds fields that b alone has. The last
    // argument picks the wording, since value belongs to a in the first pass and to b in the
    // second.
    const auto differs = [&](const Record& x, const Record& y, bool missing) -> std::string {
        for (const auto& [key, value] : x.Fields()) {
            if (OwnToEachShard(key))
                continue;
            const RecordValue* other = y.Find(key);
            // The text flag is compared too, so a quoted "5" and a plain 5 differ.
            if (other == nullptr || other->value != value.value || other->text != value.text)
                return missing ? b.recordPath + ": " + key + " " + (other ? other->value : "none") + ", not " +
                                     value.value + " as in " + a.recordPath
                               : b.recordPath + ": " + key + " " + value.value + ", which " + a.recordPath +
                                     " has not";
        }
        return "";
    };
    const std::string one = differs(a.record, b.record, true);
    return one.empty() ? differs(b.record, a.record, false) : one;
}

std::string Gap(KNumber from, KNumber below, const std::string& where, const std::vector<std::string>& unfinished)
{
    std::string text = "no finished shard covers " + RangeText({from, below}) + " (" + where + ")";
    if (!unfinished.empty()) {
        text += "; unfinished:";
        for (size_t i = 0; i < unfinished.size() && i < 8; ++i)
            text += " " + unfinished[i];
        if (unfinished.size() > 8)
            text += " and " + std::to_string(unfinished.size() - 8) + " more";
    }
    return text;
}

// The records cover the range once each, in order (shards sorted).
bool Cover(std::vector<Shard>& shards, KRange range, const std::vector<std::string>& unfinished, std::string* error)
{
    std::stable_sort(shards.begin(), shards.end(), [](const Shard& a, const Shard& b) {
        return a.from != b.from ? a.from < b.from : a.below < b.below;
    });
    KNumber covered = range.from;
    const Shard* last = nullptr;
    for (const Shard& shard : shards) {
        if (shard.from < range.from || shard.below > range.below) {
            *error = shard.recordPath + ": its shard " + RangeText({shard.from, shard.below}) +
                     " is not inside the range being merged, " + RangeText({range.from, range.below});
            return false;
        }
        if (shard.from == shard.below)
            continue; // an empty shard (a range with fewer K than shards) covers nothing
        if (shard.from > covered) {
            *error = Gap(covered, shard.from,
                         last ? "between " + last->recordPath + " and " + shard.recordPath
                              : "before " + shard.recordPath,
                         unfinished);
            return false;
        }
        if (shard.from < covered) {
            *error = shard.recordPath + ": its shard " + RangeText({shard.from, shard.below}) + " overlaps " +
                     last->recordPath + "'s " + RangeText({last->from, last->below});
            return false;
        }
        covered = shard.below;
        last = &shard;
    }
    if (covered < range.below) {
        *error = Gap(covered, range.below, last ? "after " + last->recordPath : "no shard has any K", unfinished);
        return false;
    }
    return true;
}

// The shards of a count by units: each of the whole range, their units
// covering the job's once each, in order (shards sorted).
bool CoverUnits(std::vector<Shard>& shards, KRange range, std::string* error)
{
    std::stable_sort(shards.begin(), shards.end(), [](const Shard& a, const Shard& b) {
        return a.units.from != b.units.from ? a.units.from < b.units.from : a.units.below < b.units.below;
    });
    const auto unitsText = [](const JobUnits& u) {
        return "units " + std::to_string(u.from) + " to " + std::to_string(u.below);
    };
    uint64_t covered = 0;
    const Shard* last = nullptr;
    for (const Shard& shard : shards) {
        if (shard.from != range.from || shard.below != range.below) {
            *error = shard.recordPath + ": a count by units of " + RangeText({shard.from, shard.below}) +
                     ", not of the range being merged, " + RangeText(range);
            return false;
        }
        if (shard.units.from == shard.units.below)
            continue; // an empty part (more parts than units) covers nothing
        if (shard.units.from > covered) {
            *error = "no finished shard covers units " + std::to_string(covered) + " to " +
                     std::to_string(shard.units.from) + " of " + std::to_string(shard.units.units) + " (" +
                     (last ? "between " + last->recordPath + " and " + shard.recordPath
                           : "before " + shard.recordPath) +
                     ")";
            return false;
        }
        if (shard.units.from < covered) {
            *error = shard.recordPath + ": its " + unitsText(shard.units) + " overlap " + last->recordPath + "'s " +
                     unitsText(last->units);
            return false;
        }
        covered = shard.units.below;
        last = &shard;
    }
    const uint64_t units = shards.front().units.units;
    if (covered < units) {
        *error = "no finished shard covers units " + std::to_string(covered) + " to " + std::to_string(units) +
                 " of " + std::to_string(units) + " (" + (last ? "after " + last->recordPath : "no shard has any") +
                 ")";
        return false;
    }
    return true;
}

// The merge's whole in the making, beside --output FILE: FILE.merging, a
// name that says whose it is. A merge stopped by SIGKILL leaves it; the
// next merge of FILE, holding FILE.lock, removes it.
std::string TemporaryOf(const std::string& output)
{
    return output + ".merging";
}

// Every name the merge writes (the whole, its temporary and lock, the record
// and its temporary) against every name that is a shard's (its record and
// the record's temporary, its file and that file's .part, .state,
// .state.new and .lock): none may be one of them, as a run's --record may
// not be one of its --output's files. false with *error set when one is.
bool NamesApart(const RangeOptions& options, const std::vector<Shard>& shards, std::string* error)
{
    struct Named {
        NameKey key;
        std::string what;
    };
    std::vector<Named> writes;
    const auto write = [&](const std::string& path, const std::string& what) {
        writes.push_back({KeyOf(path), what});
    };
    write(options.output, "--output " + options.output);
    write(TemporaryOf(options.output), "--output " + options.output + ": its temporary " +
                                           TemporaryOf(options.output));
    write(options.output + ".lock", "--output " + options.output + ": its lock " + options.output + ".lock");
    if (!options.record.empty()) {
        // The record's names against the whole's temporary too (the rest of
        // --output's names were held against them before).
        for (const std::string& name : RecordNames(options.record))
            if (SameName(name, TemporaryOf(options.output))) {
                *error = "--record " + options.record + ": is the whole's temporary " + TemporaryOf(options.output) +
                         "; choose another";
                return false;
            }
        write(options.record, "--record " + options.record);
        write(options.record + ".new", "--record " + options.record + ": its temporary " + options.record + ".new");
    }
    for (const Shard& shard : shards) {
        std::vector<std::pair<std::string, std::string>> theirs;
        for (const std::string& name : RecordNames(shard.recordPath))
            theirs.emplace_back(name, name == shard.recordPath ? "the record of a shard"
                                                               : "the temporary of the shard's record " +
                                                                     shard.recordPath);
        for (const std::string& name : OutputNames(shard.file))
            theirs.emplace_back(name, name == shard.file ? "the file of the shard " + shard.recordPath
                                                         : "a file of the run that made " + shard.file);
        for (const auto& [name, what] : theirs) {
            const NameKey key = KeyOf(name);
            for (const Named& mine : writes)
                if (SameName(mine.key, key)) {
                    *error = mine.what + ": " + name + " is " + what +
                             "; a merge writes none of its shards' files: choose another";
                    return false;
                }
        }
    }
    return true;
}

// Under the output's lock: the temporary of an earlier merge of output,
// stopped before it could remove it (by SIGKILL), removed; and those that
// merges before this name left, OUTPUT.merge-XXXXXX (mkstemp's six letters
// and digits). Only regular files go. 0, or a status with *error set.
int RemoveStaleTemporaries(const std::string& output, std::string* error)
{
    const std::string temporary = TemporaryOf(output);
    const std::string kind = NotRegular(temporary);
    if (!kind.empty()) {
        *error = temporary + ": " + kind + ", not a regular file; torvane-range writes only regular files of its own";
        return 2;
    }
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        *error = temporary + ": cannot remove it (left by a merge that was stopped): " + std::strerror(errno);
        return 1;
    }
    const size_t slash = output.rfind('/');
    const std::string base = (slash == std::string::npos ? output : output.substr(slash + 1)) + ".merge-";
    std::error_code failure;
    for (fs::directory_iterator folder(FolderOf(output), failure); !failure && folder != fs::directory_iterator();
         folder.increment(failure)) {
        const std::string name = folder->path().filename().string();
        if (name.size() != base.size() + 6 || name.compare(0, base.size(), base) != 0 ||
            !std::all_of(name.begin() + static_cast<ptrdiff_t>(base.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            continue;
        const std::string path = FolderOf(output) + "/" + name;
        if (NotRegular(path).empty())
            unlink(path.c_str());
    }
    return 0;
}

// A file this merge put at path, removed, unless something else took the
// name since (then it is not ours).
void RemoveOurs(const std::string& path, dev_t device, ino_t inode)
{
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode)
        unlink(path.c_str());
}

} // namespace

int MergeShards(const RangeOptions& options, const std::function<bool(const std::string&)>& announce,
                std::string* error)
{
    const KRange range{options.from, options.below};
    std::vector<std::string> paths, unfinished;
    if (!FindRecords(options, &paths, &unfinished, error))
        return 1;
    // Regular files only, refused at once: a FIFO would wait for a writer.
    for (const std::string& path : paths)
        if (const std::string kind = NotRegularInput(path); !kind.empty()) {
            *error = path + ": " + kind + ", not a regular file; torvane-range reads only regular files";
            return 2;
        }
    std::vector<Shard> shards(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!ReadShard(paths[i], &shards[i], error))
            return 1;
    for (const Shard& shard : shards) {
        const std::string other = OtherRun(shards.front(), shard);
        if (!other.empty()) {
            *error = other;
            return 1;
        }
    }
    std::string format;
    shards.front().record.String("format", &format);
    torvane::Options engine;
    std::string why;
    for (const int status : {RecordFormatFits(format, options, false, &why),
                             RecordEngine(shards.front().record, options, &engine, &why)})
        if (status != 0) {
            *error = shards.front().recordPath + ": " + why;
            return status;
        }
    for (const Shard& shard : shards)
        if (const std::string kind = NotRegularInput(shard.file); !kind.empty()) {
            *error = shard.file + ": " + kind + ", not a regular file; torvane-range reads only regular files (the "
                                                "file of " +
                     shard.recordPath + ")";
            return 2;
        }
    if (!NamesApart(options, shards, error))
        return 2;
    // Shards of a count by units (their road and number of units the same
    // in all, as OtherRun held) cover the job's units; any other, the range.
    const bool byUnits = shards.front().units.Any();
    if (!(byUnits ? CoverUnits(shards, range, error) : Cover(shards, range, unfinished, error)))
        return 1;

    const ListingFormat* listing = FindListingFormat(format);
    const bool countShards = listing == nullptr; // the shards' records are of a known format (ReadShard)
    KNumber hits = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    for (const Shard& shard : shards) {
        KNumber candidates = 0;
        const KNumber own = CountCandidates({shard.from, shard.below});
        if (shard.record.Number("candidates", &candidates) && candidates != own) {
            *error = shard.recordPath + ": candidates " + KText(candidates) + ", not the " + KText(own) +
                     " of its shard " + RangeText({shard.from, shard.below});
            return 1;
        }
        struct stat info;
        if (stat(shard.file.c_str(), &info) != 0) {
            *error = shard.file + ": " + std::strerror(errno) + " (the file of " + shard.recordPath + ")";
            return 1;
        }
        if (static_cast<uint64_t>(info.st_size) != shard.bytes) {
            *error = shard.file + " (of " + shard.recordPath + "): " + std::to_string(info.st_size) +
                     " bytes, not the " + std::to_string(shard.bytes) + " its record says";
            return 1;
        }
        hits += shard.hits;
        bytes += shard.bytes;
        seconds += shard.seconds;
    }
    // The whole counted again, to hold the records' hits to it; not for a
    // count by units, whose whole costs what all its shards did (their
    // units, by the same road, covering the job once each, are what holds).
    if (!byUnits) {
        const KNumber total = CountHits(range, engine);
        if (hits != total) {
            *error = "the shards' records add up to " + KText(hits) + " hits, but the range " + RangeText(range) +
                     " has " + KText(total);
            return 1;
        }
    }
    // Each listing's first and last lines, before anything is written.
    if (listing != nullptr) {
        ShardPlace place;
        place.hitsBefore = listing->indexed ? CountHits({1, range.from}, BelowRangeOptions(engine)) : 0;
        uint64_t before = 0; // bytes
        for (Shard& shard : shards) {
            place.atHead = before == 0;
            if (!ReadShardEnds(&shard, *listing, place, engine, error))
                return 1;
            place.hitsBefore += shard.hits;
            before += shard.bytes;
        }
    }

    struct stat info;
    if (stat(options.output.c_str(), &info) == 0) {
        *error = options.output + ": exists; remove it, or choose another --output";
        return 1;
    }
    // One run or merge at a time per output; the lock goes with the merge,
    // or stays where a killed one left it.
    OutputLock lock;
    bool merged = false;
    switch (lock.Take(options.output)) {
    case OutputLock::Result::Locked:
        break;
    case OutputLock::Result::Busy:
        *error = options.output + ": another run or merge is writing it now (it holds " + lock.Path() +
                 "); this one is refused";
        return 2;
    case OutputLock::Result::Failed:
        *error = lock.Path() + ": " + std::strerror(errno);
        return 1;
    }
    struct Unlock {
        OutputLock& lock;
        const bool& merged;
        ~Unlock()
        {
            if (merged || lock.Created())
                lock.RemoveAndRelease();
            else
                lock.Release();
        }
    } unlock{lock, merged};
    if (const int status = RemoveStaleTemporaries(options.output, error); status != 0)
        return status;
    const std::string temporary = TemporaryOf(options.output);
    FileDescriptor out = CreateFresh(temporary);
    if (!out) {
        *error = temporary + ": " + std::strerror(errno);
        return 1;
    }
    const auto abandon = [&](const std::string& message) {
        out = FileDescriptor();
        unlink(temporary.c_str());
        *error = message;
        return 1;
    };
    const bool countOut = options.count || countShards;
    Sha256 whole;
    for (const Shard& shard : shards)
        if (!CopyShard(shard, listing, countShards, countOut ? -1 : out.Get(), &whole, StopSignal, error))
            return abandon(*error);
    if (countOut) {
        const std::string line = KText(hits) + "\n";
        whole.Add(line.data(), line.size());
        bytes = line.size();
        if (!WriteLines(out.Get(), line, Unchunked, StopSignal))
            return abandon(temporary + ": " + std::strerror(errno));
    }
    struct stat made;
    if (fsync(out.Get()) != 0 || fstat(out.Get(), &made) != 0)
        return abandon(temporary + ": " + std::strerror(errno));
    out = FileDescriptor();
    if (!MoveIntoPlace(temporary, options.output)) {
        const int saved = errno;
        unlink(temporary.c_str());
        RemoveOurs(options.output, made.st_dev, made.st_ino); // there, but its folder not synced
        *error = options.output + ": " + std::strerror(saved);
        return 1;
    }
    // From here on a failure takes the whole, and the record, away again.
    struct stat recorded {};
    if (!options.record.empty()) {
        Record record = shards.front().record;
        record.SetNumber("from", range.from);
        record.SetNumber("below", range.below);
        if (countOut)
            record.SetString("format", NameOf(OutputFormat::Count));
        record.SetNumber("hits", hits);
        if (byUnits) {
            record.SetNumber("unit_from", 0);
            record.SetNumber("unit_below", shards.front().units.units);
        }
        record.SetNumber("candidates", CountCandidates(range));
        record.SetString("sha256", whole.HexDigest());
        record.SetNumber("bytes", bytes);
        record.SetSeconds("seconds", seconds);
        const size_t slash = options.output.rfind('/');
        record.SetString("output", slash == std::string::npos ? options.output : options.output.substr(slash + 1));
        if (!ReplaceFile(options.record, record.Text()) || lstat(options.record.c_str(), &recorded) != 0) {
            const int saved = errno;
            RemoveOurs(options.output, made.st_dev, made.st_ino);
            *error = options.record + ": " + std::strerror(saved) + "; " + options.output +
                     " taken away again: a merge that fails leaves no whole";
            return 1;
        }
    }
    const std::string summary = options.output + ": merged " + std::to_string(shards.size()) + " shards of " +
                                RangeText(range) + ": " + KText(hits) + " hits, " +
                                std::to_string(bytes) + " bytes, SHA-256 " + whole.HexDigest() + "\n";
    if (!announce(summary)) {
        const int saved = errno;
        if (!options.record.empty())
            RemoveOurs(options.record, recorded.st_dev, recorded.st_ino);
        RemoveOurs(options.output, made.st_dev, made.st_ino);
        *error = std::string("cannot write the result: ") + std::strerror(saved) + "; " + options.output +
                 (options.record.empty() ? "" : " and " + options.record) +
                 " taken away again: a merge that fails leaves nothing written";
        return 1;
    }
    merged = true;
    return 0;
}

int RunMerge(const RangeOptions& options)
{
    // A signal gives the merge up (its unfinished file with it) and ends the
    // process by that signal (StopPolicy::EndAfterAbandoning, chosen by main).
    std::string error;
    const int status = MergeShards(options, [](const std::string& summary) { return Print(summary); }, &error);
    if (StopSignal && status != 0)
        EndByStopSignal();
    if (status != 0)
        return Complain("merge: " + error, status);
    return 0;
}

} // namespace torvane::range
