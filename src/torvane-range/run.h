// A run of torvane-range over its range: the listing, the count or the n-th
// hit, to standard output or to --output FILE by way of its state, and the
// record once it is done (run.cpp has the steps).
#pragma once

#include "options.h"

namespace torvane::range {

// The run the options ask for (not --check or --merge, whose paths main has
// checked); the exit status, with any message said. A stop by a signal ends
// the process by that signal once the lines written are whole and the state
// is saved (StopPolicy::EndAfterSaving). Throws what the library throws.
int RunRange(const RangeOptions& options);

} // namespace torvane::range
