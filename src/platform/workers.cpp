/*
 * Runs a callback on several threads while the calling thread waits, and brings the outcome back
 * to it. Workers and caller share a count of running workers, the first exception and a stop
 * source, with one mutex over the first two. ParallelFor cuts a range into parts and hands them to
 * RunWorkers without a poll.
 */
#include "workers.h"

#include "signals.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane::detail {

bool RunWorkers(unsigned count, const std::function<void(unsigned index, std::stop_token stop)>& work,
                const std::function<bool()>& poll)
{
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    std::exception_ptr failure;
    const auto body = [&](unsigned index) {
        BlockSignalsInThisThread();
        try {
            work(index, stop.get_token());
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            // Only the first failure is kept; later ones may just follow from the stop it causes.
            if (!failure)
                failure = std::current_exception();
            stop.request_stop();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };
    bool stopped = false;
    {
        std::vector<std::jthread> threads;
        try {
            threads.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Counted before the thread exists: a quick worker could otherwise decrement
                    // first and wrap the unsigned count.
                    ++running;
                }
                try {
                    threads.emplace_back(body, i);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(mutex);
                    --running;
                    throw;
                }
            }
        } catch (...) {
            stop.request_stop();
            throw; // the threads started are joined as they go
        }
        std::unique_lock<std::mutex> lock(mutex);
        while (running != 0) {
            if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; }))
                break;
            if (!stopped && poll && !stop.stop_requested()) {
                // Unlocked while poll runs, so that workers can finish meanwhile.
                lock.unlock();
                bool more = false;
                try {
                    more = poll();
                } catch (...) {
                    // The caller's: the workers stop, and are joined as
                    // this returns.
                    stop.request_stop();
                    throw;
                }
                lock.lock();
                if (!more) {
                    stopped = true;
                    stop.request_stop();
                }
            }
        }
    }
    // Read without the lock: the closing scope above has joined every worker.
    if (failure)
        std::rethrow_exception(failure);
    return !stopped;
}

void ParallelFor(unsigned threads, size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& body)
{
    // With 8 threads, count 100 and grain 30, 100 / 30 gives 3 parts: [0, 33), [33, 66) and [66,
    // 100).
    const size_t parts = std::max<size_t>(1, std::min<size_t>(threads, count / std::max<size_t>(1, grain)));
    if (parts == 1) {
        body(0, count);
        return;
    }
    RunWorkers(
        static_cast<unsigned>(parts),
        [&](unsigned part, std::stop_token) { body(count * part / parts, count * (part + 1) / parts); }, {});
}

} // namespace torvane::detail
