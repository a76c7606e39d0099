// The public interface (include/torvane/torvane.hpp) over the engine: each
// call's arguments checked and its query made (guard.h), the query answered
// by the dispatch, the batches handed on, the caller's callbacks shielded
// and the engine's exceptions turned into the library's.
#include "torvane/torvane.hpp"

#include "certify.h"
#include "cpus.h"
#include "dispatch.h"
#include "exact_digits.h"
#include "fibonacci_mod.h"
#include "guard.h"
#include "period_list.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

namespace torvane {
namespace api {

// Both widths of call share this query, with 64-bit bounds widened. An empty or reversed range is
// not refused here but passed on as it stands.
detail::Query QueryOf(const char* function, detail::Asked asked, uint128 from, uint128 below, const Options& options)
{
    if (options.threads > max_threads)
        throw invalid_argument(function, "threads must be at most " + std::to_string(max_threads) + ", not " +
                                             std::to_string(options.threads));
    // An enum can hold a value outside its names through a cast. to_string gives null for such a
    // value, so the names it knows are also the values accepted here and for ends.
    if (to_string(options.road) == nullptr)
        throw invalid_argument(function, "not a road: " + std::to_string(static_cast<int>(options.road)));
    if (to_string(options.ends) == nullptr)
        throw invalid_argument(function, "not an ends: " + std::to_string(static_cast<int>(options.ends)));
    detail::Query query;
    query.asked = asked;
    query.from = from;
    query.below = below;
    query.ends = options.ends;
    query.road = options.road;
    // 0 threads is a request for the default, which is at least 1, so the query never carries 0.
    query.threads = options.threads != 0 ? options.threads : default_threads();
    return query;
}

void Rethrow(const char* function, std::exception_ptr failure)
{
    // failure must not be null, as rethrow_exception requires. The handlers run from special to
    // general: bad_alloc and system_error derive from std::exception and would be lost as internal
    // errors if it came first. Each path throws, so this never returns.
    try {
        std::rethrow_exception(failure);
    } catch (const torvane::error&) {
        // A bare throw keeps the exception's own type, where throwing a named copy would cut it
        // down to torvane::error.
        throw;
    } catch (const std::bad_alloc&) {
        throw out_of_memory();
    } catch (const std::system_error& e) {
        throw thread_error(e.code(), function, "cannot start a thread");
    } catch (const std::exception& e) {
        throw internal_error(function, e.what());
    } catch (...) {
        throw internal_error(function, "an exception of no known type");
    }
}

void Stopped(const char* function)
{
    throw stopped(function, "stopped by its poll");
}

detail::Answer Answered(const char* function, detail::Query query, const Options& options, CallbackShield& shield)
{
    return Guarded(function, shield, [&] {
        if (options.poll) {
            // The poll is asked once with share 0 before the engine starts, so a caller who
            // already wants to stop gets no work done.
            if (!shield.Call([&] { return options.poll(0); }))
                return detail::Answer{detail::Outcome::Stopped, 0, {}};
            // query is this function's own copy, so setting its poll leaves the caller's
            // untouched. The lambda refers to shield and options, which outlive the Dispatch call
            // that uses it.
            query.poll = [&](double share) { return shield.Call([&] { return options.poll(share); }); };
        }
        return detail::Dispatch(query);
    });
}

namespace {

// The listing of either door: its take, batches of HitType with a reached
// K of type Reached, on the query's delivery `slot` (deliver or
// deliverWide).
template <typename BatchType, typename HitType, typename Reached, typename TakeType, typename Slot>
bool ListWith(const char* function, uint128 from, uint128 below, const TakeType& take, const Options& options,
              Slot slot)
{
    // A missing take is reported ahead of any bad option, since QueryOf checks those only
    // afterwards.
    if (!take)
        throw invalid_argument(function, "no function to take the hits");
    detail::Query query = QueryOf(function, detail::Asked::Listing, from, below, options);
    CallbackShield shield;
    // An outcome other than Done does not tell who ended the listing, so the last answer of take
    // is kept here to distinguish it from the poll.
    bool taken = true; // take wants more
    // slot is a pointer to a member, so only the delivery for this hit type is set. The lambda
    // refers to taken, shield and take, all alive until Answered returns.
    query.*slot = [&](std::span<const HitType> batch, Reached reached) {
        taken = shield.Call([&] { return take(BatchType(batch.data(), batch.size(), reached)); });
        return taken;
    };
    const detail::Answer answer = Answered(function, std::move(query), options, shield);
    if (answer.outcome == detail::Outcome::Done)
        return true;
    // An end that take asked for is a normal result, false; one that the poll asked for is thrown
    // as an exception.
    if (!taken)
        return false;
    Stopped(function);
}

} // namespace

bool List(const char* function, uint64_t from, uint64_t below, const Take& take, const Options& options)
{
    return ListWith<Batch, Hit, uint64_t>(function, from, below, take, options, &detail::Query::deliver);
}

bool List(const char* function, uint128 from, uint128 below, const wide::Take& take, const Options& options)
{
    return ListWith<wide::Batch, wide::Hit, uint128>(function, from, below, take, options, &detail::Query::deliverWide);
}

} // namespace api

unsigned default_threads()
{
    // The lower bound matters if no CPU is reported: 0 becomes 1, so a call still has a thread to
    // run on.
    return std::clamp(detail::AvailableCpus(), 1u, max_threads);
}

uint64_t count_hits(uint64_t from, uint64_t below, const Options& options)
{
    constexpr const char* function = "torvane::count_hits";
    api::CallbackShield shield;
    const detail::Answer answer =
        api::Answered(function, api::QueryOf(function, detail::Asked::Count, from, below, options), options, shield);
    if (answer.outcome != detail::Outcome::Done)
        api::Stopped(function);
    // The cast loses nothing: a range with 64-bit bounds holds fewer than 2**64 values of K.
    return static_cast<uint64_t>(answer.count);
}

std::vector<Hit> hits(uint64_t from, uint64_t below, const Options& options)
{
    constexpr const char* function = "torvane::hits";
    std::vector<Hit> found;
    api::List(
        function, from, below,
        [&](const Batch& batch) {
            // take returns true each time, so List can only finish or throw, and its result needs
            // no look. A failed allocation here is thrown inside the shield's call.
            found.insert(found.end(), batch.begin(), batch.end());
            return true;
        },
        options);
    return found;
}

bool for_each_hit(uint64_t from, uint64_t below, const Take& take, const Options& options)
{
    return api::List("torvane::for_each_hit", from, below, take, options);
}

uint64_t count_candidates(uint64_t from, uint64_t below)
{
    // An empty or reversed range is 0 without asking the engine. No shield is passed, as there is
    // no callback of the caller's.
    return api::Guarded("torvane::count_candidates", [&] { return from < below ? detail::CountCandidates(from, below) : 0; });
}

std::optional<Hit> nth_hit(uint64_t n, uint64_t from, uint64_t below, const Options& options)
{
    constexpr const char* function = "torvane::nth_hit";
    if (n == 0)
        throw invalid_argument(function, "n must be at least 1 (the hits are counted from 1)");
    detail::Query query = api::QueryOf(function, detail::Asked::Nth, from, below, options);
    query.n = n;
    api::CallbackShield shield;
    const detail::Answer answer = api::Answered(function, std::move(query), options, shield);
    // Stopped is thrown so that it cannot be mistaken for the empty result, which means only that
    // the range holds fewer than n hits.
    if (answer.outcome == detail::Outcome::Stopped)
        api::Stopped(function);
    if (answer.outcome == detail::Outcome::Fewer)
        return std::nullopt;
    // K lies below a 64-bit bound, so narrowing it is exact.
    return Hit{static_cast<uint64_t>(answer.hit.k), answer.hit.first9, answer.hit.last9};
}

uint32_t first_nine(uint64_t k)
{
    constexpr const char* function = "torvane::first_nine";
    if (k == 0)
        throw invalid_argument(function, "k must be at least 1 (F(0) = 0 has no leading digits)");
    return api::Guarded(function, [&] {
        // k = ExactBelow itself already takes the certified way; only smaller k are computed
        // exactly.
        return k < detail::ExactBelow ? detail::ExactFirstNine(k) : detail::CertifiedFirstNine(k).first9;
    });
}

uint32_t last_nine(uint64_t k)
{
    // Nothing is refused here: k = 0 gives 0, the value of F(0), where first_nine throws.
    return detail::FibonacciModPair(k).at;
}

std::string version()
{
    return TORVANE_VERSION_STRING;
}

} // namespace torvane
