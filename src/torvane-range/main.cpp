// torvane-range: torvane's search over any range of 64-bit K, with certified
// first nine digits, on every CPU it may use, for people who study these
// numbers and for long runs. A client of the library like any other: it
// calls only what include/torvane/ declares.
//
// Standard output (or --output FILE) carries the hits and nothing else, in
// increasing K, a batch of lines at a time as the walk gets them. Progress
// goes to standard error, and only when it is a terminal. Status: 0 when the
// range is done, 1 when the results cannot be written, memory or a thread
// cannot be had, or anything else fails inside, 2 for a usage error, a path
// the program will not write (not a regular file, or --output's and
// --record's files the same), an output another run is writing, or a state
// that is not this run's or not what its files hold. SIGINT, SIGTERM and
// SIGHUP end the run within a second, even while a write waits on a reader
// that stopped reading, by that signal, after the lines written are whole
// and the state is saved (stops.h); a closed pipe ends it quietly by
// SIGPIPE. Descriptors 0, 1 and 2 found closed are opened on /dev/null
// first, so that no file of the run takes their number.
#include "torvane/torvane.hpp"

#include "check.h"
#include "files.h"
#include "lines.h"
#include "merge.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "record.h"
#include "shard.h"
#include "stops.h"
#include "ticks.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

using namespace torvane::range;
using namespace torvane::report;

namespace {

using torvane::Hit;

// A message on standard error; a failure there cannot be reported. After a
// stop, a terminal that stopped reading holds it up for at most 100 ms.
void Say(const std::string& text)
{
    if (!WriteLines(STDERR_FILENO, text, text.size() + 1, StopSignal)) {
        // Nothing more can be said: the message channel itself failed.
    }
}

int Fail(const std::string& message, int status)
{
    Say("torvane-range: " + message + "\n");
    return status;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One hit's line; index is its place among the hits from K = 1 (b-files).
void AppendLine(std::string& text, const Hit& hit, OutputFormat format, uint32_t* tickMark, uint64_t index)
{
    char line[MaxLineLength];
    size_t length;
    if (format == OutputFormat::Tsv) {
        length = WriteTsvLine(line, hit.k, hit.first9, hit.last9);
    } else if (format == OutputFormat::Bfile) {
        length = WriteBfileLine(line, index, hit.k);
    } else {
        length = WriteReportLine(line, hit.k, hit.first9, hit.last9, TicksSince(tickMark));
    }
    text.append(line, length);
}

std::string FormatName(const RangeOptions& options)
{
    if (options.count)
        return "count";
    return options.format == OutputFormat::Tsv ? "tsv" : options.format == OutputFormat::Bfile ? "bfile" : "report";
}

// {"from":A,"below":B,"ends":"both","format":"tsv",["nth":N,]"hits":N,"candidates":C,"sha256":"...",
//  "version":"...","seconds":T,"bytes":S,"output":"NAME"}: with --output, the file's size and name
// (without its folder, for it sits beside the record), by which --merge finds it.
std::string RecordLine(const RunIdentity& run, const Written& written, const std::string& output, uint64_t nth)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", written.seconds);
    const std::string file = output.empty() ? "" : ",\"output\":" + JsonString(output.substr(output.rfind('/') + 1));
    return "{\"from\":" + std::to_string(run.from) + ",\"below\":" + std::to_string(run.below) + ",\"ends\":\"" +
           run.ends + "\",\"format\":\"" + run.format + "\"" + (nth != 0 ? ",\"nth\":" + std::to_string(nth) : "") +
           ",\"hits\":" + std::to_string(written.hits) +
           ",\"candidates\":" + std::to_string(torvane::count_candidates(run.from, run.below)) + ",\"sha256\":\"" +
           written.digest.HexDigest() + "\",\"version\":\"" + run.version + "\",\"seconds\":" + seconds +
           ",\"bytes\":" + std::to_string(written.bytes) + file + "}\n";
}

int Run(const RangeOptions& options)
{
    if (!options.check.empty())
        return RunCheck(options); // reads --record, writes nothing

    // Every path the run would write, before any work.
    std::string message;
    switch (CheckRunPaths(options.output, options.record, &message)) {
    case PathCheck::Ok:
        break;
    case PathCheck::Refused:
        return Fail(message, 2);
    case PathCheck::Failed:
        return Fail(message, 1);
    }
    if (options.merge)
        return RunMerge(options);
    const KRange range = ShardOf({options.from, options.below}, options.shard, options.shards);
    const RunIdentity run{range.from, range.below, FormatName(options), torvane::version(), EndsName(options.ends)};
    const auto writeRecord = [&](const Written& written) {
        if (!ReplaceFile(options.record, RecordLine(run, written, options.output, options.nth)))
            return Fail("cannot write " + options.record + ": " + std::strerror(errno), 1);
        return 0;
    };

    Output output(!options.record.empty());
    if (!options.output.empty()) {
        switch (output.OpenFile(options.output, run, StopSignal, &message)) {
        case Output::Start::Refused:
            return Fail(message, 2);
        case Output::Start::Failed:
            return Fail(message, 1);
        case Output::Start::Stopped:
            EndByStopSignal();
        case Output::Start::AlreadyDone:
            // Nothing to do; the record, if asked for, from the state.
            if (!options.record.empty() && writeRecord(output.Totals()) != 0)
                return 1;
            return 0;
        case Output::Start::Fresh:
        case Output::Start::Resumed:
            break;
        }
    }
    // A stop: the lock file goes with the run, as on any other end.
    const auto EndByStop = [&output]() {
        output.RemoveLock();
        EndByStopSignal();
    };
    const double earlierSeconds = output.Totals().seconds;
    const auto start = std::chrono::steady_clock::now();
    const auto work = [&] { return earlierSeconds + Seconds(start); };
    Progress progress(!options.quiet && isatty(STDERR_FILENO), options.output.empty(), range.from, range.below,
                      StopSignal);
    const auto writeError = [&]() {
        return Fail("cannot write " + output.ErrorFile() + ": " + std::strerror(output.Error()), 1);
    };
    torvane::Options engine = EngineOptions(options);
    const auto countPoll = [&](double share) {
        if (StopSignal)
            return false;
        progress.UpdateCount(share);
        return true;
    };
    // A count that a signal may stop: then the process ends by that signal.
    const auto interruptible = [&](auto&& count) {
        try {
            auto result = count();
            progress.Clear();
            if (StopSignal)
                EndByStop();
            return result;
        } catch (const torvane::stopped&) {
            progress.Clear();
            if (StopSignal)
                EndByStop();
            throw;
        }
    };
    // A b-file numbers the hits from K = 1: a range from A starts at the
    // count below A plus 1. That count is of [1, A), not of the range, so
    // it takes the faster road whatever --method says: by the walk it would
    // walk every K below A (years near 2^64), where the count is the same
    // on every road.
    uint64_t hitsBefore = 0;
    if (!options.count && options.format == OutputFormat::Bfile && range.from > 1) {
        torvane::Options below = engine;
        below.road = torvane::Road::Auto;
        below.poll = countPoll;
        hitsBefore = interruptible([&] { return torvane::count_hits(1, range.from, below); });
    }

    if (options.nth != 0) {
        engine.poll = countPoll;
        const std::optional<Hit> hit =
            interruptible([&] { return torvane::nth_hit(options.nth, range.from, range.below, engine); });
        if (!hit)
            return Fail("--nth " + std::to_string(options.nth) + ": the range holds fewer hits (--from " +
                            std::to_string(range.from) + " --below " + std::to_string(range.below) + ", --ends " +
                            EndsName(options.ends) + ")",
                        1);
        uint32_t tickMark = ReadTickCount();
        std::string line;
        AppendLine(line, *hit, options.format, &tickMark, hitsBefore + options.nth);
        if (!output.Write(line, 1, StopSignal)) {
            if (StopSignal)
                EndByStop();
            return writeError();
        }
    } else if (options.count) {
        engine.poll = countPoll;
        const uint64_t count = interruptible([&] { return torvane::count_hits(range.from, range.below, engine); });
        const std::string line = std::to_string(count) + "\n";
        if (!output.Write(line, count, StopSignal)) {
            if (StopSignal)
                EndByStop();
            return writeError();
        }
    } else {
        uint32_t tickMark = ReadTickCount();
        std::string text;
        bool failed = false;
        uint64_t index = hitsBefore + output.Totals().hits; // the last line's, resumed or not
        const auto take = [&](const torvane::Batch& found) {
            text.clear();
            for (const Hit& hit : found)
                AppendLine(text, hit, options.format, &tickMark, ++index);
            if (!text.empty()) {
                progress.BeforeLines();
                if (!output.Write(text, found.size(), StopSignal)) {
                    failed = !StopSignal;
                    return false;
                }
            }
            if (!output.Reached(found.reached(), work(), StopSignal != 0)) {
                failed = true;
                return false;
            }
            if (StopSignal)
                return false;
            progress.Update(found.reached(), output.Totals().hits, !text.empty());
            return true;
        };
        engine.poll = [&](double) { return StopSignal == 0; };
        const uint64_t from = output.Totals().reached > range.from ? output.Totals().reached : range.from;
        const bool finished = torvane::for_each_hit(from, range.below, take, engine);
        progress.Clear();
        if (failed)
            return writeError();
        if (!finished) {
            // The state as far as the lines written, then the signal.
            if (!output.Reached(output.Totals().reached, work(), true))
                writeError();
            if (StopSignal)
                EndByStop();
            return Fail("the listing stopped before the end of the range", 1);
        }
    }
    if (!output.Finish(work()))
        return writeError();
    if (!options.record.empty() && writeRecord(output.Totals()) != 0)
        return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A closed standard output stays an error for what would go there: the
    // /dev/null in its place only keeps its number from the run's files.
    const bool outputClosed = (KeepStandardDescriptors() & 2) != 0;
    RangeOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        Say("torvane-range: " + error + "\n" + UsageHint);
        return 2;
    }
    if (options.help || options.version) {
        const std::string text = options.help ? HelpText : VersionText(torvane::version());
        static const volatile std::sig_atomic_t never = 0;
        errno = EBADF;
        if (outputClosed || !WriteLines(STDOUT_FILENO, text, text.size() + 1, never))
            return Fail(std::string("cannot write ") + (options.help ? "the help" : "the version") + ": " +
                            std::strerror(errno),
                        1);
        return 0;
    }
    if (outputClosed && options.output.empty())
        return Fail(std::string("cannot write results: ") + std::strerror(EBADF), 1);

    CatchStopSignals();

    // Whatever escapes is reported; nothing ends the process by an abort.
    try {
        return Run(options);
    } catch (const torvane::out_of_memory&) {
        return Fail("out of memory", 1);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory", 1);
    } catch (const torvane::thread_error& e) {
        return Fail("cannot start a thread: " + e.code().message(), 1);
    } catch (const std::system_error& e) {
        return Fail(std::string("system error: ") + e.what(), 1);
    } catch (const std::exception& e) {
        return Fail(std::string("internal error: ") + e.what(), 1);
    } catch (...) {
        return Fail("internal error: an exception of no known type", 1);
    }
}
