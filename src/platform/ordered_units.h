// Units of work made on several threads and handed on in order: the block
// walk and the one-ended listings' short roads cut their range into units
// of a few milliseconds each. Workers take the next unit from a shared
// count; the calling thread hands the units on as each is done in order; a
// worker waits while it would run too far ahead, so that what waits to be
// handed on stays a few units' worth.
#pragma once

#include "signals.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane::detail {

// make(unit, result) fills a fresh Result for unit < units, on `threads`
// workers (at least one), at most 2 threads + 2 units ahead of the one being
// handed on. On the calling thread, in unit order: deliver(unit, result),
// and poll() at least every 50 ms while waiting. Either returning false
// stops the work (the workers finish their units first); what make throws,
// and what deliver or poll throw, reach the caller once every worker is
// joined. Returns true when every unit was handed on.
template <typename Result>
bool RunOrderedUnits(uint64_t units, unsigned threads, const std::function<void(uint64_t unit, Result& result)>& make,
                     const std::function<bool(uint64_t unit, Result& result)>& deliver, const std::function<bool()>& poll)
{
    const auto polled = [&] { return !poll || poll(); };
    if (units == 0)
        return true;
    threads = static_cast<unsigned>(std::min<uint64_t>(std::max(1u, threads), units));
    const uint64_t lookahead = 2 * uint64_t{threads} + 2;
    std::mutex mutex;
    std::condition_variable madeOne, roomFreed;
    std::map<uint64_t, Result> made;
    uint64_t nextToMake = 0, nextToDeliver = 0;
    bool stopping = false;
    std::exception_ptr failure;
    // A worker that fails (no memory) stops the work; the error goes to the
    // caller once every worker is joined.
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
                Result result{};
                make(unit, result);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    made.emplace(unit, std::move(result));
                }
                madeOne.notify_all();
            }
        } catch (...) {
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
            Result result{};
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!madeOne.wait_for(lock, std::chrono::milliseconds(50),
                                      [&] { return made.count(nextToDeliver) != 0 || failure; })) {
                    lock.unlock();
                    if (!polled()) {
                        finished = false;
                        break;
                    }
                    continue;
                }
                if (failure) {
                    finished = false;
                    break;
                }
                const auto it = made.find(nextToDeliver);
                result = std::move(it->second);
                made.erase(it);
            }
            const bool more = deliver(nextToDeliver, result) && polled();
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
        stopAndJoin();
        throw;
    }
    stopAndJoin();
    if (failure)
        std::rethrow_exception(failure);
    return finished;
}

} // namespace torvane::detail
