// K and counts in torvane-range: the one type that holds them, and the one
// way each is read from text (the command line, states, records, the lines
// of listings and counts) and written as text (messages, records, states).
// The readers are std::from_chars and the writer std::to_chars, which know
// the width of the type they are given and nothing else does, so that a
// wider KNumber changes the alias below and nothing of the reading and
// writing.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace torvane::range {

// A K, or a count of K or of hits.
using KNumber = std::uint64_t;
inline constexpr KNumber KNumberMax = std::numeric_limits<KNumber>::max();

// The K with from <= K < below.
struct KRange {
    KNumber from;
    KNumber below;
};

enum class Number { Ok, NotANumber, OutOfRange };

// Decimal digits, all of text and at least one, into *value (a KNumber, or
// a byte count): NotANumber for anything else, OutOfRange for digits past
// what the type holds (std::from_chars: no sign, no space, no base prefix).
template <class Unsigned>
Number ParseDigits(std::string_view text, Unsigned* value)
{
    const char* const end = text.data() + text.size();
    Unsigned result = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, result);
    if (stop != end || error == std::errc::invalid_argument)
        return Number::NotANumber;
    if (error == std::errc::result_out_of_range)
        return Number::OutOfRange;
    *value = result;
    return Number::Ok;
}

// A decimal integer, or M e N (either case of e) for M * 10^N (1e12,
// 25e9), at most KNumberMax, into *value: NotANumber for anything else,
// OutOfRange for a well-formed number that does not fit (0 e N is 0 for
// any N).
Number ParseNumber(std::string_view text, KNumber* value);

// A number in its plain form, as the program writes it: digits only, no
// leading zero but in "0", no more than the type holds.
template <class Unsigned>
bool ParsePlainNumber(std::string_view text, Unsigned* value)
{
    return !(text.size() > 1 && text[0] == '0') && ParseDigits(text, value) == Number::Ok;
}

// The digits at text[*at...] up to the first byte that is not one, into
// *value, *at moved past them: false for none, or more than fit.
bool ReadNumberAt(std::string_view text, size_t* at, KNumber* value);

// value in decimal, as every message, record and state writes it.
std::string KText(KNumber value);

// "[from, below)", as messages show a range.
std::string RangeText(KRange range);

// "--from A --below B", as messages name a run's range.
std::string RangeOptionsText(KRange range);

} // namespace torvane::range
