// How many threads a walk takes by default: the CPUs this process may run
// on (its affinity mask, so the cpuset a scheduler gives a job), never more
// than the machine has, at least 1.
#pragma once

namespace torvane::detail {

unsigned AvailableCpus();

} // namespace torvane::detail
