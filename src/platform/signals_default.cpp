// Where there are no POSIX signals, nothing to block.
#include "signals.h"

namespace torvane::detail {

void BlockSignalsInThisThread() {}

} // namespace torvane::detail
