// The walks' own threads leave the process's signals to the threads of the
// program that calls them: a signal then interrupts the program's own wait
// or write (a blocked write returns at once), not a worker's.
#pragma once

namespace torvane::detail {

// Blocks the asynchronous signals (interrupt, terminate, hang-up and the
// like) in the calling thread; a worker calls it first.
void BlockSignalsInThisThread();

} // namespace torvane::detail
