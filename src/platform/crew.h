// The threads of one listing: a crew of workers started once for the call
// (not once for each piece of its work), which meet at a barrier between the
// steps they take together, and a ring of slots in which they make the
// listing's parts ready, numbered from 0 in increasing K, for the calling
// thread to hand on in that order. Whatever goes wrong in a worker (memory
// that cannot be had, a callback that throws) stops the crew and reaches
// the calling thread as the exception it was, once every worker is joined.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane::detail {

// A value on cache lines of its own: what one worker writes as it goes (a
// vector it fills, a count) beside another's would bounce the line between
// their cores at every write.
template <typename T>
struct alignas(128) OwnLines {
    T value;
};

class Crew {
public:
    // workers >= 1; parts go into `slots` slots (at least 1): part n into
    // slot n % slots, made there only once part n - slots is handed on.
    Crew(unsigned workers, size_t slots);
    // Stops the work and joins every worker; never throws.
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    unsigned Workers() const noexcept { return workers_; }
    size_t Slots() const noexcept { return slots_; }

    // Starts the workers on work(index), index < Workers(), with the
    // process's signals blocked. Throws std::system_error when a thread
    // cannot start, the ones started stopped and joined first. What work
    // throws stops the crew and is kept for HandOn.
    void Start(const std::function<void(unsigned index)>& work);

    // Asks the work to stop: Meet and Claim return false from now on, and
    // HandOn returns.
    void Stop() noexcept;
    bool Stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }

    // On a worker: waits until every worker has come to the same Meet (a
    // barrier); false once the crew is stopping.
    bool Meet();

    // On a worker: waits until part `part`'s slot is free (every part up to
    // part - Slots() handed on); false once the crew is stopping.
    bool Claim(uint64_t part);
    // On a worker: part `part` is made in its slot, which it may no longer
    // touch until the part is handed on.
    void Ready(uint64_t part);

    // On the calling thread: take(slot, part) for each part < parts in
    // order as it is made, and poll() after each and every 50 ms while it
    // waits; either returning false stops the crew. Then joins the workers:
    // the first exception of a worker's, or of take's or poll's, is thrown
    // once every worker is joined. True when every part was handed on.
    bool HandOn(uint64_t parts, const std::function<bool(size_t slot, uint64_t part)>& take,
                const std::function<bool()>& poll);

private:
    void Fail(std::exception_ptr failure) noexcept;
    void JoinAll() noexcept;

    const unsigned workers_;
    const size_t slots_;
    std::function<void(unsigned index)> work_;
    std::vector<std::thread> threads_;
    unsigned running_ = 0; // workers started and not yet returned
    std::mutex mutex_;
    std::condition_variable met_, made_, room_;
    std::atomic<bool> stopping_{false};
    std::exception_ptr failure_;
    // The barrier: how many have come, and its round.
    unsigned arrived_ = 0;
    uint64_t round_ = 0;
    // The ring: parts handed on, and for each slot the part made in it
    // (UINT64_MAX: none).
    uint64_t handedOn_ = 0;
    std::vector<uint64_t> madeIn_;
};

} // namespace torvane::detail
