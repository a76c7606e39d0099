// torvane-range: torvane's search over any range of 64-bit K, with certified
// first nine digits, on every CPU it may use, for people who study these
// numbers and for long runs.
//
// Standard output (or --output FILE) carries the hits and nothing else, in
// increasing K, a batch of lines at a time as the walk gets them. Progress
// goes to standard error, and only when it is a terminal. Status: 0 when the
// range is done, 1 when the results cannot be written or memory or a thread
// cannot be had, 2 for a usage error or a state that is not this run's.
// SIGINT, SIGTERM and SIGHUP end the run within a second, even while a write
// waits on a reader, by that signal, after the lines written are whole and
// the state is saved; a closed pipe ends it quietly by SIGPIPE.
#include "cpus.h"
#include "lines.h"
#include "options.h"
#include "output.h"
#include "period_list.h"
#include "range.h"
#include "shard.h"
#include "ticks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <pthread.h>
#include <span>
#include <string>
#include <system_error>
#include <unistd.h>

#ifndef TORVANE_VERSION
#define TORVANE_VERSION "unknown"
#endif

using namespace torvane::range;
using namespace torvane::report;

namespace {

using torvane::Hit;
using torvane::detail::Method;

volatile std::sig_atomic_t Interrupted = 0;

void NoteInterrupt(int signal)
{
    Interrupted = signal;
}

// Ends the process by the signal that asked for it, so that the shell sees
// the usual status.
[[noreturn]] void EndByInterrupt()
{
    const int signal = Interrupted;
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal);
}

// A message on standard error; a failure there cannot be reported.
void Say(const std::string& text)
{
    static const volatile std::sig_atomic_t never = 0;
    if (!WriteLines(STDERR_FILENO, text, text.size() + 1, never)) {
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

// One line on a terminal's standard error: the K reached, the share done,
// the hits so far, the time left from the rate measured so far. Its text is
// renewed at most ten times a second; when the lines go to the same
// terminal it is drawn again after each batch of them, so that it stays on
// the screen between updates. Lines that go to a file (--output) leave the
// terminal to the progress line alone, even when standard output is that
// terminal.
class Progress {
public:
    Progress(bool enabled, bool linesOnStandardOutput, uint64_t from, uint64_t below)
        : enabled_(enabled), sharesScreen_(enabled && linesOnStandardOutput && isatty(STDOUT_FILENO)), from_(from),
          below_(below)
    {
    }

    // Before lines go to standard output.
    void BeforeLines()
    {
        if (shown_ && sharesScreen_)
            Draw("\r\x1b[K");
    }

    void Update(uint64_t reached, uint64_t hits, bool linesWritten)
    {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ >= std::chrono::milliseconds(100) || text_.empty()) {
            last_ = now;
            text_ = Text(reached, hits);
        } else if (!(linesWritten && sharesScreen_)) {
            return;
        }
        Draw("\r" + text_ + "\x1b[K");
        shown_ = true;
    }

    void UpdateCount(double share)
    {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        char line[96];
        std::snprintf(line, sizeof line, "\rcounting: %.1f%%, %s\x1b[K", 100 * share, Left(share).c_str());
        Draw(line);
        shown_ = true;
    }

    void Clear()
    {
        if (shown_)
            Draw("\r\x1b[K");
        shown_ = false;
    }

private:
    // The time left, from the rate since the start; none for the first
    // second, when the setting up of the walk is most of what was measured.
    std::string Left(double share) const
    {
        const double elapsed = Seconds(start_);
        if (share <= 0 || elapsed < 1)
            return "estimating the time left";
        const double seconds = elapsed / share - elapsed;
        char text[48];
        if (seconds < 3600)
            std::snprintf(text, sizeof text, "%dm %02ds left", static_cast<int>(seconds) / 60,
                          static_cast<int>(seconds) % 60);
        else
            std::snprintf(text, sizeof text, "%.1f h left", seconds / 3600);
        return text;
    }

    std::string Text(uint64_t reached, uint64_t hits) const
    {
        const double share = static_cast<double>(reached - from_) / static_cast<double>(below_ - from_);
        char line[160];
        std::snprintf(line, sizeof line, "K %llu (%.1f%%), %llu hits, %s", static_cast<unsigned long long>(reached),
                      100 * share, static_cast<unsigned long long>(hits), Left(share).c_str());
        return line;
    }

    void Draw(const std::string& text) { Say(text); }

    bool enabled_;
    bool sharesScreen_;
    bool shown_ = false;
    uint64_t from_, below_;
    std::string text_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

void AppendLine(std::string& text, const Hit& hit, OutputFormat format, uint32_t* tickMark)
{
    char line[MaxLineLength];
    size_t length;
    if (format == OutputFormat::Tsv) {
        length = WriteTsvLine(line, hit.k, hit.first9, hit.last9);
    } else {
        length = WriteReportLine(line, hit.k, hit.first9, hit.last9, TicksSince(tickMark));
    }
    text.append(line, length);
}

Method RoadOf(RangeMethod method)
{
    return method == RangeMethod::Walk ? Method::Walk : method == RangeMethod::Lattice ? Method::Lattice : Method::Auto;
}

std::string FormatName(const RangeOptions& options)
{
    return options.count ? "count" : options.format == OutputFormat::Tsv ? "tsv" : "report";
}

// {"from":A,"below":B,"format":"tsv","hits":N,"candidates":C,"sha256":"...","version":"...","seconds":T}
std::string RecordLine(const RunIdentity& run, const Written& written)
{
    const uint64_t hits = written.hits;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", written.seconds);
    return "{\"from\":" + std::to_string(run.from) + ",\"below\":" + std::to_string(run.below) + ",\"format\":\"" +
           run.format + "\",\"hits\":" + std::to_string(hits) +
           ",\"candidates\":" + std::to_string(torvane::detail::CountCandidates(run.from, run.below)) +
           ",\"sha256\":\"" + written.digest.HexDigest() + "\",\"version\":\"" + run.version + "\",\"seconds\":" + seconds +
           "}\n";
}

int Run(const RangeOptions& options)
{
    const KRange range = ShardOf({options.from, options.below}, options.shard, options.shards);
    const RunIdentity run{range.from, range.below, FormatName(options), TORVANE_VERSION};
    const unsigned threads = options.threads != 0 ? options.threads : torvane::detail::AvailableCpus();

    Output output(!options.record.empty());
    if (!options.output.empty()) {
        std::string message;
        switch (output.OpenFile(options.output, run, &message)) {
        case Output::Start::Refused:
            return Fail(message, 2);
        case Output::Start::Failed:
            return Fail(message, 1);
        case Output::Start::AlreadyDone:
            // Nothing to do; the record, if asked for, from the state.
            if (!options.record.empty() && !WriteFileAtomically(options.record, RecordLine(run, output.Progress())))
                return Fail(options.record + ": " + std::strerror(errno), 1);
            return 0;
        case Output::Start::Fresh:
        case Output::Start::Resumed:
            break;
        }
    }
    const double earlierSeconds = output.Progress().seconds;
    const auto start = std::chrono::steady_clock::now();
    const auto work = [&] { return earlierSeconds + Seconds(start); };
    Progress progress(!options.quiet && isatty(STDERR_FILENO), options.output.empty(), range.from,
                      range.below);
    const auto writeError = [&]() {
        const std::string where = options.output.empty() ? "results" : options.output + ".part";
        return Fail("cannot write " + where + ": " + std::strerror(output.Error()), 1);
    };

    if (options.count) {
        const std::optional<uint64_t> count = torvane::detail::CountRange(
            range.from, range.below, threads,
            [&](double share) {
                if (Interrupted)
                    return false;
                progress.UpdateCount(share);
                return true;
            },
            RoadOf(options.method));
        progress.Clear();
        if (Interrupted || !count)
            EndByInterrupt();
        const std::string line = std::to_string(*count) + "\n";
        if (!output.Write(line, *count, Interrupted)) {
            if (Interrupted)
                EndByInterrupt();
            return writeError();
        }
    } else {
        uint32_t tickMark = ReadTickCount();
        std::string text;
        bool failed = false;
        const auto deliver = [&](std::span<const Hit> found, uint64_t reached) {
            text.clear();
            for (const Hit& hit : found)
                AppendLine(text, hit, options.format, &tickMark);
            if (!text.empty()) {
                progress.BeforeLines();
                if (!output.Write(text, found.size(), Interrupted)) {
                    failed = !Interrupted;
                    return false;
                }
            }
            if (!output.Reached(reached, work(), Interrupted != 0)) {
                failed = true;
                return false;
            }
            if (Interrupted)
                return false;
            progress.Update(reached, output.Progress().hits, !text.empty());
            return true;
        };
        const auto poll = [&] { return Interrupted == 0; };
        const uint64_t from = output.Progress().reached > range.from ? output.Progress().reached : range.from;
        const bool finished = torvane::detail::ListRange(from, range.below, threads, deliver, poll, RoadOf(options.method));
        progress.Clear();
        if (failed)
            return writeError();
        if (Interrupted || !finished) {
            // The state as far as the lines written, then the signal.
            if (!output.Reached(output.Progress().reached, work(), true))
                Fail("cannot save " + options.output + ".state: " + std::strerror(output.Error()), 1);
            EndByInterrupt();
        }
    }
    if (!output.Finish(work()))
        return writeError();
    if (!options.record.empty() && !WriteFileAtomically(options.record, RecordLine(run, output.Progress())))
        return Fail(options.record + ": " + std::strerror(errno), 1);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    RangeOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        Say("torvane-range: " + error + "\n" + UsageHint);
        return 2;
    }
    if (options.help || options.version) {
        const std::string text = options.help ? HelpText : VersionText(TORVANE_VERSION);
        static const volatile std::sig_atomic_t never = 0;
        if (!WriteLines(STDOUT_FILENO, text, text.size() + 1, never))
            return Fail(std::string("cannot write ") + (options.help ? "the help" : "the version") + ": " +
                            std::strerror(errno),
                        1);
        return 0;
    }

    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write that waits on a reader returns at once.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    try {
        return Run(options);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory", 1);
    } catch (const std::system_error& e) {
        return Fail(std::string("cannot start a thread: ") + e.what(), 1);
    }
}
