// K and counts in torvane-range: the one type that holds them, and the one
// way each is read from text (the command line, states, records, the lines
// of listings and counts) and written as text (messages, records, states).
// A K or a count is a torvane::uint128, 0 to 2^128 - 1, the library's own
// (the compiler's unsigned __int128, or two 64-bit words where there is
// none), so that std::from_chars and std::to_chars, which know no 128-bit
// type, read and write only the other unsigned types (byte counts); the
// digits of a KNumber are read and written here, in 64-bit pieces of up to
// 19 digits, so that a K below 2^64 costs what it did.
#pragma once

#include "torvane/uint128.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace torvane::range {

// A K, or a count of K or of hits.
using KNumber = torvane::uint128;
inline constexpr KNumber KNumberMax = torvane::uint128_max;
// 2^64 - 1: a range with below at most this lies wholly in the 64-bit K
// that the library's 64-bit calls take.
inline constexpr KNumber K64Max = KNumber{UINT64_MAX};

// The K with from <= K < below.
struct KRange {
    KNumber from;
    KNumber below;
};

enum class Number { Ok, NotANumber, OutOfRange };

// Decimal digits, all of text and at least one (leading zeros allowed),
// into *value: NotANumber for anything else, OutOfRange for digits past
// 2^128 - 1 (no sign, no space, no base prefix).
Number ParseKDigits(std::string_view text, KNumber* value);

// The same for any other unsigned type (a byte count), by std::from_chars.
template <class Unsigned>
Number ParseDigits(std::string_view text, Unsigned* value)
{
    if constexpr (std::is_same_v<Unsigned, KNumber>) {
        return ParseKDigits(text, value);
    } else {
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
}

// A number as users of number tools write one, into *value:
//
//   number := term [ ("+" | "-") integer ]
//   term   := integer | integer ("e" | "E") integer | integer "^" integer
//
// integers of decimal digits alone; M e N is M * 10^N (1e12, 25e9, 34e37),
// B ^ E is B to the power E (2^64, 10^30; 0^0 is 1), and "+ D" or "- D"
// adds the plain integer D to the term or takes it away (2^64-1, 2^128-1,
// 2^100+10000000). Worked exactly, whatever the width of the parts: the
// term may exceed 2^128 - 1 when what is taken from it brings it back
// (2^128-1). NotANumber for any other text (a sign first, a space, a
// point, a second sign, a power after the sign); OutOfRange for a
// well-formed number whose value is not from 0 to 2^128 - 1 (below 0, or
// past it).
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

// The most digits a KNumber has: 2^128 - 1 has 39.
inline constexpr size_t MaxKDigits = 39;

// value in decimal at out (room for MaxKDigits bytes), no leading zeros;
// returns the number of digits.
size_t WriteKDigits(char* out, KNumber value);

// value in decimal, as every message, record and state writes it.
std::string KText(KNumber value);

// "[from, below)", as messages show a range.
std::string RangeText(KRange range);

// "--from A --below B", as messages name a run's range.
std::string RangeOptionsText(KRange range);

// The nearest double, for shares and rates.
inline double ToDouble(KNumber value)
{
    return static_cast<double>(high_word(value)) * 18446744073709551616.0 + static_cast<double>(low_word(value));
}

} // namespace torvane::range
