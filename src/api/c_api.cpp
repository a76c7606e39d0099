// The C interface (include/torvane/torvane.h) over the C++ one: every
// exception becomes a status, its message kept for torvane_error_message in
// a buffer of the calling thread's own (plain bytes, no destructor to
// register for the thread).
#include "torvane/torvane.h"
#include "torvane/torvane.hpp"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Zero-initialised, so it reads as an empty string until the thread's first failure. A successful
// call leaves it alone, so an older message can outlast later successes.
thread_local char LastError[512];

// Hands status back unchanged, so a caller can record the message and return in one expression.
int Fail(int status, const char* message)
{
    // The "%s" keeps a percent sign in the message from being read as a format; text beyond 511
    // bytes is cut off.
    std::snprintf(LastError, sizeof LastError, "%s", message);
    return status;
}

// body(), its exceptions as statuses.
template <typename Body>
int Status(Body&& body) noexcept
{
    // The first matching handler wins, so the library's own types stand before std::exception:
    // placed after it, a torvane::stopped would come out as TORVANE_ERROR_INTERNAL. The final
    // catch-all matters because this function is noexcept, and an exception leaving it would end
    // the program.
    try {
        return body();
    } catch (const torvane::invalid_argument& e) {
        return Fail(TORVANE_ERROR_ARGUMENT, e.what());
    } catch (const torvane::out_of_memory& e) {
        return Fail(TORVANE_ERROR_MEMORY, e.what());
    } catch (const torvane::thread_error& e) {
        return Fail(TORVANE_ERROR_THREADS, e.what());
    } catch (const torvane::stopped& e) {
        return Fail(TORVANE_STOPPED, e.what());
    } catch (const std::bad_alloc&) {
        return Fail(TORVANE_ERROR_MEMORY, "torvane: out of memory");
    } catch (const std::exception& e) {
        return Fail(TORVANE_ERROR_INTERNAL, e.what());
    } catch (...) {
        return Fail(TORVANE_ERROR_INTERNAL, "torvane: an exception of no known type (from a callback?)");
    }
}

int NullArgument(const char* function, const char* name)
{
    // A local buffer is enough, since Fail copies the text: "torvane_nth_hit: hit must not be
    // NULL", for example.
    char message[160];
    std::snprintf(message, sizeof message, "%s: %s must not be NULL", function, name);
    return Fail(TORVANE_ERROR_ARGUMENT, message);
}

// Throws on an unknown road or ends, so it must be called inside a body given to Status; otherwise
// the exception would leave through the C interface.
torvane::Options OptionsOf(const torvane_options& options)
{
    torvane::Options result;
    result.threads = options.threads;
    switch (options.road) {
    case TORVANE_ROAD_AUTO:
        result.road = torvane::Road::Auto;
        break;
    case TORVANE_ROAD_WALK:
        result.road = torvane::Road::Walk;
        break;
    case TORVANE_ROAD_LATTICE:
        result.road = torvane::Road::Lattice;
        break;
    default:
        throw torvane::invalid_argument("torvane: not a road: " + std::to_string(options.road));
    }
    switch (options.ends) {
    case TORVANE_ENDS_BOTH:
        result.ends = torvane::Ends::Both;
        break;
    case TORVANE_ENDS_FIRST:
        result.ends = torvane::Ends::First;
        break;
    case TORVANE_ENDS_LAST:
        result.ends = torvane::Ends::Last;
        break;
    default:
        throw torvane::invalid_argument("torvane: not an ends: " + std::to_string(options.ends));
    }
    if (options.poll != nullptr) {
        // Pointer and context are copied out, so the lambda does not depend on the caller's
        // struct. Nonzero from the C callback means go on, zero means stop.
        int (*const poll)(double, void*) = options.poll;
        void* const context = options.poll_context;
        result.poll = [poll, context](double share) { return poll(share, context) != 0; };
    }
    return result;
}

torvane_options Defaults(unsigned threads)
{
    torvane_options options;
    // Must come before the assignment below, as it sets threads to 0.
    torvane_options_init(&options);
    options.threads = threads;
    return options;
}

} // namespace

extern "C" {

void torvane_options_init(torvane_options* options)
{
    if (options == nullptr)
        return;
    options->threads = 0;
    options->road = TORVANE_ROAD_AUTO;
    options->poll = nullptr;
    options->poll_context = nullptr;
    options->ends = TORVANE_ENDS_BOTH;
}

int torvane_count_hits_with(uint64_t from, uint64_t below, const torvane_options* options, uint64_t* count)
{
    constexpr const char* function = "torvane_count_hits";
    // These checks run before Status, and so before either pointer is dereferenced.
    if (options == nullptr)
        return NullArgument(function, "options");
    if (count == nullptr)
        return NullArgument(function, "count");
    // If the count throws, the assignment is never reached and *count keeps its old value.
    return Status([&] {
        *count = torvane::count_hits(from, below, OptionsOf(*options));
        return TORVANE_OK;
    });
}

int torvane_count_hits(uint64_t from, uint64_t below, unsigned threads, uint64_t* count)
{
    const torvane_options options = Defaults(threads);
    return torvane_count_hits_with(from, below, &options, count);
}

int torvane_for_each_hit_with(uint64_t from, uint64_t below, const torvane_options* options, torvane_take take,
                              void* context)
{
    constexpr const char* function = "torvane_for_each_hit";
    if (options == nullptr)
        return NullArgument(function, "options");
    if (take == nullptr)
        return NullArgument(function, "take");
    // The cast below passes the batch's own array to C without copying. Only size and alignment
    // are compared here, so the order of the fields has to be kept equal in both structs.
    static_assert(sizeof(torvane_hit) == sizeof(torvane::Hit) && alignof(torvane_hit) == alignof(torvane::Hit),
                  "torvane_hit and torvane::Hit share their layout");
    return Status([&] {
        const bool whole = torvane::for_each_hit(
            from, below,
            [&](const torvane::Batch& batch) {
                return take(reinterpret_cast<const torvane_hit*>(batch.data()), batch.size(), context) != 0;
            },
            OptionsOf(*options));
        // A stop by return value arrives as false rather than as an exception, so it gets its
        // status and message here.
        return whole ? TORVANE_OK : Fail(TORVANE_STOPPED, "torvane_for_each_hit: stopped by a callback");
    });
}

int torvane_for_each_hit(uint64_t from, uint64_t below, unsigned threads, torvane_take take, void* context)
{
    const torvane_options options = Defaults(threads);
    return torvane_for_each_hit_with(from, below, &options, take, context);
}

int torvane_count_candidates(uint64_t from, uint64_t below, uint64_t* count)
{
    if (count == nullptr)
        return NullArgument("torvane_count_candidates", "count");
    return Status([&] {
        *count = torvane::count_candidates(from, below);
        return TORVANE_OK;
    });
}

int torvane_nth_hit(uint64_t n, uint64_t from, uint64_t below, const torvane_options* options, torvane_hit* hit)
{
    constexpr const char* function = "torvane_nth_hit";
    if (options == nullptr)
        return NullArgument(function, "options");
    if (hit == nullptr)
        return NullArgument(function, "hit");
    return Status([&] {
        // An empty optional is an ordinary result, not an exception; *hit then stays unwritten.
        const std::optional<torvane::Hit> found = torvane::nth_hit(n, from, below, OptionsOf(*options));
        if (!found)
            return Fail(TORVANE_NOT_FOUND, "torvane_nth_hit: the range holds fewer hits");
        *hit = {found->k, found->first9, found->last9};
        // The cast gives both returns of the lambda the type int, as its deduced return type
        // requires.
        return static_cast<int>(TORVANE_OK);
    });
}

int torvane_first_nine(uint64_t k, uint32_t* first9)
{
    if (first9 == nullptr)
        return NullArgument("torvane_first_nine", "first9");
    return Status([&] {
        *first9 = torvane::first_nine(k);
        return TORVANE_OK;
    });
}

// Runs outside Status, so it relies on torvane::last_nine not throwing.
int torvane_last_nine(uint64_t k, uint32_t* last9)
{
    if (last9 == nullptr)
        return NullArgument("torvane_last_nine", "last9");
    *last9 = torvane::last_nine(k);
    return TORVANE_OK;
}

const char* torvane_version(void)
{
    // The value compiled into the library, whatever header the calling program was built with.
    return TORVANE_VERSION_STRING;
}

const char* torvane_error_message(void)
{
    // Points into the calling thread's buffer: ask on the thread whose call failed, and copy the
    // text if it must survive that thread's next failure.
    return LastError;
}

} // extern "C"
