// Linux: the CPUs of the process's affinity mask. std::thread's
// hardware_concurrency() counts every CPU of the machine instead.
#include "cpus.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace torvane::detail {

unsigned AvailableCpus()
{
    const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return machine;
    const int allowed = CPU_COUNT(&set);
    return allowed > 0 ? std::min(machine, static_cast<unsigned>(allowed)) : machine;
}

} // namespace torvane::detail
