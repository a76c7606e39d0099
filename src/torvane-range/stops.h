// How torvane-range stops. SIGINT, SIGTERM and SIGHUP set a flag that the
// program's waits and writes look at whenever they are interrupted (their
// handlers have no SA_RESTART, so a write that waits on a reader returns at
// once, cut short or with EINTR); the walk's own threads leave these signals
// to the main thread. A signal that comes just before a write that then
// waits for good (a terminal that stopped reading) would find nothing to
// interrupt, so the first one also starts a timer that sends SIGALRM every
// 100 ms from then on: each interrupts whatever the main thread then waits
// in, which sees the flag. SIGXFSZ is ignored, so that a file past the
// process's size limit is a write error (EFBIG) to report, not a silent
// death.
#pragma once

#include <csignal>

namespace torvane::range {

// The signal that asked for a stop; 0 while none has.
extern volatile std::sig_atomic_t StopSignal;

// The handlers above, for the whole process; before any thread starts.
void CatchStopSignals();

// Blocks the stop signals and SIGALRM in the calling thread: the program's
// own threads (the state's saver) call it first.
void LeaveStopSignalsToTheMainThread();

// Ends the process by the signal that asked for the stop, so that the shell
// sees the usual status. Only once StopSignal is set.
[[noreturn]] void EndByStopSignal();

} // namespace torvane::range
