// A bounded channel between two threads of torvane-range: a producer that
// pushes values in order and a consumer that pops them, with room for
// `capacity` at a time, so that the producer waits when it is that far
// ahead. The producer closes it when it has no more (the consumer drains
// what is left, then is told the end); the consumer cancels it when it
// wants no more (a producer waiting for room is let go at once). The
// state's saver and its results, and the checked lines read ahead of
// --check's comparison, are channels of this one kind.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace torvane::range {

template <class T>
class Channel {
public:
    // capacity >= 1.
    explicit Channel(size_t capacity) : capacity_(capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Waits for room, then adds value: false (value dropped) once the
    // channel is cancelled.
    bool Push(T value)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return values_.size() < capacity_ || cancelled_; });
        if (cancelled_)
            return false;
        values_.push_back(std::move(value));
        changed_.notify_all();
        return true;
    }

    // Adds value if there is room now: false (value kept) if not, or once
    // the channel is cancelled or closed.
    bool TryPush(T& value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (values_.size() >= capacity_ || cancelled_ || closed_)
            return false;
        values_.push_back(std::move(value));
        changed_.notify_all();
        return true;
    }

    // Waits for a value, the oldest, into *value: false once the channel is
    // closed and drained, or cancelled.
    bool Pop(T* value)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !values_.empty() || closed_ || cancelled_; });
        return TakeLocked(value);
    }

    // A value if there is one now: false if not.
    bool TryPop(T* value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return TakeLocked(value);
    }

    // The producer has no more.
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    // The consumer wants no more: every Push, waiting or to come, fails.
    void Cancel()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        values_.clear();
        changed_.notify_all();
    }

private:
    bool TakeLocked(T* value)
    {
        if (values_.empty() || cancelled_)
            return false;
        *value = std::move(values_.front());
        values_.pop_front();
        changed_.notify_all();
        return true;
    }

    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> values_;
    bool closed_ = false;
    bool cancelled_ = false;
};

} // namespace torvane::range
