// Ordered units: workers take the next unit from a shared count, the calling
// thread hands the units on as each is done in order; a worker waits while
// it would run too far ahead, so that what waits to be handed on stays a few
// units' worth.
#include "ordered_units.h"

#include "signals.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace torvane::detail {

// Makes units in parallel but calls deliver and poll on the calling thread alone, in unit order.
// Workers put finished units into a map under one mutex, and the caller takes out the next one
// due, which frees room for further work. It returns true once every unit is delivered and false
// when deliver or poll says stop; an exception from a worker is rethrown here after all threads
// are joined.
bool RunOrderedUnits(uint64_t units, unsigned threads,
                     const std::function<void(uint64_t unit, std::vector<Hit>& hits)>& make,
                     const std::function<bool(uint64_t unit, const std::vector<Hit>& hits)>& deliver,
                     const std::function<bool()>& poll)
{
    const auto polled = [&] { return !poll || poll(); };
    if (units == 0)
        return true;
    if (threads <= 1 || units == 1) {
        std::vector<Hit> hits;
        for (uint64_t unit = 0; unit < units; ++unit) {
            hits.clear();
            make(unit, hits);
            if (!deliver(unit, hits) || !polled())
                return false;
        }
        return true;
    }
    threads = static_cast<unsigned>(std::min<uint64_t>(threads, units));
    // With 4 threads this is 10: while unit 0 is undelivered, only units 0 to 9 can be taken. The
    // unit due next is always within the window, so the wait cannot deadlock.
    const uint64_t lookahead = 2 * uint64_t{threads} + 2;
    std::mutex mutex;
    std::condition_variable madeOne, roomFreed;
    std::map<uint64_t, std::vector<Hit>> made;
    uint64_t nextToMake = 0, nextToDeliver = 0;
    bool stopping = false;
    std::exception_ptr failure;
    const auto work = [&] {
        BlockSignalsInThisThread();
        try {
            for (;;) {
                uint64_t unit;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    roomFreed.wait(lock, [&] { return stopping || nextToMake >= units || nextToMake < nextToDeliver + lookahead; });
                    if (stopping || nextToMake >= units)
                        return;
                    unit = nextToMake++;
                }
                std::vector<Hit> hits;
                make(unit, hits);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    made.emplace(unit, std::move(hits));
                }
                madeOne.notify_all();
            }
        } catch (...) {
            // An exception leaving a thread's function would end the program, so the first is kept
            // for the caller; the other workers finish the unit in hand and leave.
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stopping = true;
            roomFreed.notify_all();
            madeOne.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const auto stopAndJoin = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex, so a worker about to sleep cannot miss the wake-up.
            stopping = true;
        }
        roomFreed.notify_all();
        for (std::thread& worker : workers)
            worker.join();
    };
    bool finished = true;
    try {
        workers.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            workers.emplace_back(work);
        while (nextToDeliver < units) {
            std::vector<Hit> hits;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The timeout lets poll run, with the mutex released, even while a unit takes
                // long.
                if (!madeOne.wait_for(lock, std::chrono::milliseconds(50),
                                      [&] { return made.count(nextToDeliver) != 0 || failure; })) {
                    lock.unlock();
                    if (!polled()) {
                        finished = false;
                        break;
                    }
                    continue;
                }
                // A failure goes before a unit that is ready: nothing more is delivered.
                if (failure) {
                    finished = false;
                    break;
                }
                const auto it = made.find(nextToDeliver);
                hits = std::move(it->second);
                made.erase(it);
            }
            const bool more = deliver(nextToDeliver, hits) && polled();
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++nextToDeliver;
            }
            roomFreed.notify_all();
            if (!more) {
                finished = false;
                break;
            }
        }
    } catch (...) {
        // Workers refer to this function's locals, so they must end before the exception leaves
        // it.
        stopAndJoin();
        throw;
    }
    stopAndJoin();
    // Read without the lock, as the workers have ended. A failure also takes precedence over a
    // stop asked for by deliver or poll.
    if (failure)
        std::rethrow_exception(failure);
    return finished;
}

} // namespace torvane::detail
