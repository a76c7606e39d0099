// How torvane-range stops: one policy for the whole process, chosen by main
// for its mode before any thread starts.
//
// A run (EndAfterSaving): SIGINT, SIGTERM and SIGHUP set a flag that the
// program's waits and writes look at whenever they are interrupted (their
// handlers have no SA_RESTART, so a write that waits on a reader returns at
// once, cut short or with EINTR); the walk's own threads and the program's
// leave these signals to the main thread. A signal that comes just before
// a write that then waits for good (a terminal that stopped reading) would
// find nothing to interrupt, so the first one also starts a timer that
// sends SIGALRM every 100 ms from then on: each interrupts whatever the
// main thread then waits in, which sees the flag. The run ends by the
// signal once its lines are whole and its state saved.
//
// --merge (EndAfterAbandoning): the flag alone, no timer; the merge gives
// up its unfinished whole, then ends by the signal. A closed pipe on
// standard output is a failure to write the summary like any other
// (SIGPIPE ignored), so that the merge can take its files away.
//
// --check (EndAtOnce): it writes nothing, so each signal keeps its default
// action and ends it at once.
//
// In every mode SIGXFSZ is ignored, so that a file past the process's size
// limit is a write error (EFBIG) to report, not a silent death.
#pragma once

#include <csignal>
#include <thread>
#include <utility>

namespace torvane::range {

enum class StopPolicy { EndAfterSaving, EndAfterAbandoning, EndAtOnce };

// The signal that asked for a stop; 0 while none has (always, at once).
extern volatile std::sig_atomic_t StopSignal;

// A flag that is never set, for the writes no stop may cut short.
inline const volatile std::sig_atomic_t NeverStop = 0;

// The handlers of policy, for the whole process; before any thread starts.
void CatchStopSignals(StopPolicy policy);

// Blocks the stop signals and SIGALRM in the calling thread.
void LeaveStopSignalsToTheMainThread();

// A thread of the program's own (joined when it goes), which leaves the
// stop signals to the main thread.
template <class Function>
std::jthread StartThread(Function function)
{
    return std::jthread([function = std::move(function)]() mutable {
        LeaveStopSignalsToTheMainThread();
        function();
    });
}

// Ends the process by the signal that asked for the stop, so that the shell
// sees the usual status. Only once StopSignal is set.
[[noreturn]] void EndByStopSignal();

} // namespace torvane::range
