// K and counts read and written (numbers.h): std::from_chars and
// std::to_chars, which take and give exactly the plain decimal digits.
#include "numbers.h"

#include <charconv>
#include <system_error>

namespace torvane::range {

Number ParseNumber(std::string_view text, KNumber* value)
{
    const size_t e = text.find_first_of("eE");
    if (e == std::string_view::npos)
        return ParseDigits(text, value);
    KNumber mantissa = 0, exponent = 0;
    const Number m = ParseDigits(text.substr(0, e), &mantissa);
    const Number x = ParseDigits(text.substr(e + 1), &exponent);
    if (m == Number::NotANumber || x == Number::NotANumber)
        return Number::NotANumber;
    if (m == Number::OutOfRange || (x == Number::OutOfRange && mantissa != 0))
        return Number::OutOfRange;
    KNumber result = mantissa;
    for (KNumber i = 0; i < exponent && result != 0; ++i) {
        if (result > KNumberMax / 10)
            return Number::OutOfRange;
        result *= 10;
    }
    *value = result;
    return Number::Ok;
}

bool ReadNumberAt(std::string_view text, size_t* at, KNumber* value)
{
    const char* const start = text.data() + *at;
    KNumber result = 0;
    const auto [stop, error] = std::from_chars(start, text.data() + text.size(), result);
    if (error != std::errc())
        return false;
    *at += static_cast<size_t>(stop - start);
    *value = result;
    return true;
}

std::string KText(KNumber value)
{
    char text[std::numeric_limits<KNumber>::digits10 + 2];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    (void)error; // the buffer holds the largest value
    return std::string(text, end);
}

std::string RangeText(KRange range)
{
    // Appended piece by piece: g++ 12 warns (-Wrestrict) of "[" + std::string
    // at -O3, falsely.
    std::string text("[");
    text.append(KText(range.from)).append(", ").append(KText(range.below)).append(")");
    return text;
}

std::string RangeOptionsText(KRange range)
{
    std::string text("--from ");
    text.append(KText(range.from)).append(" --below ").append(KText(range.below));
    return text;
}

} // namespace torvane::range
