// HitRange: a listing pulled one hit at a time. A thread of the range's own
// answers the range's listing query (dispatch.h) and puts each batch into a
// buffer of a few thousand hits, waiting while the buffer is full; next()
// takes from it, and calls the caller's poll on the caller's thread. A stop
// by that poll, a failure, destroying the range: each asks the listing to
// stop (its deliver and poll then say so) and joins the thread.
#include "torvane/torvane.hpp"

#include "dispatch.h"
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

constexpr const char* Function = "torvane::HitRange";

// The hits buffered ahead of next(): the producer waits once this many are
// waiting, so that at most this and one batch (4,096 hits) are held.
constexpr size_t BufferedHits = 8192;

// The poll while the hits flow: once every this many hits handed out (a few
// milliseconds of a consumer's work), and while next() waits, every 50 ms
// of waiting. No clock is read.
constexpr uint64_t PollEveryHits = 16384;
constexpr auto PollWhileWaiting = std::chrono::milliseconds(50);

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
    detail::Query query;
    std::function<bool(double)> poll;
    uint64_t sincePoll = 0; // hits handed out since the poll was last called

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Hit> buffer; // hits from `read` on are waiting
    size_t read = 0;
    uint64_t reached = 0;
    bool done = false;                 // the producer has returned
    bool stoppedByPoll = false;        // the caller's poll said stop, or threw
    std::atomic<bool> stopping{false}; // the range is closing: stop the listing
    std::exception_ptr failure;
    std::thread producer;

    void Produce()
    {
        detail::BlockSignalsInThisThread();
        detail::Query listing = query;
        listing.poll = [this](double) { return !stopping.load(); };
        listing.deliver = [this](std::span<const Hit> batch, uint64_t at) {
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
            reached = at;
            changed.notify_all();
            return true;
        };
        std::exception_ptr caught;
        try {
            detail::Dispatch(listing);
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

    // The caller's poll, on its thread, with the lock let go; a stop or what
    // the poll throws stops the listing first.
    void Poll(std::unique_lock<std::mutex>& lock)
    {
        sincePoll = 0;
        const double share = query.below > query.from ? static_cast<double>(reached - query.from) /
                                                             static_cast<double>(query.below - query.from)
                                                       : 1;
        lock.unlock();
        bool more = false;
        try {
            more = poll(share);
        } catch (...) {
            stoppedByPoll = true;
            Stop();
            throw;
        }
        if (!more) {
            stoppedByPoll = true;
            Stop();
            api::Stopped(Function);
        }
        lock.lock();
    }
};

HitRange::HitRange(uint64_t from, uint64_t below, const Options& options) : state_(std::make_unique<State>())
{
    state_->query = api::QueryOf(Function, detail::Asked::Listing, from, below, options);
    state_->reached = from;
    state_->poll = options.poll;
    State* const state = state_.get();
    api::Guarded(Function, [&] { state->producer = std::thread([state] { state->Produce(); }); });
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
    if (state->stoppedByPoll)
        api::Stopped(Function);
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        if (state->poll && state->sincePoll >= PollEveryHits)
            state->Poll(lock);
        if (state->read < state->buffer.size()) {
            const size_t n = std::min(capacity, state->buffer.size() - state->read);
            std::copy_n(state->buffer.begin() + static_cast<std::ptrdiff_t>(state->read), n, out);
            state->read += n;
            state->sincePoll += n;
            state->changed.notify_all();
            return n;
        }
        if (state->done) {
            // Each later call is told the same.
            if (state->failure)
                api::Rethrow(Function, state->failure);
            return 0;
        }
        if (state->changed.wait_for(lock, PollWhileWaiting) == std::cv_status::timeout && state->poll)
            state->Poll(lock);
    }
}

bool HitRange::next(Hit& hit)
{
    return next(&hit, 1) == 1;
}

} // namespace torvane
