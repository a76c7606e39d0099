// The C interface (include/torvane/torvane.h) over the C++ one: every
// exception becomes a status (c_status.h), its message kept for
// torvane_error_message; the iterator is a HitRange. The calls past 2^64 are
// c_api_wide.cpp's.
#include "c_status.h"
#include "torvane/torvane.h"
#include "torvane/torvane.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace torvane::c_api {

// The value a C program stored in an enum field. C lets it store any int
// there; C++ may not load a value outside the enumeration's own (undefined
// behaviour, which UBSan reports), so the field's bytes are read as the int
// they hold.
template <class Enum>
int FieldValue(const Enum& field)
{
    // The copy below takes sizeof value bytes, so an enum of another size would be read past its
    // end or in part; this refuses to compile then.
    static_assert(sizeof(Enum) == sizeof(int), "a C enum field is an int");
    int value;
    // Copying bytes never loads the field as an Enum, so a stray value such as 77 arrives here as
    // a plain int and can be refused by the switches in OptionsOf.
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// The options a program filled, read as far as its struct_size says: the
// fields of a struct from an older header than the library's would take
// their defaults (none is older than struct_size itself).
torvane::Options OptionsOf(const char* function, const torvane_options& options)
{
    // Known is the offset just past ends. A struct_size below it is refused before another field
    // is read, as those bytes may not belong to the program's struct or were never filled; a
    // larger size passes.
    constexpr size_t Known = offsetof(torvane_options, ends) + sizeof options.ends;
    if (options.struct_size < Known)
        throw torvane::invalid_argument(function, "options.struct_size is " + std::to_string(options.struct_size) +
                                                      ", not sizeof(torvane_options): fill the options with "
                                                      "torvane_options_init first");
    torvane::Options result;
    // The thread count goes on as it is: zero and too large a number are dealt with where the
    // query is made, not here.
    result.threads = options.threads;
    const int road = FieldValue(options.road);
    switch (road) {
    case TORVANE_ROAD_AUTO:
        result.road = torvane::Road::Auto;
        break;
    case TORVANE_ROAD_WALK:
        result.road = torvane::Road::Walk;
        break;
    case TORVANE_ROAD_LATTICE:
        result.road = torvane::Road::Lattice;
        break;
    // Any int other than the three above lands here, and its number is put into the message.
    default:
        throw torvane::invalid_argument(function, "not a road: " + std::to_string(road));
    }
    const int ends = FieldValue(options.ends);
    switch (ends) {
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
        throw torvane::invalid_argument(function, "not an ends: " + std::to_string(ends));
    }
    // With no poll, result.poll stays an empty function, which the library can test for before
    // calling.
    if (options.poll != nullptr) {
        // The pointers are copied out rather than reached through options: an iterator goes on
        // polling after its open call has returned, when the program's torvane_options may be
        // gone. What poll_context points to must still live as long as the listing.
        int (*const poll)(double, void*) = options.poll;
        void* const context = options.poll_context;
        // C's convention is that nonzero goes on and 0 stops.
        result.poll = [poll, context](double share) { return poll(share, context) != 0; };
    }
    return result;
}

} // namespace torvane::c_api

namespace {

using namespace torvane::c_api;

// ForEachBatch hands a batch of torvane::Hit to C as an array of torvane_hit by a cast alone, so
// size, alignment and the place of each field have to agree. A field added to one struct must be
// added to the other.
static_assert(sizeof(torvane_hit) == sizeof(torvane::Hit) && alignof(torvane_hit) == alignof(torvane::Hit) &&
                  offsetof(torvane_hit, k) == offsetof(torvane::Hit, k) &&
                  offsetof(torvane_hit, first9) == offsetof(torvane::Hit, first9) &&
                  offsetof(torvane_hit, last9) == offsetof(torvane::Hit, last9),
              "torvane_hit and torvane::Hit share their layout");

// A listing for C: take's 0 ends it early, a stop by the poll is
// TORVANE_STOPPED too (the C calls have always said so).
template <typename Take>
int ForEachBatch(const char* function, uint64_t from, uint64_t below, const torvane_options& options, Take take)
{
    // OptionsOf runs inside the body given to Status, so that a bad struct_size, road or ends
    // comes back as a status instead of an exception leaving a C function.
    return Status([&] {
        const bool whole = torvane::for_each_hit(
            from, below,
            [&](const torvane::Batch& batch) {
                // The program is shown the batch's own memory, with no copy made.
                return take(reinterpret_cast<const torvane_hit*>(batch.data()), batch.size(), batch.reached()) != 0;
            },
            OptionsOf(function, options));
        // The temporary string lives until the end of the full expression, long enough for Fail to
        // copy its text into LastError.
        return whole ? TORVANE_OK : Fail(TORVANE_STOPPED, (std::string(function) + ": stopped by a callback").c_str());
    });
}

// Going through torvane_options_init sets struct_size too, without which OptionsOf would refuse
// these options.
torvane_options Defaults(unsigned threads)
{
    torvane_options options;
    torvane_options_init(&options);
    options.threads = threads;
    return options;
}

} // namespace

extern "C" {

// A null pointer is ignored, since there is no status to report it with. The struct may be
// uninitialised: nothing in it is read.
void torvane_options_init(torvane_options* options)
{
    if (options == nullptr)
        return;
    // A program that fills the struct by hand has to set this as well, or OptionsOf throws.
    options->struct_size = sizeof *options;
    // Zero leaves the choice to the library, which takes default_threads().
    options->threads = 0;
    options->road = TORVANE_ROAD_AUTO;
    options->poll = nullptr;
    options->poll_context = nullptr;
    options->ends = TORVANE_ENDS_BOTH;
}

int torvane_count_hits_with(uint64_t from, uint64_t below, const torvane_options* options, uint64_t* count)
{
    // Errors carry the name without _with, because torvane_count_hits ends up here too.
    constexpr const char* function = "torvane_count_hits";
    if (options == nullptr)
        return NullArgument(function, "options");
    if (count == nullptr)
        return NullArgument(function, "count");
    // The assignment happens after count_hits has returned, so on a failure or a stop *count keeps
    // its old value.
    return Status([&] {
        *count = torvane::count_hits(from, below, OptionsOf(function, *options));
        return TORVANE_OK;
    });
}

int torvane_count_hits(uint64_t from, uint64_t below, unsigned threads, uint64_t* count)
{
    // A null count needs no check here: the call below makes it, under the same function name.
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
    // The batch's reached value is dropped, as torvane_take has no parameter for it;
    // torvane_for_each_batch passes it on.
    return ForEachBatch(function, from, below, *options, [&](const torvane_hit* batch, size_t count, uint64_t) {
        return take(batch, count, context);
    });
}

int torvane_for_each_batch(uint64_t from, uint64_t below, const torvane_options* options, torvane_take_batch take,
                           void* context)
{
    constexpr const char* function = "torvane_for_each_batch";
    if (options == nullptr)
        return NullArgument(function, "options");
    if (take == nullptr)
        return NullArgument(function, "take");
    return ForEachBatch(function, from, below, *options, [&](const torvane_hit* batch, size_t count, uint64_t reached) {
        return take(batch, count, reached, context);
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
        // An empty optional means that the listing ran out before the hit asked for, which is a
        // status of its own and leaves *hit unwritten.
        const std::optional<torvane::Hit> found = torvane::nth_hit(n, from, below, OptionsOf(function, *options));
        if (!found)
            return Fail(TORVANE_NOT_FOUND, "torvane_nth_hit: the range holds fewer hits");
        *hit = {found->k, found->first9, found->last9};
        // The lambda's return type is deduced, and Fail above returns int, so TORVANE_OK has to be
        // cast to int for the two returns to agree.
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

// The computation runs outside Status, so it rests on torvane::last_nine throwing nothing.
int torvane_last_nine(uint64_t k, uint32_t* last9)
{
    if (last9 == nullptr)
        return NullArgument("torvane_last_nine", "last9");
    *last9 = torvane::last_nine(k);
    return TORVANE_OK;
}

} // extern "C"

// The iterator: a HitRange, and the status it ended with (0 while it runs)
// with its message, told again by every later next.
struct torvane_hit_iterator {
    torvane::HitRange range;
    // Holds the status negated, in the form next returns it: a status of 5 would be kept as -5.
    int ended = 0;
    // As large as LastError, so that a message copied from there is not cut short.
    char message[sizeof LastError] = {};
};

extern "C" {

torvane_hit_iterator* torvane_hit_iterator_open(uint64_t from, uint64_t below, const torvane_options* options)
{
    constexpr const char* function = "torvane_hit_iterator_open";
    if (options == nullptr) {
        // The status is dropped because the result is a pointer; the message stays readable
        // through torvane_error_message.
        NullArgument(function, "options");
        return nullptr;
    }
    torvane_hit_iterator* opened = nullptr;
    const int status = Status([&] {
        // The HitRange constructor starts the listing's thread, so hits are being gathered before
        // the first next. If it throws, new frees the memory and opened stays null.
        opened = new torvane_hit_iterator{torvane::HitRange(from, below, OptionsOf(function, *options))};
        return TORVANE_OK;
    });
    return status == TORVANE_OK ? opened : nullptr;
}

// Returns 1 with *hit filled, 0 at the end of the range, or a negated status. A null argument does
// not end the iterator, so a later proper call goes on where it was.
int torvane_hit_iterator_next(torvane_hit_iterator* it, torvane_hit* hit)
{
    constexpr const char* function = "torvane_hit_iterator_next";
    if (it == nullptr)
        return -NullArgument(function, "it");
    if (hit == nullptr)
        return -NullArgument(function, "hit");
    // The message is put back into LastError because another call may have replaced it, or this
    // may be a different thread with a buffer of its own. A kept -5 goes to Fail as 5 and is
    // returned as -5 again.
    if (it->ended != 0)
        return -Fail(-it->ended, it->message);
    torvane::Hit next{};
    bool more = false;
    const int status = Status([&] {
        more = it->range.next(next);
        return TORVANE_OK;
    });
    if (status != TORVANE_OK) {
        it->ended = -status;
        std::snprintf(it->message, sizeof it->message, "%s", LastError);
        return it->ended;
    }
    // The end is not noted in ended: the range itself answers each further call with no hit.
    if (!more)
        return 0;
    *hit = {next.k, next.first9, next.last9};
    return 1;
}

// Closing null does nothing. The iterator belongs to the program from open until this call, and
// may be closed before its end.
void torvane_hit_iterator_close(torvane_hit_iterator* it)
{
    delete it; // the range stops its listing and joins its threads
}

const char* torvane_version(void)
{
    return TORVANE_VERSION_STRING;
}

// The text is empty until a call fails on this thread, and a success does not clear it, so read it
// after a failure status. The next failure on the thread overwrites the same buffer.
const char* torvane_error_message(void)
{
    return LastError;
}

} // extern "C"
