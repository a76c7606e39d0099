// The crew of a listing (crew.h): its threads, barrier, ring and stop.
#include "crew.h"

#include "signals.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace torvane::detail {

// UINT64_MAX marks a slot as empty; a zero there would make part 0 look ready before any worker
// had made it.
Crew::Crew(unsigned workers, size_t slots)
    : workers_(std::max(1u, workers)), slots_(std::max<size_t>(1, slots)), madeIn_(slots_, UINT64_MAX)
{
}

Crew::~Crew()
{
    // Stopping first wakes workers blocked in Meet or Claim, which the join would otherwise wait
    // on forever.
    Stop();
    JoinAll();
}

void Crew::Start(const std::function<void(unsigned index)>& work)
{
    work_ = work;
    threads_.reserve(workers_);
    try {
        for (unsigned i = 0; i < workers_; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counted before the thread exists, so a worker that returns at once cannot take
                // the unsigned count below zero.
                ++running_;
            }
            try {
                threads_.emplace_back([this, i] {
                    BlockSignalsInThisThread();
                    try {
                        work_(i);
                    } catch (...) {
                        Fail(std::current_exception());
                    }
                    std::lock_guard<std::mutex> lock(mutex_);
                    --running_;
                    made_.notify_all();
                });
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                --running_;
                throw;
            }
        }
    } catch (...) {
        // The workers started meet at no barrier the others will come to.
        Stop();
        JoinAll();
        throw;
    }
}

void Crew::Fail(std::exception_ptr failure) noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_)
            failure_ = failure;
    }
    // Stop takes the same non-recursive mutex, hence the scope above that releases it first.
    Stop();
}

void Crew::Stop() noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a waiter cannot test its condition, miss the notification and then
    // sleep.
    stopping_.store(true, std::memory_order_release);
    met_.notify_all();
    made_.notify_all();
    room_.notify_all();
}

void Crew::JoinAll() noexcept
{
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
}

bool Crew::Meet()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (Stopping())
        return false;
    if (++arrived_ == workers_) {
        arrived_ = 0;
        ++round_;
        met_.notify_all();
        return true;
    }
    const uint64_t round = round_;
    // Waits on the round, not on arrived_, which the last worker resets and the next barrier may
    // already be counting up again.
    met_.wait(lock, [&] { return round_ != round || Stopping(); });
    return !Stopping();
}

bool Crew::Claim(uint64_t part)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // With 4 slots and 3 parts handed on, parts up to 6 may go ahead; part 7 waits, since it
    // shares slot 3 with part 3.
    room_.wait(lock, [&] { return part < handedOn_ + slots_ || Stopping(); });
    return !Stopping();
}

void Crew::Ready(uint64_t part)
{
    std::lock_guard<std::mutex> lock(mutex_);
    madeIn_[part % slots_] = part;
    made_.notify_all();
}

bool Crew::HandOn(uint64_t parts, const std::function<bool(size_t slot, uint64_t part)>& take,
                  const std::function<bool()>& poll)
{
    const auto polled = [&] { return !poll || poll(); };
    bool whole = true;
    try {
        for (uint64_t part = 0; part < parts && whole;) {
            const size_t slot = static_cast<size_t>(part % slots_);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const bool made = made_.wait_for(lock, std::chrono::milliseconds(50), [&] {
                    return madeIn_[slot] == part || Stopping() || running_ == 0;
                });
                // Tested before the count of running workers, because a failed worker stops the
                // crew before it leaves that count: its own exception is then reported, not the
                // logic_error.
                if (Stopping()) {
                    whole = false;
                    break;
                }
                if (madeIn_[slot] != part && running_ == 0)
                    throw std::logic_error("crew: the workers ended before making every part");
                if (!made) {
                    // poll runs unlocked, so workers can still call Ready and Claim meanwhile.
                    lock.unlock();
                    whole = polled();
                    continue;
                }
            }
            // Also unlocked: the slot stays the caller's until handedOn_ moves past this part. A
            // false from take skips the poll.
            whole = take(slot, part) && polled();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                madeIn_[slot] = UINT64_MAX;
                handedOn_ = ++part;
                room_.notify_all();
            }
        }
    } catch (...) {
        Stop();
        JoinAll();
        throw;
    }
    if (!whole)
        Stop();
    JoinAll();
    // Read without the lock, as no worker is left; a failure after the last part was handed on
    // still throws here.
    if (failure_)
        std::rethrow_exception(failure_);
    return whole;
}

} // namespace torvane::detail
