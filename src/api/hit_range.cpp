// HitRange: a listing pulled one hit at a time. A thread of the range's own
// runs for_each_hit and puts each batch into a buffer of a few thousand
// hits, waiting while the buffer is full; next() takes from it. Destroying
// the range asks the listing to stop (its take and poll then say so) and
// joins the thread.
#include "torvane/torvane.hpp"

#include "guard.h"
#include "signals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane {
namespace {

// The hits buffered ahead of next(): the producer waits once this many are
// waiting, so that at most this and one batch (4,096 hits) are held.
constexpr size_t BufferedHits = 8192;

} // namespace

// Hidden, though HitRange is exported: a nested class takes its enclosing
// class's visibility, and the lambdas in Produce would put their typeinfo
// among libtorvane.so's exports.
#if defined(__GNUC__)
#define TORVANE_HIDDEN __attribute__((visibility("hidden")))
#else
#define TORVANE_HIDDEN
#endif
struct TORVANE_HIDDEN HitRange::State {
    uint64_t from = 0;
    uint64_t below = 0;
    std::function<bool(double)> poll;
    std::chrono::steady_clock::time_point lastPoll = std::chrono::steady_clock::now();
    unsigned sincePollCheck = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Hit> buffer; // hits from `read` on are waiting
    size_t read = 0;
    uint64_t reached = 0;
    bool done = false;                // the producer has returned
    std::atomic<bool> stopping{false}; // the range is closing: stop the listing
    std::exception_ptr failure;
    std::thread producer;

    void Produce(unsigned threads, Road road, Ends ends)
    {
        detail::BlockSignalsInThisThread();
        Options options;
        options.threads = threads;
        options.road = road;
        options.ends = ends;
        options.poll = [this](double) { return !stopping.load(); };
        std::exception_ptr caught;
        try {
            for_each_hit(
                from, below,
                [this](const Batch& batch) {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return buffer.size() - read < BufferedHits || stopping.load(); });
                    if (stopping.load())
                        return false;
                    if (read == buffer.size()) {
                        buffer.clear();
                        read = 0;
                    } else if (read > BufferedHits) {
                        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
                        read = 0;
                    }
                    buffer.insert(buffer.end(), batch.begin(), batch.end());
                    reached = batch.reached();
                    changed.notify_all();
                    return true;
                },
                options);
        } catch (...) {
            caught = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        failure = caught;
        done = true;
        changed.notify_all();
    }

    void Stop()
    {
        stopping.store(true);
        {
            std::lock_guard<std::mutex> lock(mutex);
            changed.notify_all();
        }
        if (producer.joinable())
            producer.join();
    }
};

HitRange::HitRange(uint64_t from, uint64_t below, const Options& options) : state_(std::make_unique<State>())
{
    constexpr const char* function = "torvane::HitRange";
    const unsigned threads = api::ThreadsFor(function, options.threads);
    if (options.road != Road::Auto && options.road != Road::Walk && options.road != Road::Lattice)
        throw invalid_argument(std::string(function) + ": not a road");
    api::CheckEnds(function, options.ends);
    state_->from = from;
    state_->below = below;
    state_->reached = from;
    state_->poll = options.poll;
    State* const state = state_.get();
    const Road road = options.road;
    const Ends ends = options.ends;
    api::Guarded(function,
                 [&] { state->producer = std::thread([state, threads, road, ends] { state->Produce(threads, road, ends); }); });
}

HitRange::~HitRange()
{
    if (state_)
        state_->Stop();
}

HitRange::HitRange(HitRange&& other) noexcept = default;

HitRange& HitRange::operator=(HitRange&& other) noexcept
{
    if (this != &other) {
        if (state_)
            state_->Stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

size_t HitRange::next(Hit* out, size_t capacity)
{
    State* const state = state_.get();
    if (state == nullptr || capacity == 0)
        return 0;
    // The poll every 50 ms, whether next() waits or the hits flow: the clock
    // is read every PollCheckEvery hits, not on every call.
    constexpr unsigned PollCheckEvery = 256;
    const auto pollDue = [&] {
        if (!state->poll || state->sincePollCheck < PollCheckEvery)
            return false;
        state->sincePollCheck = 0;
        return std::chrono::steady_clock::now() - state->lastPoll >= std::chrono::milliseconds(50);
    };
    // false: the range ends here.
    const auto poll = [&](std::unique_lock<std::mutex>& lock) {
        const double share = state->below > state->from ? static_cast<double>(state->reached - state->from) /
                                                              static_cast<double>(state->below - state->from)
                                                        : 1;
        state->lastPoll = std::chrono::steady_clock::now();
        lock.unlock();
        bool more = false;
        try {
            more = state->poll(share);
        } catch (...) {
            state->Stop();
            throw;
        }
        if (!more) {
            state->Stop();
            return false;
        }
        lock.lock();
        return true;
    };
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        if (state->stopping.load())
            return 0; // stopped by the poll: the range ends here
        if (pollDue() && !poll(lock))
            return 0;
        if (state->read < state->buffer.size()) {
            const size_t n = std::min(capacity, state->buffer.size() - state->read);
            std::copy_n(state->buffer.begin() + static_cast<std::ptrdiff_t>(state->read), n, out);
            state->read += n;
            state->sincePollCheck += static_cast<unsigned>(std::min<size_t>(n, PollCheckEvery));
            state->changed.notify_all();
            return n;
        }
        if (state->done) {
            const std::exception_ptr failure = state->failure;
            state->failure = nullptr;
            if (failure)
                std::rethrow_exception(failure);
            return 0;
        }
        if (state->changed.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout && state->poll) {
            state->sincePollCheck = PollCheckEvery;
            if (pollDue() && !poll(lock))
                return 0;
        }
    }
}

bool HitRange::next(Hit& hit)
{
    return next(&hit, 1) == 1;
}

} // namespace torvane
