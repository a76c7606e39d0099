// The public interface's calls for K past 2^64 (namespace torvane::wide in
// torvane.hpp) over the engine: the same checks, queries, shields and
// errors as the 64-bit calls (guard.h), the 128-bit values carried as they
// are; a count's units (dispatch.h's CountUnits) as CountJob; the decimal
// text of a uint128 both ways.
#include "torvane/torvane.hpp"

#include "certify.h"
#include "dispatch.h"
#include "exact_digits.h"
#include "fibonacci_mod.h"
#include "guard.h"
#include "candidates.h"
#include "last_ends.h"

#include <algorithm>
#include <string>

namespace torvane {

// The digits are written from the end of the buffer backwards, since division by 10 yields the
// lowest one first; at is the index of the first digit written.
std::string to_string(uint128 value)
{
    // The largest value, 2^128 - 1, has 39 digits, so at never passes the front; there is no
    // terminating zero.
    char digits[40];
    size_t at = sizeof digits;
    // The test comes after the body so that 0 gives "0" and not an empty string.
    do {
        digits[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(digits + at, sizeof digits - at);
}

std::optional<uint128> parse_uint128(std::string_view text) noexcept
{
    // Without this an empty text would pass the loop untouched and read as 0.
    if (text.empty())
        return std::nullopt;
    uint128 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The limit is tested before multiplying, as uint128 would wrap silently. 2^128 - 1 ends
        // in 5: after its first 38 digits a last digit 5 gives a limit equal to value and is
        // taken, while 6 gives a limit one lower and is refused. Leading zeros do no harm.
        const unsigned digit = static_cast<unsigned>(c - '0');
        // value * 10 + digit <= 2^128 - 1.
        if (value > (uint128_max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace wide {
namespace {

// A count's job for the function named: its query checked and its units
// planned.
struct Job {
    detail::Query query;
    std::unique_ptr<const detail::CountUnits> units;
};

Job MakeJob(const char* function, uint128 from, uint128 below, const Options& options)
{
    Job job;
    job.query = api::QueryOf(function, detail::Asked::Count, from, below, options);
    // The units are planned from the checked query, so it has to be in place first.
    job.units = api::Guarded(function, [&] { return std::make_unique<const detail::CountUnits>(job.query); });
    return job;
}

// The units [progress.reached, end) of the job counted into progress, the
// poll shielded as every call's is; throws stopped when it stopped them.
void CountUnitsOf(const char* function, const Job& job, CountJob::Progress& progress, uint64_t end,
                  const Options& options)
{
    // An empty range, reached equal to end, passes. The test runs before the poll is called or
    // progress is touched.
    if (progress.reached > end || end > job.units->Units())
        throw invalid_argument(function, "units [" + std::to_string(progress.reached) + ", " + std::to_string(end) +
                                             ") outside the job's " + std::to_string(job.units->Units()));
    api::CallbackShield shield;
    const bool done = api::Guarded(function, shield, [&] {
        // Asked once before any unit is counted, so a poll that already says no stops even a short
        // count.
        if (options.poll && !shield.Call([&] { return options.poll(0); }))
            return false;
        detail::CountPoll poll;
        if (options.poll)
            poll = [&](double share) { return shield.Call([&] { return options.poll(share); }); };
        // Count works directly on the caller's progress, so what it has stored there is still
        // there when a stop is thrown below.
        return job.units->Count(&progress.reached, &progress.count, end, job.query.threads, poll);
    });
    if (!done)
        api::Stopped(function);
}

// Part index of count, by rounding down at both ends: each part ends where the next begins, so
// together they cover every unit once. 10 units in 3 parts give [0, 3), [3, 6) and [6, 10); with
// more parts than units some are empty.
CountJob::Units PartOf(const char* function, uint64_t units, uint64_t index, uint64_t count)
{
    if (count == 0 || index >= count)
        throw invalid_argument(function, "part " + std::to_string(index) + " of " + std::to_string(count) +
                                             ": the parts are numbered from 0 to one less than their number");
    // Widened because units * index can pass 2^64; index + 1 is widened as well, before the
    // multiplication.
    const uint128 u = units;
    return {static_cast<uint64_t>(u * index / count), static_cast<uint64_t>(u * (uint128{index} + 1) / count)};
}

} // namespace

uint128 count_hits(uint128 from, uint128 below, const Options& options)
{
    constexpr const char* function = "torvane::wide::count_hits";
    api::CallbackShield shield;
    const detail::Answer answer =
        api::Answered(function, api::QueryOf(function, detail::Asked::Count, from, below, options), options, shield);
    if (answer.outcome != detail::Outcome::Done)
        api::Stopped(function);
    return answer.count;
}

std::vector<Hit> hits(uint128 from, uint128 below, const Options& options)
{
    std::vector<Hit> found;
    api::List(
        "torvane::wide::hits", from, below,
        [&](const Batch& batch) {
            found.insert(found.end(), batch.begin(), batch.end());
            // Always true, so the collecting itself never ends the listing early.
            return true;
        },
        options);
    return found;
}

bool for_each_hit(uint128 from, uint128 below, const Take& take, const Options& options)
{
    return api::List("torvane::wide::for_each_hit", from, below, take, options);
}

uint128 count_candidates(uint128 from, uint128 below)
{
    // An empty or reversed range is answered with 0 here, so CountLastWide is only called with
    // from < below.
    return api::Guarded("torvane::wide::count_candidates",
                        [&] { return from < below ? detail::CountLastWide(from, below) : uint128{0}; });
}

std::optional<Hit> nth_hit(uint128 n, uint128 from, uint128 below, const Options& options)
{
    constexpr const char* function = "torvane::wide::nth_hit";
    if (n == 0)
        throw invalid_argument(function, "n must be at least 1 (the hits are counted from 1)");
    detail::Query query = api::QueryOf(function, detail::Asked::Nth, from, below, options);
    // QueryOf takes no n, so it is set here, before the query is moved into Answered.
    query.n = n;
    api::CallbackShield shield;
    const detail::Answer answer = api::Answered(function, std::move(query), options, shield);
    // A stop is thrown before Fewer is looked at, so nullopt means that the range holds fewer than
    // n hits, not that the search was broken off.
    if (answer.outcome == detail::Outcome::Stopped)
        api::Stopped(function);
    if (answer.outcome == detail::Outcome::Fewer)
        return std::nullopt;
    return answer.hit;
}

uint32_t first_nine(uint128 k)
{
    constexpr const char* function = "torvane::wide::first_nine";
    if (k == 0)
        throw invalid_argument(function, "k must be at least 1 (F(0) = 0 has no leading digits)");
    return api::Guarded(function, [&] {
        // The certified digits hold only for K of at least 541 (certify.h), so ExactBelow must not
        // fall under that.
        return k < detail::ExactBelow ? detail::ExactFirstNine(static_cast<uint64_t>(k))
                                      : detail::CertifiedFirstNineOf(k).first9;
    });
}

uint32_t last_nine(uint128 k)
{
    // F(k) mod 10^9 repeats every LastNinePeriod, so the remainder gives the same digits and fits
    // the 64-bit argument.
    return detail::FibonacciModPair(static_cast<uint64_t>(k % detail::LastNinePeriod)).at;
}

// ---------------------------------------------------------------------------
// CountJob
// ---------------------------------------------------------------------------

#if defined(__GNUC__)
#define TORVANE_HIDDEN __attribute__((visibility("hidden")))
#else
#define TORVANE_HIDDEN
#endif
struct TORVANE_HIDDEN CountJob::State {
    Job job;
    Options options;
};

namespace {
constexpr const char* JobFunction = "torvane::wide::CountJob";
}

CountJob::CountJob(uint128 from, uint128 below, const Options& options) : state_(std::make_unique<State>())
{
    state_->job = MakeJob(JobFunction, from, below, options);
    // Kept in the state because count() reads the poll from them long after the constructor has
    // returned.
    state_->options = options;
}

// Defaulted here, where State is complete, as destroying it requires; a move leaves state_ null,
// which the methods below test for.
CountJob::~CountJob() = default;
CountJob::CountJob(CountJob&& other) noexcept = default;
CountJob& CountJob::operator=(CountJob&& other) noexcept = default;

uint64_t CountJob::units() const noexcept
{
    return state_ ? state_->job.units->Units() : 0;
}

const char* CountJob::road() const noexcept
{
    return state_ ? state_->job.units->RoadName() : "";
}

CountJob::Units CountJob::part(uint64_t index, uint64_t count) const
{
    // A job moved from has 0 units, so a valid index gives the empty part [0, 0) rather than an
    // error; count() does throw for such a job.
    return PartOf(JobFunction, units(), index, count);
}

void CountJob::count(Progress& progress, uint64_t end) const
{
    if (!state_)
        throw invalid_argument(JobFunction, "a job moved from");
    CountUnitsOf(JobFunction, state_->job, progress, end, state_->options);
}

uint128 CountJob::count(uint64_t first, uint64_t end) const
{
    Progress progress;
    progress.reached = first;
    count(progress, end);
    return progress.count;
}

uint128 count_part(uint128 from, uint128 below, uint64_t part, uint64_t parts, const Options& options)
{
    constexpr const char* function = "torvane::wide::count_part";
    // Each call plans the whole job again before counting its part. The parts of separate calls
    // fit together only if from, below, parts and the options agree, since the units are planned
    // from the query these make.
    const Job job = MakeJob(function, from, below, options);
    const CountJob::Units units = PartOf(function, job.units->Units(), part, parts);
    CountJob::Progress progress;
    progress.reached = units.first;
    CountUnitsOf(function, job, progress, units.end, options);
    return progress.count;
}

} // namespace wide
} // namespace torvane
