// torvane-range: torvane's search over any range of 64-bit K, with certified
// first nine digits, on every core, for people who study these numbers.
//
// Standard output carries the hits and nothing else, a block's lines at a
// time as the block is done, in increasing K. Progress goes to standard
// error, and only when it is a terminal. Status: 0 when the range is done,
// 1 when the results cannot be written, 2 for a usage error; an interrupt
// (SIGINT, SIGTERM) ends the run at once by that signal, after the lines
// being written are whole; a closed pipe ends it quietly by SIGPIPE.
#include "lines.h"
#include "options.h"
#include "cpus.h"
#include "range.h"
#include "ticks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>

#ifndef TORVANE_VERSION
#define TORVANE_VERSION "unknown"
#endif

namespace {

using torvane::detail::CountRange;
using torvane::detail::ListRange;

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
    std::raise(signal);
    _exit(128 + signal);
}

// The whole text goes out, even when a signal comes during the write: a
// line is never cut.
bool WriteAll(int descriptor, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(descriptor, text, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

void WriteText(int descriptor, const char* text)
{
    if (!WriteAll(descriptor, text, std::strlen(text))) {
        // Nothing more can be said: the message channel itself failed.
    }
}

// One line on a terminal's standard error, rewritten at most ten times a
// second: the K reached, the share done, the hits so far, the time left.
struct Progress {
    bool shown = false;
    bool enabled = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last{};
};

void ClearProgress(Progress& progress)
{
    if (progress.shown)
        WriteText(STDERR_FILENO, "\r\x1b[K");
    progress.shown = false;
}

void ShowProgress(Progress& progress, uint64_t from, uint64_t below, uint64_t reached, uint64_t hits)
{
    const auto now = std::chrono::steady_clock::now();
    if (!progress.enabled || now - progress.last < std::chrono::milliseconds(100))
        return;
    progress.last = now;
    const double share = static_cast<double>(reached - from) / static_cast<double>(below - from);
    const double elapsed = std::chrono::duration<double>(now - progress.start).count();
    char left[32] = "?";
    if (share > 0) {
        const double seconds = elapsed / share - elapsed;
        if (seconds < 3600)
            std::snprintf(left, sizeof left, "%dm %02ds", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
        else
            std::snprintf(left, sizeof left, "%.1f h", seconds / 3600);
    }
    char line[160];
    std::snprintf(line, sizeof line, "\rK %llu (%.1f%%), %llu hits, %s left\x1b[K",
                  static_cast<unsigned long long>(reached), 100 * share, static_cast<unsigned long long>(hits), left);
    WriteText(STDERR_FILENO, line);
    progress.shown = true;
}

torvane::detail::Method RoadOf(RangeMethod method)
{
    using torvane::detail::Method;
    return method == RangeMethod::Walk ? Method::Walk : method == RangeMethod::Lattice ? Method::Lattice : Method::Auto;
}

void ShowCountProgress(Progress& progress, double share)
{
    const auto now = std::chrono::steady_clock::now();
    if (!progress.enabled || now - progress.last < std::chrono::milliseconds(100))
        return;
    progress.last = now;
    char line[96];
    std::snprintf(line, sizeof line, "\rcounting (%.1f%%)\x1b[K", 100 * share);
    WriteText(STDERR_FILENO, line);
    progress.shown = true;
}

void AppendLine(std::string& text, const torvane::Hit& hit, OutputFormat format, uint32_t* tickMark)
{
    char line[MaxLineLength];
    size_t length;
    if (format == OutputFormat::Tsv) {
        length = WriteTsvLine(line, hit.k, hit.first9, hit.last9);
    } else {
        const uint32_t now = ReadTickCount();
        const uint32_t elapsed = now - *tickMark;
        *tickMark = now;
        length = WriteReportLine(line, hit.k, hit.first9, hit.last9, elapsed);
    }
    text.append(line, length);
}

} // namespace

int main(int argc, char** argv)
{
    RangeOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        WriteText(STDERR_FILENO, ("torvane-range: " + error + "\n").c_str());
        WriteText(STDERR_FILENO, UsageLine);
        return 2;
    }
    if (options.help) {
        WriteText(STDOUT_FILENO, HelpText);
        return 0;
    }
    if (options.version) {
        WriteText(STDOUT_FILENO, "torvane-range " TORVANE_VERSION "\n");
        return 0;
    }
    const uint32_t threads = options.threads != 0 ? options.threads : torvane::detail::AvailableCpus();

    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    Progress progress;
    progress.enabled = !options.quiet && isatty(STDERR_FILENO);
    int writeError = 0;
    if (options.count) {
        const std::optional<uint64_t> count = CountRange(options.from, options.below, threads, [&](double share) {
            if (Interrupted)
                return false;
            ShowCountProgress(progress, share);
            return true;
        }, RoadOf(options.method));
        ClearProgress(progress);
        if (Interrupted)
            EndByInterrupt();
        const std::string line = std::to_string(count.value_or(0)) + "\n";
        if (count && !WriteAll(STDOUT_FILENO, line.data(), line.size()))
            writeError = errno;
    } else {
        uint32_t tickMark = ReadTickCount();
        uint64_t hits = 0;
        std::string text;
        const auto deliver = [&](std::span<const torvane::Hit> found, uint64_t reached) {
            text.clear();
            for (const torvane::Hit& hit : found)
                AppendLine(text, hit, options.format, &tickMark);
            hits += found.size();
            if (!text.empty()) {
                ClearProgress(progress);
                if (!WriteAll(STDOUT_FILENO, text.data(), text.size())) {
                    writeError = errno;
                    return false;
                }
            }
            if (Interrupted)
                return false;
            ShowProgress(progress, options.from, options.below, reached, hits);
            return true;
        };
        const auto poll = [&] { return Interrupted == 0; };
        ListRange(options.from, options.below, threads, deliver, poll, RoadOf(options.method));
    }
    ClearProgress(progress);
    if (Interrupted)
        EndByInterrupt();
    if (writeError != 0) {
        WriteText(STDERR_FILENO, ("torvane-range: cannot write results: " + std::string(std::strerror(writeError)) + "\n").c_str());
        return 1;
    }
    return 0;
}
