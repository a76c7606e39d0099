// --merge: shards joined by their records (the design is in merge.h).
#include "merge.h"

#include "files.h"

#include "check.h"
#include "listing_format.h"
#include "output.h"
#include "record.h"
#include "sha256.h"
#include "shard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace torvane::range {

namespace {

volatile std::sig_atomic_t Stopped = 0;

void NoteStop(int signal)
{
    Stopped = signal;
}

// The fields that differ from shard to shard; every other field (version,
// format, ends, ...) must be the same in all of them.
bool OwnToEachShard(const std::string& key)
{
    for (const char* own : {"from", "below", "hits", "candidates", "sha256", "bytes", "seconds", "output"})
        if (key == own)
            return true;
    return false;
}

struct Shard {
    std::string recordPath;
    Record record;
    uint64_t from = 0, below = 0, hits = 0, bytes = 0;
    std::string sha256, file;
    double seconds = 0;
};

std::string Joined(const std::string& folder, const std::string& name)
{
    return !name.empty() && name[0] == '/' ? name : folder + "/" + name;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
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
        DIR* folder = opendir(operand.c_str());
        if (folder == nullptr) {
            *error = operand + ": " + std::strerror(errno);
            return false;
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            const auto endsWith = [&](const char* end) {
                const size_t n = std::strlen(end);
                return name.size() > n && name.compare(name.size() - n, n, end) == 0;
            };
            if (endsWith(".json"))
                names.push_back(name);
            else if (endsWith(".part"))
                unfinished->push_back(Joined(operand, name));
        }
        closedir(folder);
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
    if (format != "count" && FindListingFormat(format) == nullptr) {
        *error = path + ": format " + format + ": not one this torvane-range merges";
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
    const auto differs = [&](const Record& x, const Record& y, bool missing) -> std::string {
        for (const auto& [key, value] : x.Fields()) {
            if (OwnToEachShard(key))
                continue;
            const RecordValue* other = y.Find(key);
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

std::string Gap(uint64_t from, uint64_t below, const std::string& where, const std::vector<std::string>& unfinished)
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
    uint64_t covered = range.from;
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

bool WriteAll(int descriptor, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(descriptor, data, length);
        if (n < 0 && errno == EINTR && !Stopped)
            continue;
        if (n < 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// A shard's file copied to descriptor (unless it is < 0) and into whole,
// held against its record on the way.
bool CopyShard(const Shard& shard, bool lineAHit, bool countFormat, int descriptor, Sha256* whole,
               std::string* error)
{
    const int in = open(shard.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = shard.file + ": " + std::strerror(errno) + " (the file of " + shard.recordPath + ")";
        return false;
    }
    Sha256 own;
    uint64_t bytes = 0, lines = 0;
    std::string text; // a count's line
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR && !Stopped)
            continue;
        if (n < 0 || Stopped) {
            *error = Stopped ? "stopped by a signal" : shard.file + ": " + std::strerror(errno);
            close(in);
            return false;
        }
        if (n == 0)
            break;
        const auto length = static_cast<size_t>(n);
        own.Add(buffer.data(), length);
        bytes += length;
        lines += static_cast<uint64_t>(std::count(buffer.data(), buffer.data() + length, '\n'));
        if (countFormat && text.size() < 32)
            text.append(buffer.data(), std::min<size_t>(length, 32));
        if (descriptor >= 0) {
            whole->Add(buffer.data(), length);
            if (!WriteAll(descriptor, buffer.data(), length)) {
                *error = std::string("cannot write the whole: ") + std::strerror(errno);
                close(in);
                return false;
            }
        }
    }
    close(in);
    const std::string is = shard.file + " (of " + shard.recordPath + "): ";
    if (bytes != shard.bytes)
        *error = is + std::to_string(bytes) + " bytes, not the " + std::to_string(shard.bytes) + " its record says";
    else if (own.HexDigest() != shard.sha256)
        *error = is + "its SHA-256 is " + own.HexDigest() + ", not the " + shard.sha256 + " its record says";
    else if (lineAHit && lines != shard.hits)
        *error = is + std::to_string(lines) + " lines, but its record says " + std::to_string(shard.hits) + " hits";
    else if (countFormat && text != std::to_string(shard.hits) + "\n")
        *error = is + "not the count's line its record says (" + std::to_string(shard.hits) + ")";
    else
        return true;
    return false;
}

} // namespace

bool MergeShards(const RangeOptions& options, std::string* summary, std::string* error)
{
    const KRange range{options.from, options.below};
    std::vector<std::string> paths, unfinished;
    if (!FindRecords(options, &paths, &unfinished, error))
        return false;
    std::vector<Shard> shards(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!ReadShard(paths[i], &shards[i], error))
            return false;
    for (const Shard& shard : shards) {
        const std::string other = OtherRun(shards.front(), shard);
        if (!other.empty()) {
            *error = other;
            return false;
        }
    }
    torvane::Options engine;
    std::string why;
    if (!RecordEngine(shards.front().record, options, &engine, &why)) {
        *error = shards.front().recordPath + ": " + why;
        return false;
    }
    if (!Cover(shards, range, unfinished, error))
        return false;

    std::string format;
    shards.front().record.String("format", &format);
    const bool countShards = format == "count";
    const ListingFormat* listing = countShards ? nullptr : FindListingFormat(format);
    uint64_t hits = 0, bytes = 0;
    double seconds = 0;
    for (const Shard& shard : shards) {
        uint64_t candidates = 0;
        if (shard.record.Number("candidates", &candidates) &&
            candidates != torvane::count_candidates(shard.from, shard.below)) {
            *error = shard.recordPath + ": candidates " + std::to_string(candidates) + ", not the " +
                     std::to_string(torvane::count_candidates(shard.from, shard.below)) + " of its shard " +
                     RangeText({shard.from, shard.below});
            return false;
        }
        struct stat info;
        if (stat(shard.file.c_str(), &info) != 0) {
            *error = shard.file + ": " + std::strerror(errno) + " (the file of " + shard.recordPath + ")";
            return false;
        }
        if (static_cast<uint64_t>(info.st_size) != shard.bytes) {
            *error = shard.file + " (of " + shard.recordPath + "): " + std::to_string(info.st_size) +
                     " bytes, not the " + std::to_string(shard.bytes) + " its record says";
            return false;
        }
        hits += shard.hits;
        bytes += shard.bytes;
        seconds += shard.seconds;
    }
    const uint64_t total = torvane::count_hits(range.from, range.below, engine);
    if (hits != total) {
        *error = "the shards' records add up to " + std::to_string(hits) + " hits, but the range " +
                 RangeText({range.from, range.below}) + " has " + std::to_string(total);
        return false;
    }

    struct stat info;
    if (stat(options.output.c_str(), &info) == 0) {
        *error = options.output + ": exists; remove it, or choose another --output";
        return false;
    }
    std::string temporary = options.output + ".merge-XXXXXX";
    const int out = mkstemp(temporary.data());
    if (out < 0) {
        *error = temporary + ": " + std::strerror(errno);
        return false;
    }
    const auto abandon = [&](const std::string& message) {
        close(out);
        unlink(temporary.c_str());
        *error = message;
        return false;
    };
    const bool countOut = options.count || countShards;
    Sha256 whole;
    for (const Shard& shard : shards)
        if (!CopyShard(shard, listing != nullptr && listing->lineAHit, countShards, countOut ? -1 : out, &whole,
                       error))
            return abandon(*error);
    if (countOut) {
        const std::string line = std::to_string(hits) + "\n";
        whole.Add(line.data(), line.size());
        bytes = line.size();
        if (!WriteAll(out, line.data(), line.size()))
            return abandon(temporary + ": " + std::strerror(errno));
    }
    if (fchmod(out, 0644) != 0 || fsync(out) != 0)
        return abandon(temporary + ": " + std::strerror(errno));
    close(out);
    if (!MoveIntoPlace(temporary, options.output)) {
        const int saved = errno;
        unlink(temporary.c_str());
        if (saved != EEXIST)
            unlink(options.output.c_str());
        *error = options.output + ": " + std::strerror(saved);
        return false;
    }
    if (!options.record.empty()) {
        Record record = shards.front().record;
        record.SetNumber("from", range.from);
        record.SetNumber("below", range.below);
        if (countOut)
            record.SetString("format", "count");
        record.SetNumber("hits", hits);
        record.SetNumber("candidates", torvane::count_candidates(range.from, range.below));
        record.SetString("sha256", whole.HexDigest());
        record.SetNumber("bytes", bytes);
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", seconds);
        record.Set("seconds", RecordValue{false, text});
        const size_t slash = options.output.rfind('/');
        record.SetString("output", slash == std::string::npos ? options.output : options.output.substr(slash + 1));
        if (!ReplaceFile(options.record, record.Text())) {
            const int saved = errno;
            unlink(options.output.c_str());
            *error = options.record + ": " + std::strerror(saved);
            return false;
        }
    }
    *summary = options.output + ": merged " + std::to_string(shards.size()) + " shards of " +
               RangeText({range.from, range.below}) + ": " + std::to_string(hits) + " hits, " + std::to_string(bytes) +
               " bytes, SHA-256 " + whole.HexDigest();
    return true;
}

int RunMerge(const RangeOptions& options)
{
    // A signal ends the merge at once, taking its unfinished file with it.
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::string summary, error;
    const bool merged = MergeShards(options, &summary, &error);
    if (Stopped && !merged) {
        std::signal(Stopped, SIG_DFL);
        std::raise(Stopped);
    }
    if (!merged)
        return Complain("merge: " + error, 1);
    static const volatile std::sig_atomic_t never = 0;
    summary += "\n";
    if (!WriteLines(STDOUT_FILENO, summary, summary.size() + 1, never))
        return Complain(std::string("cannot write the result: ") + std::strerror(errno), 1);
    return 0;
}

} // namespace torvane::range
