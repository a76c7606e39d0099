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
//
// main reads the command line, chooses the stop policy of the mode
// (stops.h) and runs the mode: --check (check.h), --merge (merge.h) or the
// run over the range (run.h); whatever escapes them is reported here.
#include "torvane/torvane.hpp"

#include "check.h"
#include "files.h"
#include "merge.h"
#include "options.h"
#include "run.h"
#include "stops.h"
#include "writes.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <unistd.h>

using namespace torvane::range;

namespace {

// How each mode stops (stops.h).
StopPolicy PolicyFor(const RangeOptions& options)
{
    if (!options.check.empty())
        return StopPolicy::EndAtOnce;
    return options.merge ? StopPolicy::EndAfterAbandoning : StopPolicy::EndAfterSaving;
}

int RunMode(const RangeOptions& options)
{
    if (!options.check.empty())
        return RunCheck(options); // reads --record, writes nothing
    // Every path the run would write, before any work.
    std::string message;
    switch (CheckRunPaths(options.output, options.record, &message)) {
    case PathCheck::Ok:
        break;
    case PathCheck::Refused:
        return Complain(message, 2);
    case PathCheck::Failed:
        return Complain(message, 1);
    }
    return options.merge ? RunMerge(options) : RunRange(options);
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
        errno = EBADF;
        if (outputClosed || !Print(text))
            return Complain(std::string("cannot write ") + (options.help ? "the help" : "the version") + ": " +
                                std::strerror(errno),
                            1);
        return 0;
    }
    if (outputClosed && options.output.empty())
        return Complain(std::string("cannot write results: ") + std::strerror(EBADF), 1);

    CatchStopSignals(PolicyFor(options));

    // Whatever escapes is reported; nothing ends the process by an abort.
    try {
        return RunMode(options);
    } catch (const torvane::out_of_memory&) {
        return Complain("out of memory", 1);
    } catch (const std::bad_alloc&) {
        return Complain("out of memory", 1);
    } catch (const torvane::thread_error& e) {
        return Complain("cannot start a thread: " + e.code().message(), 1);
    } catch (const std::system_error& e) {
        return Complain(std::string("system error: ") + e.what(), 1);
    } catch (const std::exception& e) {
        return Complain(std::string("internal error: ") + e.what(), 1);
    } catch (...) {
        return Complain("internal error: an exception of no known type", 1);
    }
}
