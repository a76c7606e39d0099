// Elsewhere: the machine's count, as the standard library reports it.
#include "cpus.h"

#include <algorithm>
#include <thread>

namespace torvane::detail {

unsigned AvailableCpus()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace torvane::detail
