// K and counts read and written (numbers.h): the digits of a KNumber in
// 64-bit pieces, and the number grammar of the command line worked in three
// 64-bit words, so that a term past 2^128 - 1 is exact until what is taken
// from it is.
#include "numbers.h"

#include <algorithm>

namespace torvane::range {

namespace {

bool AllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 10^n, n <= 19.
constexpr uint64_t PowerOfTen(size_t n)
{
    uint64_t p = 1;
    for (size_t i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// The value of up to 19 digits (all digits).
uint64_t SmallValue(std::string_view digits)
{
    uint64_t value = 0;
    for (const char c : digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

// A number of the grammar in the making: w[0] + w[1] 2^64 + w[2] 2^128, or
// huge: at least 2^129, past any value that a plain integer taken from it
// (at most 2^128 - 1) brings back to 2^128 - 1.
struct Exact {
    uint64_t w[3] = {0, 0, 0};
    bool huge = false;

    bool IsZero() const { return !huge && (w[0] | w[1] | w[2]) == 0; }
    bool IsOne() const { return !huge && w[0] == 1 && (w[1] | w[2]) == 0; }
    bool Fits64() const { return !huge && (w[1] | w[2]) == 0; }

    // *this * m + add, huge once past 2^129.
    void MultiplyAdd(uint64_t m, uint64_t add)
    {
        if (huge)
            return;
        uint64_t carry = add;
        for (uint64_t& word : w) {
            const uint128 product = uint128{word} * m + carry;
            word = low_word(product);
            carry = high_word(product);
        }
        if (carry != 0 || w[2] >= 2)
            huge = true;
    }
};

// All-digit text (any length) as an Exact.
Exact ExactOf(std::string_view digits)
{
    Exact value;
    while (!digits.empty() && !value.huge) {
        const size_t n = std::min<size_t>(digits.size(), 19);
        value.MultiplyAdd(PowerOfTen(n), SmallValue(digits.substr(0, n)));
        digits.remove_prefix(n);
    }
    return value;
}

// base^exponent.
Exact PowerOf(const Exact& base, const Exact& exponent)
{
    Exact result;
    result.w[0] = 1;
    if (exponent.IsZero() || base.IsOne())
        return result;
    if (base.IsZero())
        return Exact{};
    // base >= 2: past 128 multiplications it is huge, as it is for a base
    // past 2^64 squared.
    if (!exponent.Fits64() || exponent.w[0] > 129 || (!base.Fits64() && exponent.w[0] > 1)) {
        result.huge = true;
        return result;
    }
    if (!base.Fits64())
        return base;
    for (uint64_t i = 0; i < exponent.w[0] && !result.huge; ++i)
        result.MultiplyAdd(base.w[0], 0);
    return result;
}

// mantissa * 10^exponent.
Exact TimesPowerOfTen(Exact mantissa, const Exact& exponent)
{
    if (mantissa.IsZero())
        return mantissa;
    if (!exponent.Fits64() || exponent.w[0] > 129) {
        mantissa.huge = true;
        return mantissa;
    }
    for (uint64_t i = 0; i < exponent.w[0] && !mantissa.huge; ++i)
        mantissa.MultiplyAdd(10, 0);
    return mantissa;
}

} // namespace

Number ParseKDigits(std::string_view text, KNumber* value)
{
    if (!AllDigits(text))
        return Number::NotANumber;
    const size_t zeros = std::min(text.find_first_not_of('0'), text.size());
    const std::string_view digits = text.substr(zeros);
    if (digits.size() > MaxKDigits ||
        (digits.size() == MaxKDigits && digits > std::string_view("340282366920938463463374607431768211455")))
        return Number::OutOfRange;
    // The first pieces of up to 19 digits each, then the rest.
    const size_t head = digits.size() % 19;
    KNumber result = SmallValue(digits.substr(0, head));
    for (size_t at = head; at < digits.size(); at += 19)
        result = result * PowerOfTen(19) + SmallValue(digits.substr(at, 19));
    *value = result;
    return Number::Ok;
}

Number ParseNumber(std::string_view text, KNumber* value)
{
    const size_t sign = text.find_first_of("+-");
    const std::string_view term = text.substr(0, sign);
    const std::string_view plain = sign == std::string_view::npos ? std::string_view() : text.substr(sign + 1);
    if (sign != std::string_view::npos && !AllDigits(plain))
        return Number::NotANumber;
    const size_t mark = term.find_first_of("eE^");
    const std::string_view left = term.substr(0, mark);
    const std::string_view right = mark == std::string_view::npos ? std::string_view() : term.substr(mark + 1);
    if (!AllDigits(left) || (mark != std::string_view::npos && !AllDigits(right)))
        return Number::NotANumber;
    Exact result = ExactOf(left);
    if (mark != std::string_view::npos)
        result = term[mark] == '^' ? PowerOf(result, ExactOf(right)) : TimesPowerOfTen(result, ExactOf(right));
    if (result.huge)
        return Number::OutOfRange;
    if (sign != std::string_view::npos) {
        const Exact other = ExactOf(plain);
        if (other.huge)
            return Number::OutOfRange;
        uint64_t carry = 0;
        for (int i = 0; i < 3; ++i) {
            const uint64_t before = result.w[i];
            if (text[sign] == '+') {
                result.w[i] = before + other.w[i] + carry;
                carry = (result.w[i] < before || (result.w[i] == before && carry != 0)) ? 1 : 0;
            } else {
                result.w[i] = before - other.w[i] - carry;
                carry = (before < other.w[i] || (before == other.w[i] && carry != 0)) ? 1 : 0;
            }
        }
        if (carry != 0 && text[sign] == '-')
            return Number::OutOfRange; // below 0
    }
    if (result.w[2] != 0)
        return Number::OutOfRange;
    *value = make_uint128(result.w[1], result.w[0]);
    return Number::Ok;
}

bool ReadNumberAt(std::string_view text, size_t* at, KNumber* value)
{
    size_t end = *at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    KNumber result = 0;
    if (end == *at || ParseKDigits(text.substr(*at, end - *at), &result) != Number::Ok)
        return false;
    *at = end;
    *value = result;
    return true;
}

size_t WriteKDigits(char* out, KNumber value)
{
    if (high_word(value) == 0) {
        const auto [end, error] = std::to_chars(out, out + MaxKDigits, low_word(value));
        (void)error; // 20 digits at most
        return static_cast<size_t>(end - out);
    }
    // Pieces of 19 digits from the low end: at most three.
    constexpr uint64_t Piece = PowerOfTen(19);
    uint64_t pieces[3];
    int count = 0;
    while (high_word(value) != 0) {
        pieces[count++] = static_cast<uint64_t>(value % Piece);
        value /= Piece;
    }
    size_t length = static_cast<size_t>(std::to_chars(out, out + MaxKDigits, low_word(value)).ptr - out);
    while (count > 0) {
        const uint64_t piece = pieces[--count];
        char* const end = out + length + 19;
        const size_t n = static_cast<size_t>(std::to_chars(out + length, end, piece).ptr - (out + length));
        // Leading zeros of the piece.
        std::copy_backward(out + length, out + length + n, end);
        std::fill(out + length, end - n, '0');
        length += 19;
    }
    return length;
}

std::string KText(KNumber value)
{
    char text[MaxKDigits];
    return std::string(text, WriteKDigits(text, value));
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
