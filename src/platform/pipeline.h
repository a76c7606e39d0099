// Pieces of a listing made on a thread of their own while the calling
// thread hands the one before on: two sets, one being filled while the
// other is handed on, so that at most two pieces are ever held. The
// lattice's listing and the first nine digits' listing go this way.
#pragma once

#include "signals.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace torvane::detail {

// make(piece, set) fills a set with piece < pieces, in order, on a thread of
// its own (which may use more); on the calling thread, in order,
// deliver(piece, set), and poll() every 50 ms while waiting. The producer
// hands a set over only once the consumer is done with the one before, and
// then fills that one. Either returning false stops the work; what make,
// deliver or poll throw reaches the caller once the producer is joined.
// Returns true when every piece was handed on.
template <typename Set>
bool RunPipeline(uint64_t pieces, Set (&sets)[2], const std::function<void(uint64_t piece, Set& set)>& make,
                 const std::function<bool(uint64_t piece, Set& set)>& deliver, const std::function<bool()>& poll)
{
    std::mutex mutex;
    std::condition_variable changed;
    int ready = -1;          // the set handed over and not yet taken
    uint64_t readyPiece = 0;
    bool delivering = false; // the consumer holds a set
    bool producerDone = false;
    bool stopping = false;
    std::exception_ptr failure;
    std::jthread producer([&] {
        BlockSignalsInThisThread();
        try {
            int filling = 0;
            for (uint64_t piece = 0; piece < pieces; ++piece) {
                make(piece, sets[filling]);
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return (ready < 0 && !delivering) || stopping; });
                if (stopping)
                    break;
                ready = filling;
                readyPiece = piece;
                changed.notify_all();
                filling = 1 - filling;
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        producerDone = true;
        changed.notify_all();
    });

    // However the consumer leaves (deliver or poll may throw), the producer
    // is told to stop before it is joined.
    struct StopProducer {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stopping;
        void Stop()
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            changed.notify_all();
        }
        ~StopProducer() { Stop(); }
    } stopProducer{mutex, changed, stopping};

    bool finished = true;
    for (;;) {
        int taken = -1;
        uint64_t piece = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return ready >= 0 || producerDone; })) {
                lock.unlock();
                if (poll && !poll()) {
                    finished = false;
                    break;
                }
                continue;
            }
            if (ready < 0)
                break; // done, or failed
            taken = ready;
            piece = readyPiece;
            ready = -1;
            delivering = true;
        }
        const bool more = deliver(piece, sets[taken]) && (!poll || poll());
        {
            std::lock_guard<std::mutex> lock(mutex);
            delivering = false;
            changed.notify_all();
        }
        if (!more) {
            finished = false;
            break;
        }
    }
    stopProducer.Stop();
    producer.join();
    if (failure)
        std::rethrow_exception(failure);
    return finished;
}

} // namespace torvane::detail
