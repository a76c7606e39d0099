// HitRange and wide::HitRange: a listing pulled one hit at a time. A thread
// of the range's own answers the range's listing query (dispatch.h) and
// puts each batch into a buffer of a few thousand hits, waiting while the buffer is full; next()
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
#include <type_traits>
#include <vector>

namespace torvane {
namespace {

constexpr const char* Function = "torvane::HitRange";
constexpr const char* WideFunction = "torvane::wide::HitRange";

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
namespace {

// The state of either range: its hits of HitType and their reached K of
// type Reached (Hit and uint64_t, or wide::Hit and uint128), handed on by
// the query's deliver or deliverWide.
template <typename HitType, typename Reached>
struct TORVANE_HIDDEN Pulled {
    const char* function = Function; // as errors name it
    detail::Query query;
    std::function<bool(double)> poll;
    uint64_t sincePoll = 0; // hits handed out since the poll was last called

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HitType> buffer; // hits from `read` on are waiting
    size_t read = 0;
    Reached reached = 0;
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
        const auto deliver = [this](std::span<const HitType> batch, Reached at) {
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
        if constexpr (std::is_same_v<HitType, Hit>)
            listing.deliver = deliver;
        else
            listing.deliverWide = deliver;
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
        const double share = query.below > query.from ? detail::ToDouble(reached - query.from) /
                                                             detail::ToDouble(query.below - query.from)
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
            api::Stopped(function);
        }
        lock.lock();
    }
};

// The members of either range, on its state.
template <typename State, typename HitType, typename Reached>
void Open(std::unique_ptr<State>& state, const char* function, Reached from, Reached below, const Options& options)
{
    state = std::make_unique<State>();
    state->function = function;
    state->query = api::QueryOf(function, detail::Asked::Listing, from, below, options);
    state->reached = from;
    state->poll = options.poll;
    State* const s = state.get();
    api::Guarded(function, [&] { s->producer = std::thread([s] { s->Produce(); }); });
}

template <typename State, typename HitType>
size_t Next(State* state, const char* function, HitType* out, size_t capacity)
{
    if (state == nullptr || capacity == 0)
        return 0;
    if (state->stoppedByPoll)
        api::Stopped(function);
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
                api::Rethrow(function, state->failure);
            return 0;
        }
        if (state->changed.wait_for(lock, PollWhileWaiting) == std::cv_status::timeout && state->poll)
            state->Poll(lock);
    }
}

} // namespace

struct TORVANE_HIDDEN HitRange::State : Pulled<Hit, uint64_t> {};
struct TORVANE_HIDDEN wide::HitRange::State : Pulled<wide::Hit, uint128> {};

HitRange::HitRange(uint64_t from, uint64_t below, const Options& options)
{
    Open<State, Hit>(state_, Function, from, below, options);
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
    return Next(state_.get(), Function, out, capacity);
}

bool HitRange::next(Hit& hit)
{
    return next(&hit, 1) == 1;
}

namespace wide {

HitRange::HitRange(uint128 from, uint128 below, const Options& options)
{
    Open<State, Hit>(state_, WideFunction, from, below, options);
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
    return Next(state_.get(), WideFunction, out, capacity);
}

bool HitRange::next(Hit& hit)
{
    return next(&hit, 1) == 1;
}

} // namespace wide

} // namespace torvane
