// Worker threads for the long walks: started together, stopped on request,
// always joined, and whatever goes wrong in one (a thread that cannot be
// started, memory that cannot be had) comes back to the caller as the
// exception it was.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace torvane::detail {

// Runs work(index, stop) for index < count, each on a thread of its own,
// while the calling thread waits, calling poll() every 50 ms; when poll()
// returns false, or a worker throws, stop is requested of the others. Every
// worker is joined before this returns. Throws the first worker's exception,
// or std::system_error when a thread cannot be started; otherwise returns
// false when poll() stopped the work.
bool RunWorkers(unsigned count, const std::function<void(unsigned index, std::stop_token stop)>& work,
                const std::function<bool()>& poll);

// Calls body(begin, end) once for each of consecutive parts of [0, count),
// at most `threads` of them, each on a thread of its own (the calling thread
// waits), each part at least `grain` long; exceptions as RunWorkers.
void ParallelFor(unsigned threads, size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& body);

} // namespace torvane::detail
