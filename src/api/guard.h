// The one place where the public interface checks its arguments, chooses
// its threads, makes the engine's query (src/dispatch/query.h) and turns
// what the engine throws into the library's errors; every door (C++, C, and
// through them torvane-range and Python) goes through it.
#pragma once

#include "query.h"
#include "torvane/torvane.hpp"

#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace torvane::api {

// The query of a call's range and options, every argument checked, its
// poll and deliver left to the caller to set (shielded: below): threads 0 is
// default_threads(), more than max_threads an invalid_argument naming the
// function; a road or an ends other than the enum's is one too. (The range
// needs no check beyond its types: an empty one has nothing in it.)
detail::Query QueryOf(const char* function, detail::Asked asked, uint128 from, uint128 below, const Options& options);

// Runs the caller's callbacks for the engine: whatever one throws is kept
// (the engine then sees a stop), to be thrown again unchanged once the
// engine has stopped and joined its threads.
class CallbackShield {
public:
    template <typename F>
    bool Call(F&& callback) noexcept
    {
        if (failure_)
            return false;
        try {
            return std::forward<F>(callback)();
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }
    void RethrowIfFailed() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::exception_ptr failure_;
};

// The query answered with the caller's poll shielded: called once before
// any work, so that a stop asked for at once is seen however short the
// call, then as the engine calls it. Stopped: the poll said stop (or threw,
// and the shield throws that).
detail::Answer Answered(const char* function, detail::Query query, const Options& options, CallbackShield& shield);

// The listing under every door (64-bit and wide): take shielded, a stop by
// the poll told apart from take's own end (false).
bool List(const char* function, uint64_t from, uint64_t below, const Take& take, const Options& options);
bool List(const char* function, uint128 from, uint128 below, const wide::Take& take, const Options& options);

// The engine's exceptions as the library's: invalid_argument and the other
// torvane::error types as they are, std::bad_alloc as out_of_memory,
// std::system_error (a thread that could not start) as thread_error,
// anything else as internal_error. function names the call.
[[noreturn]] void Rethrow(const char* function, std::exception_ptr failure);

// The stop of a call by its poll, for the function named.
[[noreturn]] void Stopped(const char* function);

// body(), its exceptions mapped by Rethrow; a shield's failure first, as it
// is.
template <typename Body>
auto Guarded(const char* function, const CallbackShield& shield, Body&& body) -> decltype(body())
{
    if constexpr (std::is_void_v<decltype(body())>) {
        try {
            body();
        } catch (...) {
            shield.RethrowIfFailed();
            Rethrow(function, std::current_exception());
        }
        shield.RethrowIfFailed();
    } else {
        try {
            auto result = body();
            shield.RethrowIfFailed();
            return result;
        } catch (...) {
            shield.RethrowIfFailed();
            Rethrow(function, std::current_exception());
        }
    }
}

template <typename Body>
auto Guarded(const char* function, Body&& body) -> decltype(body())
{
    const CallbackShield none;
    return Guarded(function, none, std::forward<Body>(body));
}

} // namespace torvane::api
