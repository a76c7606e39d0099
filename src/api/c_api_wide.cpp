// The C calls past 2^64 (torvane.h's torvane_wide_* and torvane_u128_*) over
// torvane::wide: a torvane_u128 is the two words of a torvane::uint128, a
// torvane_wide_hit the fields of a torvane::wide::Hit copied (the two differ
// in layout where the compiler's 128-bit integer is aligned to 16 bytes), a
// batch at a time into a buffer of the call's own.
#include "c_status.h"
#include "torvane/torvane.h"
#include "torvane/torvane.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace torvane::c_api;

// make_uint128 takes the high word first, the reverse of the order in Words. The value 2^64 + 5
// comes in as high 1, low 5.
torvane::uint128 Wide(torvane_u128 value)
{
    return torvane::make_uint128(value.high, value.low);
}

// The braces fill torvane_u128 in the order of its members, low word then high: 2^64 + 5 gives {5,
// 1}. Reordering the struct would swap the words without an error.
torvane_u128 Words(torvane::uint128 value)
{
    return {torvane::low_word(value), torvane::high_word(value)};
}

torvane_wide_hit HitOf(const torvane::wide::Hit& hit)
{
    return {Words(hit.k), hit.first9, hit.last9};
}

} // namespace

extern "C" {

int torvane_u128_parse(const char* text, torvane_u128* value)
{
    constexpr const char* function = "torvane_u128_parse";
    if (text == nullptr)
        return NullArgument(function, "text");
    if (value == nullptr)
        return NullArgument(function, "value");
    // The length is found by looking for the NUL, so text must be terminated.
    const std::string_view digits(text);
    // The parser reports a refusal by an empty optional, not an exception, and *value is then left
    // as it was.
    const std::optional<torvane::uint128> parsed = torvane::parse_uint128(digits);
    if (!parsed) {
        // Only so much of the text in the message: it may be of any length.
        const std::string shown(digits.substr(0, 48));
        // A text of up to 48 characters is quoted whole; one of 50 shows its first 48, the closing
        // quote and then three dots.
        return Fail(TORVANE_ERROR_ARGUMENT,
                    (std::string(function) + ": not decimal digits from 0 to 2^128 - 1: \"" + shown +
                     (digits.size() > 48 ? "\"..." : "\""))
                        .c_str());
    }
    *value = Words(*parsed);
    return TORVANE_OK;
}

// Here size counts the bytes of text, the NUL among them. The largest value, 2^128 - 1, has 39
// digits, so 40 bytes hold every value.
int torvane_u128_to_string(torvane_u128 value, char* text, size_t size)
{
    constexpr const char* function = "torvane_u128_to_string";
    if (text == nullptr)
        return NullArgument(function, "text");
    return Status([&] {
        const std::string digits = torvane::to_string(Wide(value));
        // The value 0 needs 2 bytes, for its digit and the NUL; with a size of 1 the call fails
        // rather than write a shortened number.
        if (digits.size() + 1 > size) {
            // The program gets an empty string, not old contents, after a failure. With a size of
            // 0 even that byte is not the call's to write.
            if (size > 0)
                text[0] = '\0';
            return Fail(TORVANE_ERROR_ARGUMENT, (std::string(function) + ": size is " + std::to_string(size) +
                                                 ", but the value's digits and their NUL take " +
                                                 std::to_string(digits.size() + 1))
                                                    .c_str());
        }
        // One byte more than the digits is copied, which brings the NUL along.
        std::memcpy(text, digits.c_str(), digits.size() + 1);
        return static_cast<int>(TORVANE_OK);
    });
}

int torvane_wide_count_hits(torvane_u128 from, torvane_u128 below, const torvane_options* options,
                            torvane_u128* count)
{
    constexpr const char* function = "torvane_wide_count_hits";
    if (options == nullptr)
        return NullArgument(function, "options");
    if (count == nullptr)
        return NullArgument(function, "count");
    // Converting the options inside the body lets Status catch what OptionsOf throws, and *count
    // is written after the whole count has succeeded.
    return Status([&] {
        *count = Words(torvane::wide::count_hits(Wide(from), Wide(below), OptionsOf(function, *options)));
        return TORVANE_OK;
    });
}

// The values of part and parts are handed on unexamined; an exception thrown over them becomes a
// status like any other.
int torvane_wide_count_part(torvane_u128 from, torvane_u128 below, uint64_t part, uint64_t parts,
                            const torvane_options* options, torvane_u128* count)
{
    constexpr const char* function = "torvane_wide_count_part";
    if (options == nullptr)
        return NullArgument(function, "options");
    if (count == nullptr)
        return NullArgument(function, "count");
    return Status([&] {
        *count = Words(
            torvane::wide::count_part(Wide(from), Wide(below), part, parts, OptionsOf(function, *options)));
        return TORVANE_OK;
    });
}

int torvane_wide_for_each_batch(torvane_u128 from, torvane_u128 below, const torvane_options* options,
                                torvane_wide_take_batch take, void* context)
{
    constexpr const char* function = "torvane_wide_for_each_batch";
    if (options == nullptr)
        return NullArgument(function, "options");
    if (take == nullptr)
        return NullArgument(function, "take");
    return Status([&] {
        // Declared outside the callback so that its memory is used again from one batch to the
        // next.
        std::vector<torvane_wide_hit> copied;
        const bool whole = torvane::wide::for_each_hit(
            Wide(from), Wide(below),
            [&](const torvane::wide::Batch& batch) {
                // Clearing drops the hits of the previous batch but keeps the capacity, so later
                // batches of the same size need no allocation.
                copied.clear();
                for (const torvane::wide::Hit& hit : batch)
                    copied.push_back(HitOf(hit));
                // The pointer leads into copied, which the next batch overwrites and the end of
                // the call frees: a program that wants to keep hits has to copy them before it
                // returns. Returning 0 ends the listing.
                return take(copied.data(), copied.size(), Words(batch.reached()), context) != 0;
            },
            OptionsOf(function, *options));
        // A false from for_each_hit stands for take's own end; a stop by the poll arrives as an
        // exception, and Status turns it into TORVANE_STOPPED as well.
        return whole ? TORVANE_OK : Fail(TORVANE_STOPPED, (std::string(function) + ": stopped by a callback").c_str());
    });
}

int torvane_wide_count_candidates(torvane_u128 from, torvane_u128 below, torvane_u128* count)
{
    if (count == nullptr)
        return NullArgument("torvane_wide_count_candidates", "count");
    // This call takes no options, so it has neither a thread count nor a poll to stop it.
    return Status([&] {
        *count = Words(torvane::wide::count_candidates(Wide(from), Wide(below)));
        return TORVANE_OK;
    });
}

int torvane_wide_nth_hit(torvane_u128 n, torvane_u128 from, torvane_u128 below, const torvane_options* options,
                         torvane_wide_hit* hit)
{
    constexpr const char* function = "torvane_wide_nth_hit";
    if (options == nullptr)
        return NullArgument(function, "options");
    if (hit == nullptr)
        return NullArgument(function, "hit");
    return Status([&] {
        const std::optional<torvane::wide::Hit> found =
            torvane::wide::nth_hit(Wide(n), Wide(from), Wide(below), OptionsOf(function, *options));
        // Too few hits is told apart from a failure by TORVANE_NOT_FOUND, and *hit is not touched.
        if (!found)
            return Fail(TORVANE_NOT_FOUND, "torvane_wide_nth_hit: the range holds fewer hits");
        *hit = HitOf(*found);
        // Cast to int to match the type of Fail's return, since a lambda may deduce just one.
        return static_cast<int>(TORVANE_OK);
    });
}

int torvane_wide_first_nine(torvane_u128 k, uint32_t* first9)
{
    if (first9 == nullptr)
        return NullArgument("torvane_wide_first_nine", "first9");
    return Status([&] {
        *first9 = torvane::wide::first_nine(Wide(k));
        return TORVANE_OK;
    });
}

int torvane_wide_last_nine(torvane_u128 k, uint32_t* last9)
{
    if (last9 == nullptr)
        return NullArgument("torvane_wide_last_nine", "last9");
    // Unlike torvane_last_nine, this one runs under Status, so an exception would be reported and
    // *last9 left alone.
    return Status([&] {
        *last9 = torvane::wide::last_nine(Wide(k));
        return TORVANE_OK;
    });
}

} // extern "C"

// The iterator: a wide HitRange, and the status it ended with (0 while it
// runs) with its message, told again by every later next.
struct torvane_wide_hit_iterator {
    torvane::wide::HitRange range;
    // Set once by the first failure or stop of the range, as the negated status; null arguments
    // and the plain end of the range leave it 0.
    int ended = 0;
    char message[sizeof LastError] = {};
};

extern "C" {

torvane_wide_hit_iterator* torvane_wide_hit_iterator_open(torvane_u128 from, torvane_u128 below,
                                                          const torvane_options* options)
{
    constexpr const char* function = "torvane_wide_hit_iterator_open";
    if (options == nullptr) {
        // Called for its message alone, as the null pointer returned below cannot carry a status.
        NullArgument(function, "options");
        return nullptr;
    }
    torvane_wide_hit_iterator* opened = nullptr;
    const int status = Status([&] {
        // The range takes its own copy of the converted options, a temporary that is gone after
        // this statement. The program's options struct can be reused once open returns.
        opened = new torvane_wide_hit_iterator{
            torvane::wide::HitRange(Wide(from), Wide(below), OptionsOf(function, *options))};
        return TORVANE_OK;
    });
    return status == TORVANE_OK ? opened : nullptr;
}

// The sign tells the outcomes apart: 1 for a hit, 0 for the end, below 0 for a status negated.
int torvane_wide_hit_iterator_next(torvane_wide_hit_iterator* it, torvane_wide_hit* hit)
{
    constexpr const char* function = "torvane_wide_hit_iterator_next";
    if (it == nullptr)
        return -NullArgument(function, "it");
    if (hit == nullptr)
        return -NullArgument(function, "hit");
    // Fail wants the positive status and next returns the negative one, hence the two changes of
    // sign. The range is not asked again after a failure.
    if (it->ended != 0)
        return -Fail(-it->ended, it->message);
    torvane::wide::Hit next{};
    bool more = false;
    const int status = Status([&] {
        more = it->range.next(next);
        return TORVANE_OK;
    });
    if (status != TORVANE_OK) {
        // The message is saved at once, before another call on this thread can overwrite
        // LastError.
        it->ended = -status;
        std::snprintf(it->message, sizeof it->message, "%s", LastError);
        return it->ended;
    }
    if (!more)
        return 0;
    *hit = HitOf(next);
    return 1;
}

// Accepts null. No other thread may be inside next on this iterator, as its memory is freed here.
void torvane_wide_hit_iterator_close(torvane_wide_hit_iterator* it)
{
    delete it; // the range stops its listing and joins its threads
}

} // extern "C"
