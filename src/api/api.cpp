// The public interface (include/torvane/torvane.hpp) over the engine's
// roads: arguments checked, threads chosen, the walks' batches handed on,
// the engine's exceptions turned into the library's (guard.h).
#include "torvane/torvane.hpp"

#include "certify.h"
#include "cpus.h"
#include "exact_digits.h"
#include "fibonacci_mod.h"
#include "guard.h"
#include "mp_memory.h"
#include "nth.h"
#include "period_list.h"
#include "range.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

namespace torvane {
namespace api {

// Callers' arguments are checked here before they reach the engine, and what the engine returns or
// throws is put in the library's own terms. The counting and listing functions check road and
// ends, settle the number of threads, ask the poll once, and then run the engine under Guarded
// with a CallbackShield around the caller's functions. hits and for_each_hit share List, while
// count_hits and nth_hit call the engine themselves. A stop by the poll becomes a stopped
// exception, except in for_each_hit, which returns false.
unsigned ThreadsFor(const char* function, unsigned threads)
{
    if (threads > max_threads)
        throw invalid_argument(std::string(function) + ": threads must be at most " + std::to_string(max_threads) +
                               ", not " + std::to_string(threads));
    return threads != 0 ? threads : default_threads();
}

// Refuses nothing, so a range with from >= below is no error; the code further on has to cope with
// it, as the share in List does.
void CheckRange(const char*, uint64_t, uint64_t) {}

// An enum can be made to hold a number that is none of its enumerators by a cast, so the value is
// compared with each one allowed.
void CheckEnds(const char* function, Ends ends)
{
    if (ends != Ends::Both && ends != Ends::First && ends != Ends::Last)
        throw invalid_argument(std::string(function) + ": not an ends: " + std::to_string(static_cast<int>(ends)));
}

// Throws on every path, and failure must hold an exception, as rethrowing a null one is undefined.
// The order of the handlers matters: the library's own errors come first so that they leave
// unchanged, and bad_alloc and system_error stand before std::exception, their base, which would
// otherwise take them.
void Rethrow(const char* function, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const torvane::error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw out_of_memory();
    } catch (const std::system_error& e) {
        // The system's code is kept in the new error, so the caller can still learn why the thread
        // did not start.
        throw thread_error(e.code(), std::string(function) + ": cannot start a thread");
    } catch (const std::exception& e) {
        throw internal_error(std::string(function) + ": " + e.what());
    } catch (...) {
        throw internal_error(std::string(function) + ": an exception of no known type");
    }
}

} // namespace api

namespace {

// Like CheckEnds, guards against a number cast to the enum that names no road.
void CheckRoad(const char* function, Road road)
{
    if (road != Road::Auto && road != Road::Walk && road != Road::Lattice)
        throw invalid_argument(std::string(function) + ": not a road: " + std::to_string(static_cast<int>(road)));
}


// The listing under every door: take and options.poll shielded, the
// engine's own exceptions mapped.
bool List(const char* function, uint64_t from, uint64_t below, const Take& take, const Options& options)
{
    if (!take)
        throw invalid_argument(std::string(function) + ": no function to take the hits");
    api::CheckRange(function, from, below);
    CheckRoad(function, options.road);
    api::CheckEnds(function, options.ends);
    const unsigned threads = api::ThreadsFor(function, options.threads);
    api::CallbackShield shield;
    // The poll once before any work, so that a stop asked for at once is
    // seen however short the call.
    if (options.poll && !api::Guarded(function, shield, [&] { return shield.Call([&] { return options.poll(0); }); }))
        return false;
    // Where the listing has got to, written by the batch callback and read by the poll callback.
    // It is a plain variable, so the two must not run at the same time.
    uint64_t reached = from;
    return api::Guarded(function, shield, [&] {
        return detail::ListRange(
            from, below, threads,
            [&](std::span<const Hit> batch, uint64_t at) {
                // Set before take is called, so the next poll reports progress that includes this
                // batch.
                reached = at;
                return shield.Call([&] { return take(Batch(batch.data(), batch.size(), at)); });
            },
            [&] {
                if (!options.poll)
                    return true;
                // With from = 100, below = 300 and reached = 150 the share is 50 / 200 = 0.25. An
                // empty or reversed range reports 1, which avoids a division by zero and a
                // difference that wraps.
                const double share = from < below ? static_cast<double>(reached - from) / static_cast<double>(below - from) : 1;
                return shield.Call([&] { return options.poll(share); });
            },
            options.road, options.ends);
    });
}

} // namespace

// The lower bound gives one thread even if the count of CPUs comes back as 0; the upper one keeps
// the result within the limit that ThreadsFor sets for callers.
unsigned default_threads()
{
    return std::clamp(detail::AvailableCpus(), 1u, max_threads);
}

uint64_t count_hits(uint64_t from, uint64_t below, const Options& options)
{
    constexpr const char* function = "torvane::count_hits";
    api::CheckRange(function, from, below);
    CheckRoad(function, options.road);
    api::CheckEnds(function, options.ends);
    const unsigned threads = api::ThreadsFor(function, options.threads);
    api::CallbackShield shield;
    // The optional keeps a stopped count apart from a true count of 0.
    const std::optional<uint64_t> count = api::Guarded(function, shield, [&]() -> std::optional<uint64_t> {
        // The poll once before any work, so that a stop asked for at once is
        // seen however short the count.
        if (options.poll && !shield.Call([&] { return options.poll(0); }))
            return std::nullopt;
        // Left empty when the caller gave no poll. Wrapping options.poll regardless would hand the
        // engine a function that looks callable but throws bad_function_call when called.
        std::function<bool(double)> poll;
        if (options.poll)
            poll = [&](double share) { return shield.Call([&] { return options.poll(share); }); };
        return detail::CountRange(from, below, threads, poll, options.road, options.ends);
    });
    if (!count)
        throw stopped(std::string(function) + ": stopped by its poll");
    return *count;
}

std::vector<Hit> hits(uint64_t from, uint64_t below, const Options& options)
{
    constexpr const char* function = "torvane::hits";
    std::vector<Hit> found;
    const bool whole = api::Guarded(function, [&] {
        return List(
            function, from, below,
            [&](const Batch& batch) {
                found.insert(found.end(), batch.begin(), batch.end());
                // The collector never asks for a stop, so a false from List is read below as the
                // poll's doing. The hits found so far are then dropped with the exception.
                return true;
            },
            options);
    });
    if (!whole)
        throw stopped(std::string(function) + ": stopped by its poll");
    return found;
}

bool for_each_hit(uint64_t from, uint64_t below, const Take& take, const Options& options)
{
    return List("torvane::for_each_hit", from, below, take, options);
}

uint64_t count_candidates(uint64_t from, uint64_t below)
{
    // An empty or reversed range, such as from = 10 and below = 5, gives 0 without asking the
    // engine.
    return api::Guarded("torvane::count_candidates", [&] { return from < below ? detail::CountCandidates(from, below) : 0; });
}

std::optional<Hit> nth_hit(uint64_t n, uint64_t from, uint64_t below, const Options& options)
{
    constexpr const char* function = "torvane::nth_hit";
    if (n == 0)
        throw invalid_argument(std::string(function) + ": n must be at least 1 (the hits are counted from 1)");
    api::CheckRange(function, from, below);
    CheckRoad(function, options.road);
    api::CheckEnds(function, options.ends);
    const unsigned threads = api::ThreadsFor(function, options.threads);
    api::CallbackShield shield;
    // Filled in by the engine through the pointer, and returned only when the result is neither
    // Stopped nor Fewer.
    Hit hit{};
    const detail::NthResult result = api::Guarded(function, shield, [&] {
        if (options.poll && !shield.Call([&] { return options.poll(0); }))
            return detail::NthResult::Stopped;
        std::function<bool(double)> poll;
        if (options.poll)
            poll = [&](double share) { return shield.Call([&] { return options.poll(share); }); };
        return detail::NthHit(options.ends, n, from, below, threads, poll, options.road, &hit);
    });
    if (result == detail::NthResult::Stopped)
        throw stopped(std::string(function) + ": stopped by its poll");
    if (result == detail::NthResult::Fewer)
        return std::nullopt;
    return hit;
}

uint32_t first_nine(uint64_t k)
{
    constexpr const char* function = "torvane::first_nine";
    if (k == 0)
        throw invalid_argument(std::string(function) + ": k must be at least 1 (F(0) = 0 has no leading digits)");
    return api::Guarded(function, [&] {
        // k = ExactBelow itself already takes the certified road; only smaller k are worked out
        // exactly.
        return k < detail::ExactBelow ? detail::ExactFirstNine(k) : detail::CertifiedFirstNine(k).first9;
    });
}

// k = 0 needs no check here, unlike in first_nine: F(0) = 0 has no leading digits but does have a
// remainder.
uint32_t last_nine(uint64_t k)
{
    return detail::FibonacciModPair(k).at;
}

std::string version()
{
    return TORVANE_VERSION_STRING;
}

} // namespace torvane
